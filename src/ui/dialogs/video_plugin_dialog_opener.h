#pragma once

class QWidget;

namespace zev {

// Opens the video plug-in (ffmpeg) installer dialog modally over `parent`, with real message boxes. The
// dialog is a child of `parent` and deletes itself once closed and its download (if any) has finished.
void open_video_plugin_installer(QWidget* parent);

} // namespace zev
