#pragma once

class QWidget;

namespace zev {

// Opens the video plug-in (ffmpeg) installer dialog modally over `parent`. Until the installer is part of
// the program this throws zev::Error (kind "OSError") saying it is not available, which the settings page
// reports like any other failure to open it.
void open_video_plugin_installer(QWidget* parent);

} // namespace zev
