/*
 * Runs the FFmpeg download dialog with real message boxes, blocking the caller until it closes;
 * the outcome is not returned.
 */
#include "dialogs/video_plugin_dialog_opener.h"

#include "dialogs/ffmpeg_download_dialog.h"
#include "dialogs/modal_seam.h"

namespace zev {

void open_video_plugin_installer(QWidget* parent)
{
    auto* dialog = new FFmpegDownloadDialog(parent, std::make_shared<WidgetModalSeam>());
    dialog->exec();
}

} // namespace zev
