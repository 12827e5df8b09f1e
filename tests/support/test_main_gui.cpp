// Test entry for window tests: widgets on the offscreen platform, never a real display.
#include "extract/readers/libreoffice/office_automation.h"
#include "ui/resources.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Offscreen whatever the caller's display; a caller may give the offscreen platform a screen layout.
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    zev::initResources();
    const int result = RUN_ALL_TESTS();
    // As the program does at its end: a LibreOffice that a test started through the shared automation thread
    // ends, and its private folder goes with it.
    zev::endOfficeAutomation(std::chrono::minutes(10));
    return result;
}
