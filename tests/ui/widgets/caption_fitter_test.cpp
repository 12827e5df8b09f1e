#include "ui/widgets/caption_fitter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

// A title the fitter had widened for a long text kept that width once it showed a short one again, so the
// line beside it stood far off (about 95 px on the rename page after a language switch).
TEST(CaptionFitter, ALabelWidenedForALongTextNarrowsToAShortOneAgain)
{
    QWidget root;
    auto* row = new QHBoxLayout(&root);
    auto* title = new QLabel(QStringLiteral("选择文件夹"), &root);
    auto* line = new QLabel(QStringLiteral("选择目录或者拖入文件"), &root);
    row->addWidget(title);
    row->addWidget(line);
    row->addStretch();
    root.resize(900, 60);
    CaptionFitter fitter(&root);
    root.show();
    QTest::qWait(500);
    const int shortWidth = title->width();

    // The fitter looks before the layout has run: the long text overflows the old width.
    title->setText(QStringLiteral("Naming Successful, and a good deal more"));
    fitter.fit_now();
    QTest::qWait(500);
    ASSERT_GT(title->width(), shortWidth + 50);

    title->setText(QStringLiteral("选择文件夹"));
    QTest::qWait(500);
    EXPECT_EQ(title->width(), shortWidth);
    EXPECT_EQ(line->x(), title->geometry().right() + 1 + row->spacing());
}

// A width the window sets of its own replaces the fitter's and stays, while a text fits into it.
TEST(CaptionFitter, AWidthOfTheWindowsOwnStaysWhileItsTextFits)
{
    QWidget root;
    auto* row = new QHBoxLayout(&root);
    auto* caption = new QLabel(QStringLiteral("语言"), &root);
    row->addWidget(caption);
    row->addStretch();
    root.resize(600, 60);
    CaptionFitter fitter(&root);
    root.show();
    QTest::qWait(500);
    caption->setText(QStringLiteral("A caption that needs more room"));
    fitter.fit_now(); // widened by the fitter
    QTest::qWait(500);

    CaptionFitter::set_own_minimum_width(caption, 300);
    caption->setText(QStringLiteral("Language"));
    QTest::qWait(500);
    EXPECT_EQ(caption->width(), 300);
    EXPECT_EQ(caption->minimumWidth(), 300);
}

// Pins the fault where the organise page's Next shrank to the width of its word (38 px, was 118 px): the
// fitter had widened the button for "Confirm Organization" while its width came from its style sheet, the
// window then fixed its size for the list step, and the fitter gave back the limits it had noted before the
// widening, undoing the window's fixed size.
TEST(CaptionFitter, ASizeTheWindowFixesAfterAWideningStays)
{
    QWidget root;
    auto* row = new QHBoxLayout(&root);
    row->addStretch();
    auto* next = new QPushButton(QStringLiteral("Next"), &root);
    next->setStyleSheet(QStringLiteral("QPushButton{width: 120px;height: 32px;font:16px;border-radius: 4px;}"));
    row->addWidget(next);
    root.resize(900, 60);
    CaptionFitter fitter(&root);
    root.show();
    QTest::qWait(500);

    next->setText(QStringLiteral("Confirm Organization, and a good deal more"));
    fitter.fit_now();
    QTest::qWait(500);
    ASSERT_GT(next->width(), 200);

    // The list step: a look without a width of its own, and a fixed size.
    next->setStyleSheet(QStringLiteral("QPushButton{font-size:16px;border-radius:4px;}"));
    next->setFixedSize(120, 32);
    next->setText(QStringLiteral("Next"));
    QTest::qWait(500);
    EXPECT_EQ(next->width(), 120);
    EXPECT_EQ(next->minimumWidth(), 120);
    EXPECT_EQ(next->maximumWidth(), 120);

    // A long text again widens it from the window's size, and a short one gives that size back. (A widget
    // of a fixed size asks its layout for nothing when its text changes: the window's next fit sees it.)
    next->setText(QStringLiteral("Confirm Organization, and a good deal more"));
    fitter.fit_now();
    QTest::qWait(500);
    EXPECT_GT(next->width(), 200);
    next->setText(QStringLiteral("Next"));
    fitter.fit_now();
    QTest::qWait(500);
    EXPECT_EQ(next->width(), 120);
    EXPECT_EQ(next->maximumWidth(), 120);
}

} // namespace
} // namespace zev::test
