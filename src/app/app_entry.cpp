#include "app_entry.h"

#include "app/crash_aware_application.h"
#include "foundation/crash_handler.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/resources.h"

#include <QLabel>

namespace zev {

int runApplication(int argc, char** argv)
{
    init_crash_handler();
    CrashAwareApplication app(argc, argv);
    initResources();
    static WidgetModalSeam crashDialogs; // lives to the end of the process, as the crash handler may use it
    installCrashDialogs(crashDialogs);
    QLabel window(QStringLiteral("ZevorurUD"));
    window.setWindowTitle(QStringLiteral("ZevorurUD"));
    window.resize(1400, 900);
    window.show();
    exit_now(app.exec());
}

} // namespace zev
