#include "foundation/common.h"
#include "foundation/qt_translations.h"
#include "foundation/translation_manager.h"
#include "support/gui_scripted_modal.h"
#include "support/scoped_environment.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QScreen>
#include <QFileDialog>
#include <QComboBox>
#include <QTreeView>
#include <QPushButton>
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QLabel>
#include <QKeySequence>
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

// Pins the fault where the English resume question showed "Discard _Start Over": the "&" of a caption
// was taken as a shortcut mark. It is shown as written and gives the button no shortcut.
TEST(WidgetModalSeam, AnAmpersandInAChoiceCaptionIsShownAsWritten)
{
    zev::WidgetModalSeam seam;
    QString shownCaption;
    bool shortcut = true;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QAbstractButton* discard = nullptr;
        for (QAbstractButton* button : box->buttons())
            if (button->text().startsWith(QStringLiteral("Discard")))
                discard = button;
        ASSERT_NE(discard, nullptr);
        shownCaption = QString(discard->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        shortcut = !QKeySequence::mnemonic(discard->text()).isEmpty();
        discard->click();
    });
    const zev::ModalSeam::ChoiceButtons buttons { { QStringLiteral("Resume"), QMessageBox::AcceptRole },
                                                  { QStringLiteral("Discard & Start Over"), QMessageBox::RejectRole } };
    EXPECT_EQ(seam.choose(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"), buttons), 1);
    EXPECT_EQ(shownCaption, QStringLiteral("Discard & Start Over"));
    EXPECT_FALSE(shortcut);
}

namespace {

// Boxes and file dialogs were light grey over the dark window and their own texts stayed English in
// Chinese mode: every one now has the window's dark look, and Qt's texts follow the language.
TEST(WidgetModalSeam, BoxesTakeTheDarkLookAndQtsButtonTextsInChinese)
{
    zev::QtTranslations qtTexts;
    ASSERT_TRUE(qtTexts.apply(zev::TranslationManager::kChinese));
    zev::WidgetModalSeam seam;
    QString yesText;
    QColor background;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        yesText = box->button(QMessageBox::Yes)->text();
        background = box->palette().color(QPalette::Window);
        EXPECT_TRUE(box->styleSheet().contains(QStringLiteral("#19AF39")));
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(seam.ask(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(yesText, QStringLiteral("是(&Y)"));
    EXPECT_EQ(background, QColor(28, 29, 28));

    ASSERT_TRUE(qtTexts.apply(zev::TranslationManager::kEnglish));
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        yesText = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    seam.inform(nullptr, QStringLiteral("t"), QStringLiteral("i"));
    EXPECT_EQ(yesText, QStringLiteral("OK"));
}

TEST(WidgetModalSeam, FileDialogIsQtsOwnInTheDarkLookOpeningAtHomeWithoutAStart)
{
    zev::test::ScopedTestEnvironment env;
    zev::QtTranslations qtTexts;
    ASSERT_TRUE(qtTexts.apply(zev::TranslationManager::kChinese));
    zev::WidgetModalSeam seam;
    struct Seen {
        bool qtsOwn = false;
        QString directory;
        QColor window;
        QColor base;
        QStringList labels;
    };
    const auto inspect = [](Seen& seen) {
        QTimer::singleShot(0, [&seen] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen.qtsOwn = dialog->testOption(QFileDialog::DontUseNativeDialog);
            seen.directory = dialog->directory().absolutePath();
            seen.window = dialog->palette().color(QPalette::Window);
            if (auto* list = dialog->findChild<QTreeView*>())
                seen.base = list->palette().color(QPalette::Base);
            for (QLabel* label : dialog->findChildren<QLabel*>())
                seen.labels << label->text();
            dialog->reject();
        });
    };
    Seen directoryChoice;
    inspect(directoryChoice);
    EXPECT_TRUE(seam.existingDirectory(nullptr, QStringLiteral("选择文件夹"), QString()).isEmpty());
    EXPECT_TRUE(directoryChoice.qtsOwn);
    EXPECT_EQ(directoryChoice.directory, QDir(env.home()).absolutePath());
    EXPECT_NE(directoryChoice.directory, QDir(env.workingDirectory()).absolutePath());
    EXPECT_EQ(directoryChoice.window, QColor(28, 29, 28));
    EXPECT_EQ(directoryChoice.base, QColor(14, 14, 14));
    EXPECT_TRUE(directoryChoice.labels.contains(QStringLiteral("查找范围："))) << directoryChoice.labels.join(QLatin1Char('|')).toStdString();

    const QString folder = env.path(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Seen saveChoice;
    inspect(saveChoice);
    EXPECT_TRUE(seam.saveFileName(nullptr, QStringLiteral("导出文本"), folder + QStringLiteral("/提取结果.txt"), QString()).isEmpty());
    EXPECT_TRUE(saveChoice.qtsOwn);
    EXPECT_EQ(saveChoice.directory, QDir(folder).absolutePath());
}

// Pins the fault where the text-extraction page's file dialog was 1,576 px wide, sized by its filter line of
// every supported pattern: on a smaller screen its Open and Cancel buttons lay off-screen. The dialog and its
// buttons lie within the screen it opens on (here the offscreen screen of 800 x 600).
TEST(WidgetModalSeam, AFileDialogWithALongFilterLineFitsItsScreen)
{
    zev::test::ScopedTestEnvironment env;
    QStringList patterns;
    for (const QString& extension : zev::supported_extensions())
        patterns << QStringLiteral("*") + extension;
    patterns.sort();
    ASSERT_GE(patterns.size(), 30);
    const QString filter = QStringLiteral("支持的文件 (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;所有文件 (*.*)");
    QRect screen;
    QRect frame;
    QList<QRect> buttons;
    int natural = 0;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        screen = dialog->screen()->availableGeometry();
        frame = dialog->frameGeometry();
        for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>())
            for (QAbstractButton* button : box->buttons())
                if (button->isVisible())
                    buttons << QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        // What the filter line alone asks for: far wider than the screen.
        if (auto* filters = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            natural = filters->fontMetrics().horizontalAdvance(filters->currentText());
        dialog->reject();
    });
    zev::WidgetModalSeam seam;
    EXPECT_TRUE(seam.openFileNames(nullptr, QStringLiteral("选择文件"), env.home(), filter).isEmpty());
    ASSERT_FALSE(screen.isEmpty());
    EXPECT_GT(natural, screen.width());
    EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height() << " on " << screen.width() << "x" << screen.height();
    ASSERT_EQ(buttons.size(), 2); // Open and Cancel
    for (const QRect& button : buttons)
        EXPECT_TRUE(screen.contains(button)) << button.x() << "," << button.y();
}

} // namespace
