// Test entry for engine tests: a QCoreApplication so that queued signals, timers and QSignalSpy work.
#include "extract/readers/libreoffice/office_automation.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // As the program does at its end: a LibreOffice that a test started through the shared automation thread
    // ends, and its private folder goes with it.
    zev::endOfficeAutomation(std::chrono::minutes(10));
    return result;
}
