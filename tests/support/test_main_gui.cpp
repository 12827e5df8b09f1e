// Test entry for window tests: widgets on the offscreen platform, never a real display.
#include "ui/resources.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    zev::initResources();
    return RUN_ALL_TESTS();
}
