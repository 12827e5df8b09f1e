#include "app_entry.h"

#include "ui/resources.h"

#include <QApplication>
#include <QLabel>

namespace zev {

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    initResources();
    QLabel window(QStringLiteral("ZevorurUD"));
    window.setWindowTitle(QStringLiteral("ZevorurUD"));
    window.resize(1400, 900);
    window.show();
    return app.exec();
}

} // namespace zev
