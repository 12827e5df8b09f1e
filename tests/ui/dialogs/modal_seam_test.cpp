#include "support/gui_scripted_modal.h"

#include <QGuiApplication>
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
