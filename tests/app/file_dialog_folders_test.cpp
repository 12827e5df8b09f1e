#include "window_fixture.h"

#include <QDir>
#include <QPlainTextEdit>

#include <functional>

namespace zev::test {
namespace {

class FileDialogFoldersTest : public PageWindowTest {
protected:
    // Opens one dialog with `chosen` as the user's answer; answers where it opened.
    QString openedAt(const std::function<void()>& open, const QStringList& chosen = {})
    {
        modal->clear();
        if (!chosen.isEmpty())
            modal->answerPathsNext(chosen);
        open();
        for (const auto& shown : modal->shown()) {
            if (shown.kind == QStringLiteral("dir") || shown.kind == QStringLiteral("files") || shown.kind == QStringLiteral("save"))
                return shown.start;
        }
        ADD_FAILURE() << "no file dialog was opened";
        return {};
    }

    QString folder(const QString& relative)
    {
        const QString path = env.path(relative);
        QDir().mkpath(path);
        return path;
    }
};

// File dialogs opened in the program's working folder (where its settings folder lives); each purpose now
// opens at the folder last chosen for it, else the home folder.
TEST_F(FileDialogFoldersTest, EachPurposeOpensAtItsLastChoiceElseHome)
{
    auto w = makeWindow();
    w->show_page_extract();
    w->plainTextEdit_extract->setPlainText(QStringLiteral("extracted"));
    w->file_search_state.scanning = true; // a chosen folder is then refused before any scan starts
    const QString home = env.home();
    ASSERT_NE(home, env.workingDirectory());

    struct Purpose {
        const char* name;
        std::function<void()> open;
        QString chosen;     // what the user picks
        QString expectNext; // where the next dialog of this purpose opens
        QString suffix;     // a save dialog proposes its file name in that folder
    };
    const QString docs = folder(QStringLiteral("docs"));
    const QString file = writeFile(env.path(QStringLiteral("docs/a.txt")), "a");
    const std::vector<Purpose> purposes {
        { "organise source", [&] { w->select_files_for_page1(); }, folder(QStringLiteral("src1")), env.path(QStringLiteral("src1")), {} },
        { "organise output", [&] { w->select_folder(); }, folder(QStringLiteral("out")), env.path(QStringLiteral("out")), {} },
        { "rename source", [&] { w->select_foleder_page2(); }, folder(QStringLiteral("names")), env.path(QStringLiteral("names")), {} },
        { "extract files", [&] { w->_on_extract_select_files(); }, file, docs, {} },
        { "extract export", [&] { w->_on_extract_export(); }, folder(QStringLiteral("exports")) + QStringLiteral("/text.txt"),
          env.path(QStringLiteral("exports")), QStringLiteral("/提取结果.txt") },
        { "search folder", [&] { w->_on_search_select_dir(); }, folder(QStringLiteral("indexed")), env.path(QStringLiteral("indexed")), {} },
    };
    for (const Purpose& p : purposes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(openedAt(p.open), home + p.suffix); // nothing chosen yet, and a cancel changes nothing
        EXPECT_EQ(openedAt(p.open, { p.chosen }), home + p.suffix);
    }
    for (const Purpose& p : purposes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(openedAt(p.open), p.expectNext + p.suffix);
    }
    // Adding a folder to the search index shares the scan's last folder.
    EXPECT_EQ(openedAt([&] { w->_on_rescan(); }), env.path(QStringLiteral("indexed")));

    // A remembered folder that is gone gives way to home.
    ASSERT_TRUE(QDir(env.path(QStringLiteral("names"))).removeRecursively());
    EXPECT_EQ(openedAt([&] { w->select_foleder_page2(); }), home);
}

// The output folder shown on the options page (the stored one) is where its choice opens.
TEST_F(FileDialogFoldersTest, OutputFolderChoiceStartsAtTheFolderShown)
{
    auto w = makeWindow();
    const QString stored = folder(QStringLiteral("stored output"));
    w->lineEdit->setText(stored);
    EXPECT_EQ(openedAt([&] { w->select_folder(); }), stored);
    w->lineEdit->setText(env.path(QStringLiteral("not there")));
    EXPECT_EQ(openedAt([&] { w->select_folder(); }), env.home());
}

} // namespace
} // namespace zev::test
