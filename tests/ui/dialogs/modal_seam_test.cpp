#include "support/gui_scripted_modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

TEST(OffscreenWidgets, AWidgetShowsOnTheOffscreenPlatform)
{
    QLabel label(QStringLiteral("整理"));
    label.resize(200, 40);
    label.show();
    EXPECT_TRUE(label.isVisible());
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

TEST(ScriptedModalSeam, AnswersFromTheScriptThenDefaults)
{
    zev::test::ScriptedModalSeam seam;
    seam.answerNext(QMessageBox::Yes);
    EXPECT_EQ(seam.ask(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q1"),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::Yes);
    EXPECT_EQ(seam.ask(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q2"),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(seam.unscriptedQuestions(), 1);
    seam.warn(nullptr, QStringLiteral("警告"), QStringLiteral("文件 <b>x</b>"));
    EXPECT_TRUE(seam.anyShownContains(QStringLiteral("<b>x</b>")));
}

TEST(ScriptedModalSeam, ChoiceQuestionsTakeTheScriptThenTheRejectButton)
{
    zev::test::ScriptedModalSeam seam;
    const zev::ModalSeam::ChoiceButtons buttons { { QStringLiteral("继续整理"), QMessageBox::AcceptRole },
                                                  { QStringLiteral("放弃，重新开始"), QMessageBox::RejectRole } };
    seam.chooseNext(-1);
    EXPECT_EQ(seam.choose(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"), buttons), -1);
    EXPECT_EQ(seam.choose(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"), buttons), 1);
    EXPECT_EQ(seam.unscriptedQuestions(), 1);
    EXPECT_EQ(seam.shown().back().kind, QStringLiteral("choose"));
}

TEST(WidgetModalSeam, ChoiceReturnsTheIndexOfTheClickedButton)
{
    zev::WidgetModalSeam seam;
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("放弃，重新开始"))
                button->click();
    });
    const zev::ModalSeam::ChoiceButtons buttons { { QStringLiteral("继续整理"), QMessageBox::AcceptRole },
                                                  { QStringLiteral("放弃，重新开始"), QMessageBox::RejectRole } };
    EXPECT_EQ(seam.choose(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"), buttons), 1);
}
