// Pins the fault where, on a 1366x768 screen, the 1400x900 main window opened at +0+0 with its title row's ×
// and every page's Next, Confirm, Cancel and Clear below or beside the screen (the frameless window cannot be
// resized), and the model manager opened at y -41 with its only Close button below the screen.
#include "app/screens/screen_fit_checks.h"

namespace zev::test {
namespace {

TEST_F(ScreenFitTest, OnALaptopScreenTheWindowFillsItAndEveryPageButtonIsReachable)
{
    auto w = shownWindow();
    const QRect area = w->screen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1366, 768));
    EXPECT_EQ(w->frameGeometry(), area);

    // The title row stays outside the scrolling part.
    for (QWidget* titleButton : std::initializer_list<QWidget*>{w->pushButton_4, w->pushButton_5})
        EXPECT_TRUE(area.contains(globalRect(titleButton))) << describe(globalRect(titleButton));

    // The pages keep the size they have in a 1400x900 window, so the stack scrolls both ways.
    EXPECT_TRUE(w->scrollArea_pages->verticalScrollBar()->isVisible());
    EXPECT_GE(w->stackedWidget->width(), 1120);

    for (const PageFoot& foot : pageFeet()) {
        SCOPED_TRACE(foot.page);
        foot.open(*w);
        QTest::qWait(50);
        for (QWidget* button : foot.buttons(*w)) {
            ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
            w->scrollArea_pages->ensureWidgetVisible(button, 0, 0);
            const QRect onScreen = globalRect(button);
            EXPECT_TRUE(area.contains(onScreen)) << button->objectName().toStdString() << " " << describe(onScreen);
            EXPECT_TRUE(globalRect(w->scrollArea_pages->viewport()).contains(onScreen))
                << button->objectName().toStdString() << " " << describe(onScreen);
        }
    }
}

TEST_F(ScreenFitTest, OnALaptopScreenTheModelManagerAndItsCloseButtonLieWithinIt)
{
    auto w = shownWindow(forwardingRunner());
    const QRect area = w->screen()->availableGeometry();
    openModelManager(*w, [&](LocalModelDialog& dialog) {
        EXPECT_TRUE(area.contains(dialog.frameGeometry())) << describe(dialog.frameGeometry());
        EXPECT_LE(dialog.minimumHeight(), area.height());
        EXPECT_EQ(dialog.width(), 900); // as wide as ever: only the height had to give
        EXPECT_TRUE(dialog.close_button->isVisible());
        EXPECT_TRUE(area.contains(globalRect(dialog.close_button))) << describe(globalRect(dialog.close_button));
    });
}

} // namespace
} // namespace zev::test
