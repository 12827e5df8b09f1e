#include "jobs/directory_summary.h"

#include "foundation/folders.h"
#include "jobs/directory_flat_list.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zev;

namespace {

QByteArray zipEntry(const QString& archive, const char* name)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return {};
    QByteArray data;
    zip_stat_t info;
    if (zip_stat(zip, name, 0, &info) == 0) {
        zip_file_t* file = zip_fopen(zip, name, 0);
        if (file) {
            data.resize(static_cast<qsizetype>(info.size));
            zip_fread(file, data.data(), info.size);
            zip_fclose(file);
        }
    }
    zip_close(zip);
    return data;
}

// The workbook read back: cell texts by reference ("A3"), formulas, merges, links by cell, sheet name.
struct Sheet {
    std::map<QString, QString> cells;
    bool hasFormula = false;
    QStringList merges;
    std::map<QString, QString> links; // cell -> target
    QString sheetName;
    QByteArray styles;
};

Sheet readSheet(const QString& path)
{
    Sheet sheet;
    pugi::xml_document strings;
    const QByteArray sharedXml = zipEntry(path, "xl/sharedStrings.xml");
    strings.load_buffer(sharedXml.constData(), sharedXml.size());
    std::vector<QString> shared;
    for (const auto& si : strings.child("sst").children("si"))
        shared.push_back(QString::fromUtf8(si.child("t").text().get()));

    pugi::xml_document doc;
    const QByteArray sheetXml = zipEntry(path, "xl/worksheets/sheet1.xml");
    doc.load_buffer(sheetXml.constData(), sheetXml.size());
    const auto root = doc.child("worksheet");
    for (const auto& row : root.child("sheetData").children("row"))
        for (const auto& cell : row.children("c")) {
            if (cell.child("f"))
                sheet.hasFormula = true;
            const QString ref = QString::fromUtf8(cell.attribute("r").value());
            if (QLatin1String(cell.attribute("t").value()) == QLatin1String("s"))
                sheet.cells[ref] = shared.at(cell.child("v").text().as_uint());
        }
    for (const auto& merge : root.child("mergeCells").children("mergeCell"))
        sheet.merges.append(QString::fromUtf8(merge.attribute("ref").value()));

    pugi::xml_document rels;
    const QByteArray relsXml = zipEntry(path, "xl/worksheets/_rels/sheet1.xml.rels");
    rels.load_buffer(relsXml.constData(), relsXml.size());
    std::map<QString, QString> targets;
    for (const auto& rel : rels.child("Relationships").children("Relationship"))
        targets[QString::fromUtf8(rel.attribute("Id").value())] = QString::fromUtf8(rel.attribute("Target").value());
    for (const auto& link : root.child("hyperlinks").children("hyperlink"))
        sheet.links[QString::fromUtf8(link.attribute("ref").value())] = targets[QString::fromUtf8(link.attribute("r:id").value())];

    pugi::xml_document book;
    const QByteArray bookXml = zipEntry(path, "xl/workbook.xml");
    book.load_buffer(bookXml.constData(), bookXml.size());
    sheet.sheetName = QString::fromUtf8(book.child("workbook").child("sheets").child("sheet").attribute("name").value());
    sheet.styles = zipEntry(path, "xl/styles.xml");
    return sheet;
}

} // namespace

TEST(DirectorySummary, TheExampleTreeLaidOutSideways)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    test::writeFile(out + QStringLiteral("/a.pdf"), QByteArray(555000, 'a'));
    test::writeFile(out + QStringLiteral("/b.txt"), "b");
    test::writeFile(out + QStringLiteral("/Docs/c.docx"), "c");
    test::writeFile(out + QStringLiteral("/Later/d.txt"), "d");
    test::writeFile(out + QStringLiteral("/=SUM(A1)"), "formula?");
    QDir().mkpath(out + QStringLiteral("/Empty"));
    test::writeFile(out + QStringLiteral("/.git/config"), "hidden");
    test::writeFile(out + QStringLiteral("/~$x.docx"), "lock");
    test::writeFile(out + QStringLiteral("/y.tmp"), "tmp");

    const Result<QString> path = DirectorySummary::writeSummaryOf(out);
    ASSERT_TRUE(path.ok()) << path.error().describe().toStdString();
    EXPECT_EQ(path.value(), out + QStringLiteral("/out_目录结构汇总表.xlsx"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".summary_")).size(), 0);

    const Sheet sheet = readSheet(path.value());
    EXPECT_EQ(sheet.sheetName, QStringLiteral("目录结构"));
    EXPECT_EQ(sheet.merges, QStringList{QStringLiteral("A1:J1")});
    EXPECT_FALSE(sheet.hasFormula);
    const std::map<QString, QString> expected{
        {QStringLiteral("A1"), QStringLiteral("out - 目录结构汇总表")},
        {QStringLiteral("A3"), QStringLiteral("=SUM(A1)")}, {QStringLiteral("B3"), QStringLiteral("0.00MB")},
        {QStringLiteral("A4"), QStringLiteral("a.pdf")},    {QStringLiteral("B4"), QStringLiteral("0.53MB")},
        {QStringLiteral("A5"), QStringLiteral("b.txt")},    {QStringLiteral("B5"), QStringLiteral("0.00MB")},
        {QStringLiteral("A6"), QStringLiteral("Docs")},     {QStringLiteral("B6"), QStringLiteral("c.docx")},
        {QStringLiteral("C6"), QStringLiteral("0.00MB")},   {QStringLiteral("A7"), QStringLiteral("Later")},
        {QStringLiteral("B7"), QStringLiteral("d.txt")},    {QStringLiteral("C7"), QStringLiteral("0.00MB")},
    };
    EXPECT_EQ(sheet.cells, expected);
    EXPECT_EQ(sheet.links.at(QStringLiteral("B6")), QStringLiteral("file://") + out + QStringLiteral("/Docs/c.docx"));
    // The fills of the title and the folder cells.
    EXPECT_TRUE(sheet.styles.contains("FF4472C4"));
    EXPECT_TRUE(sheet.styles.contains("FFE6F3FF"));
    EXPECT_TRUE(sheet.styles.contains("FF1F4E79"));

    // A second workbook takes the next free name and lists the first one as a file.
    const Result<QString> second = DirectorySummary::writeSummaryOf(out);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), out + QStringLiteral("/out_目录结构汇总表_1.xlsx"));
    const Sheet again = readSheet(second.value());
    EXPECT_EQ(again.cells.at(QStringLiteral("A6")), QStringLiteral("out_目录结构汇总表.xlsx"));
}

TEST(DirectorySummary, LinksAreEncodedFileUrlsAndNamesInCodePointOrder)
{
    // Fault: a "#" in a path cut the link there; links must be whole, encoded file URLs.
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("报告 #1"));
    test::writeFile(out + QStringLiteral("/a/x.txt"), "x");
    test::writeFile(out + QStringLiteral("/B/第#2 号.txt"), "y");

    const Result<QString> path = DirectorySummary::writeSummaryOf(out, SummaryWriterKind::WriteOnly);
    ASSERT_TRUE(path.ok());
    const Sheet sheet = readSheet(path.value());
    EXPECT_EQ(sheet.cells.at(QStringLiteral("A3")), QStringLiteral("B"));
    EXPECT_EQ(sheet.cells.at(QStringLiteral("A4")), QStringLiteral("a"));
    const QString link = sheet.links.at(QStringLiteral("B3"));
    EXPECT_EQ(link, QString::fromLatin1(DirectorySummary::fileLink(out + QStringLiteral("/B/第#2 号.txt"))));
    EXPECT_TRUE(link.endsWith(QStringLiteral("%E7%AC%AC%232%20%E5%8F%B7.txt"))) << link.toStdString();
    EXPECT_FALSE(link.contains(QLatin1Char('#')));
}

TEST(DirectorySummary, ALinkCycleIsNotFollowed)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    test::writeFile(out + QStringLiteral("/inner/f.txt"), "f");
    ASSERT_EQ(::symlink(QFile::encodeName(out).constData(), QFile::encodeName(out + QStringLiteral("/inner/up")).constData()), 0);
    test::writeFile(env.path(QStringLiteral("elsewhere/e.txt")), "e");
    ASSERT_EQ(::symlink(QFile::encodeName(env.path(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(out + QStringLiteral("/linked")).constData()),
              0);
    ASSERT_EQ(::symlink("/nonexistent/dangling", QFile::encodeName(out + QStringLiteral("/dangling")).constData()), 0);

    const SummaryFolderNode root = DirectorySummary::_build_directory_tree(out);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].name, QStringLiteral("inner"));
    EXPECT_TRUE(root.children[0].children.empty()); // "up" leads back into its own chain
    EXPECT_EQ(root.children[1].name, QStringLiteral("linked"));
    EXPECT_EQ(root.children[1].files.size(), 1u);
    // The dangling link cannot be sized: skipped, and the listing goes on.
    EXPECT_TRUE(root.files.empty());
    EXPECT_EQ(DirectorySummary::_count_total_files_v2(root), 2);
}

TEST(DirectorySummary, NamesRootsAndSilentFailures)
{
    EXPECT_EQ(DirectorySummary::workbookName(QStringLiteral("/data/out"), 0), QStringLiteral("out_目录结构汇总表.xlsx"));
    EXPECT_EQ(DirectorySummary::workbookName(QStringLiteral("/data/out/"), 2), QStringLiteral("out_目录结构汇总表_2.xlsx"));
    EXPECT_EQ(DirectorySummary::workbookName(QStringLiteral("/"), 0), QStringLiteral("root_目录结构汇总表.xlsx"));
    EXPECT_EQ(DirectorySummary::_build_directory_tree(QStringLiteral("/nonexistent-root-test/")).name, QStringLiteral("nonexistent-root-test"));

    test::ScopedTestEnvironment env;
    EXPECT_FALSE(DirectorySummary::_auto_generate_directory_summary(QString()));
    EXPECT_FALSE(DirectorySummary::_auto_generate_directory_summary(env.path(QStringLiteral("missing"))));
    const QString file = test::writeFile(env.path(QStringLiteral("plain")), "x");
    EXPECT_FALSE(DirectorySummary::_auto_generate_directory_summary(file));

    QStringList launched;
    const auto launcher = [&](const QString& program, const QStringList& arguments) {
        launched = QStringList{program} + arguments;
        return true;
    };
    EXPECT_TRUE(DirectorySummary::_open_file(file, launcher).ok());
    EXPECT_EQ(launched, (QStringList{QStringLiteral("xdg-open"), file}));
    const Status missing = DirectorySummary::_open_file(env.path(QStringLiteral("gone.xlsx")), launcher);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), QStringLiteral("文件不存在: ") + env.path(QStringLiteral("gone.xlsx")));
}

TEST(DirectorySummary, FlatListWorkbooksOfBothKinds)
{
    test::ScopedTestEnvironment env;
    const std::vector<FlatListEntry> entries{
        {0, QStringLiteral("Docs"), true, QString(), QStringLiteral("2024-01-01 10:00:00"), QStringLiteral("Docs"), env.path(QStringLiteral("Docs"))},
        {1, QStringLiteral("#1 =SUM(A1).txt"), false, QStringLiteral("0.01MB"), QStringLiteral("2024-01-02 10:00:00"),
         QStringLiteral("Docs/#1 =SUM(A1).txt"), env.path(QStringLiteral("Docs/#1 =SUM(A1).txt"))},
    };
    for (const SummaryWriterKind kind : {SummaryWriterKind::Full, SummaryWriterKind::WriteOnly}) {
        const QString path = env.path(kind == SummaryWriterKind::Full ? QStringLiteral("full.xlsx") : QStringLiteral("write_only.xlsx"));
        ASSERT_TRUE(writeFlatListWorkbook(entries, path, kind).ok());
        const Sheet sheet = readSheet(path);
        EXPECT_FALSE(sheet.hasFormula);
        EXPECT_EQ(sheet.cells.at(QStringLiteral("A1")), QStringLiteral("层级"));
        EXPECT_EQ(sheet.cells.at(QStringLiteral("F1")), QStringLiteral("完整路径"));
        EXPECT_EQ(sheet.cells.at(QStringLiteral("B3")), QStringLiteral("  #1 =SUM(A1).txt"));
        EXPECT_EQ(sheet.cells.at(QStringLiteral("C2")), QStringLiteral("文件夹"));
        EXPECT_EQ(sheet.links.at(QStringLiteral("B3")), QString::fromLatin1(DirectorySummary::fileLink(entries[1].full_path)));
        // Folders are links only in the write-only kind.
        EXPECT_EQ(sheet.links.count(QStringLiteral("B2")), kind == SummaryWriterKind::Full ? 0u : 1u);
        EXPECT_TRUE(zipEntry(path, "xl/worksheets/sheet1.xml").contains("ySplit=\"1\""));
    }
}

// Regression: a summary killed while writing left its temporary ".summary_XXXXXXXX.xlsx" in the output
// folder for good. The next summary removes those of processes that are gone (and old unnumbered ones), in
// the private temporary folder where the workbook is now written and in the output folder where earlier
// versions wrote it, never one a running process may still write, another account's, nor the user's files.
TEST(DirectorySummary, TheNextSummaryRemovesTemporariesAKilledOneLeft)
{
    test::ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    const QString out = env.path(QStringLiteral("out"));
    const QString killedPrivately = test::writeFile(private_temp_dir() + QStringLiteral("/.summary_999999999_0a1b2c3d.xlsx"), "half");
    const QString foreign = test::writeFile(out + QStringLiteral("/.summary_999999998_0a1b2c3d.xlsx"), "another account's");
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 54321, 54321), 0);
    const QString killed = test::writeFile(out + QStringLiteral("/.summary_999999999_0a1b2c3d.xlsx"), "half");
    const QString olderForm = test::writeFile(out + QStringLiteral("/.summary_0a1b2c3d.xlsx"), "half");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(olderForm).constData(), old, 0), 0);
    const QString fresh = test::writeFile(out + QStringLiteral("/.summary_1a2b3c4d.xlsx"), "maybe busy");
    const QString running = test::writeFile(out + QStringLiteral("/.summary_%1_0a1b2c3d.xlsx").arg(::getpid()), "busy");
    const QString users = test::writeFile(out + QStringLiteral("/.summary_notes.xlsx"), "mine");

    // The workbook library writes by name, so the workbook is written where no one else can put a link.
    QString writtenAt;
    const Result<QString> path = DirectorySummary::writeSummaryOf(out, SummaryWriterKind::Full, [&](const SummaryFolderNode& root, const QString& at) {
        writtenAt = at;
        return DirectorySummary::writeWorkbook(root, at);
    });
    ASSERT_TRUE(path.ok()) << path.error().describe().toStdString();
    EXPECT_EQ(QFileInfo(writtenAt).absolutePath(), private_temp_dir());
    EXPECT_FALSE(QFileInfo::exists(writtenAt));
    EXPECT_EQ(QFileInfo(path.value()).absolutePath(), out);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_FALSE(QFileInfo::exists(killedPrivately));
    EXPECT_FALSE(QFileInfo::exists(olderForm));
    for (const QString& kept : {fresh, running, users, foreign})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    const QStringList left = QDir(out).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".summary_"));
    EXPECT_EQ(left.size(), 4) << left.join(QLatin1Char(' ')).toStdString();
}

// Pins the fault where the workbook kept the mode 0600 of its private temporary file in the output folder,
// where the copies beside it are 0644 under umask 022: another account that may open the copies could not
// open it. It gets the mode a new file gets under the umask, whatever the umask is.
TEST(DirectorySummary, TheWorkbookGetsTheModeOfANewFileUnderTheUmask)
{
    test::ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    const QString out = env.path(QStringLiteral("out"));
    test::writeFile(out + QStringLiteral("/a.txt"), "a");
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    const mode_t before = ::umask(022);
    const auto restoreUmask = qScopeGuard([before] { ::umask(before); });
    for (const Case c : {Case{022, 0644}, Case{027, 0640}, Case{002, 0664}, Case{077, 0600}}) {
        SCOPED_TRACE(c.umask);
        ::umask(c.umask);
        const Result<QString> path = DirectorySummary::writeSummaryOf(out);
        ASSERT_TRUE(path.ok()) << path.error().describe().toStdString();
        struct stat written {};
        ASSERT_EQ(::lstat(QFile::encodeName(path.value()).constData(), &written), 0);
        EXPECT_EQ(written.st_mode & 07777, c.mode);
        EXPECT_TRUE(S_ISREG(written.st_mode));
    }
}
