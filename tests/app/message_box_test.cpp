#include "app/message_box.h"

#include "support/gui_scripted_modal.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

TEST(MessageBoxTest, TextsPositionAndLanguage)
{
    Message_box english(QStringLiteral("Done"), QStringLiteral("/nowhere"), QStringLiteral("english"), 100, 50, 1400, 900);
    EXPECT_EQ(english.windowTitle(), QStringLiteral("File Processed"));
    EXPECT_EQ(english.btn_view->text(), QStringLiteral("View"));
    EXPECT_EQ(english.btn_cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(english.label_text->text(), QStringLiteral("Done"));
    EXPECT_TRUE(english.label_text->font().bold()); // the named font is not shipped: the default face, bold
    EXPECT_EQ(english.size(), QSize(443, 268));
    EXPECT_EQ(english.frame->size(), QSize(425, 250));
    // 100 + (1400 - 443) / 2 + 140 = 718.5 -> 718; 50 + (900 - 268) / 2 = 366
    EXPECT_EQ(english.pos(), QPoint(718, 366));
    EXPECT_TRUE(english.windowFlags().testFlag(Qt::FramelessWindowHint));

    Message_box chinese(QStringLiteral("整理成功"), QStringLiteral("/nowhere"), QStringLiteral("chinese"), 0, 0, 100, 100);
    EXPECT_NE(chinese.btn_view->text(), QStringLiteral("View"));
    QSignalSpy closed(&chinese, &Message_box::closed);
    chinese.btn_cancel->click();
    EXPECT_EQ(closed.count(), 1);
}

TEST(MessageBoxTest, ViewOpensTheFolderOrSaysWhyNot)
{
    ScopedTestEnvironment env;
    const QString file = writeFile(env.path(QStringLiteral("out/报告.xlsx")), "x");
    struct Case {
        QString path;
        bool openerSucceeds;
        QString expectedFolder; // empty: the opener is not called
        QString expectedError;  // empty: no box
    };
    const Case cases[] = {
        { file, true, env.path(QStringLiteral("out")), QString() },
        { env.path(QStringLiteral("out")), true, env.path(QStringLiteral("out")), QString() },
        { env.path(QStringLiteral("gone")), true, QString(), QStringLiteral("File or directory not found") },
        { file, false, env.path(QStringLiteral("out")), QStringLiteral("Could not open folder: no file manager") },
    };
    for (const Case& c : cases) {
        auto modal = std::make_shared<ScriptedModalSeam>();
        QString openedFolder;
        Message_box box(QStringLiteral("Done"), c.path, QStringLiteral("english"), 0, 0, 800, 600, modal,
                        [&](const QString& folder, QString* error) {
                            openedFolder = folder;
                            *error = QStringLiteral("no file manager");
                            return c.openerSucceeds;
                        });
        box.btn_view->click();
        EXPECT_EQ(QDir::cleanPath(openedFolder), QDir::cleanPath(c.expectedFolder)) << c.path.toStdString();
        if (c.expectedError.isEmpty()) {
            EXPECT_TRUE(modal->shown().empty());
        } else {
            ASSERT_EQ(modal->shown().size(), 1u);
            EXPECT_EQ(modal->shown()[0].kind, QStringLiteral("critical"));
            EXPECT_EQ(modal->shown()[0].title, QStringLiteral("Error"));
            EXPECT_EQ(modal->shown()[0].text, c.expectedError);
        }
    }
}

} // namespace
} // namespace zev::test
