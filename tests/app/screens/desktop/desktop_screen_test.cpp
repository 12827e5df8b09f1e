// Pins what a screen that holds the 1400x900 window keeps: its size, no scrolling, every page button in
// sight; and the fault that it opened in the top-left corner instead of centred.
#include "app/screens/screen_fit_checks.h"

namespace zev::test {
namespace {

TEST_F(ScreenFitTest, OnADesktopScreenTheWindowKeepsItsSizeOpensCentredAndNeverScrolls)
{
    auto w = shownWindow();
    const QRect area = w->screen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1920, 1080));
    EXPECT_EQ(w->frameGeometry(), QRect(260, 90, 1400, 900));
    EXPECT_EQ(w->minimumSize(), QSize(1400, 900));
    EXPECT_EQ(w->maximumSize(), QSize(1400, 900));
    EXPECT_EQ(w->frame_2->size(), QSize(280, 900));

    for (const PageFoot& foot : pageFeet()) {
        SCOPED_TRACE(foot.page);
        foot.open(*w);
        QTest::qWait(50);
        EXPECT_FALSE(w->scrollArea_pages->verticalScrollBar()->isVisible());
        EXPECT_FALSE(w->scrollArea_pages->horizontalScrollBar()->isVisible());
        EXPECT_EQ(w->stackedWidget->size(), w->scrollArea_pages->viewport()->size());
        for (QWidget* button : foot.buttons(*w)) {
            ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
            EXPECT_TRUE(globalRect(w->scrollArea_pages->viewport()).contains(globalRect(button)))
                << button->objectName().toStdString() << " " << describe(globalRect(button));
        }
    }
}

TEST_F(ScreenFitTest, OnADesktopScreenTheModelManagerKeepsItsSizesCentredOnTheWindow)
{
    auto w = shownWindow(forwardingRunner());
    openModelManager(*w, [&](LocalModelDialog& dialog) {
        EXPECT_EQ(dialog.minimumSize(), QSize(800, 780));
        EXPECT_EQ(dialog.frameGeometry(), QRect(260 + (1400 - 900) / 2, 90 + (900 - 850) / 2, 900, 850));
    });
}

} // namespace
} // namespace zev::test
