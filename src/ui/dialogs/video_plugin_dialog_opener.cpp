#include "dialogs/video_plugin_dialog_opener.h"

#include "common/error.h"

namespace zev {

void open_video_plugin_installer(QWidget* /*parent*/)
{
    throw Error(QStringLiteral("OSError"), QStringLiteral("视频处理插件安装程序尚不可用"));
}

} // namespace zev
