#include "extract/readers/libreoffice_automation.h"

#include "common/error.h"
#include "extract/readers/document_readers.h"
#include "extract/readers/spreadsheet.h"

#include "support/office_fixture.h"
#include "support/scoped_environment.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace zev::test {

namespace {

// A conversion with LibreOffice takes seconds: these tests write their .doc, .xls and .ppt files with it and
// read them back through the readers, so each works in a folder of its own with generous limits.
class LibreOfficeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Temporary files of the layer land in the test's folder, where leftovers can be counted.
        env.setVariable("TMPDIR", env.root().toUtf8());
    }

    QString legacyFile(const QString& ooxml, const QString& format)
    {
        const QString converted = convertWithLibreOffice(ooxml, format, env.path(QStringLiteral("fixtures")));
        EXPECT_FALSE(converted.isEmpty()) << "LibreOffice (installed by scripts/setup.sh) did not write the ." << format.toStdString();
        return converted;
    }

    QStringList leftovers() const
    {
        return QDir(env.root()).entryList({ QStringLiteral("zev-office-convert-*") }, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    ScopedTestEnvironment env;
    const ReaderServices services = ReaderServices::withFileExtract(nullptr);
};

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z"; // killed, waiting only to be reaped
}

} // namespace

TEST_F(LibreOfficeFiles, WordDocumentIsReadThroughLibreOffice)
{
    const QString doc = legacyFile(writeWordPackage(env.path(QStringLiteral("letter.docx")),
                                       { QStringLiteral("Grüße aus München"), QStringLiteral("Die Straße führt weit hinaus") }),
        QStringLiteral("doc"));
    ASSERT_FALSE(doc.isEmpty());
    ASSERT_TRUE(officeAutomationAvailable());

    const ReaderResult result = extract_doc_content(doc, 5000, true, {}, services);
    EXPECT_EQ(result.method, reader_labels::kAutomation);
    EXPECT_EQ(result.text, QStringLiteral("Grüße aus München\nDie Straße führt weit hinaus"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

TEST_F(LibreOfficeFiles, WorkbookSheetsAreReadThroughLibreOffice)
{
    const QString xls = legacyFile(writeWorkbookPackage(env.path(QStringLiteral("book.xlsx")),
                                       { { QStringLiteral("Costs"), { { "Item", "Amount" }, { "Paper", "12" } } },
                                           { QStringLiteral("People"), { {}, { "", "Name", "Städte" }, { "", "Ana", "Köln" } } } }),
        QStringLiteral("xls"));
    ASSERT_FALSE(xls.isEmpty());
    ASSERT_TRUE(officeAutomationAvailable());

    // The table reader opens what LibreOffice wrote; Excel automation reads the same two sheets from their used
    // ranges (the second starts at B2).
    const ReaderResult chain = extract_xls_content(xls, 5000, true, {}, services);
    EXPECT_TRUE(chain.text.contains(QStringLiteral("工作表: Costs")));
    EXPECT_TRUE(chain.text.contains(QStringLiteral("Köln")));
    EXPECT_EQ(services.runExcelTask(xls, 120),
        QStringLiteral("工作表: Costs\nItem | Amount\nPaper | 12\n\n\n工作表: People\nName | Städte\nAna | Köln\n"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(LibreOfficeFiles, PresentationSlidesAreReadThroughLibreOffice)
{
    const QString ppt = legacyFile(writePresentationPackage(env.path(QStringLiteral("deck.pptx")),
                                       { { QStringLiteral("Quarterly review"), QStringLiteral("Sales grew in the north") },
                                           {}, { QStringLiteral("Nächste Schritte") } }),
        QStringLiteral("ppt"));
    ASSERT_FALSE(ppt.isEmpty());
    ASSERT_TRUE(officeAutomationAvailable());

    // PowerPoint automation comes first for a .ppt; the empty second slide keeps its number.
    const ReaderResult result = extract_ppt_content(ppt, 5000, {}, true, {}, services);
    EXPECT_EQ(result.method, reader_labels::kAutomation);
    EXPECT_EQ(result.text, QStringLiteral("幻灯片 1:\nQuarterly review\nSales grew in the north\n\n幻灯片 3:\nNächste Schritte"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(LibreOfficeAutomationTest, WithoutLibreOfficeTheChainsGoOnWithoutIt)
{
    ScopedTestEnvironment env;
    QDir().mkpath(env.path(QStringLiteral("bin")));
    env.setVariable("PATH", env.path(QStringLiteral("bin")).toUtf8());
    EXPECT_FALSE(officeAutomationAvailable());

    // The .doc chain goes on to the raw text scan, as without any office application.
    QByteArray bytes;
    for (const char* run : { "Quarterly budget review", "Travel expenses summary", "Approved by the board", "Next steps for spring" })
        bytes += QByteArray::fromHex("00ff01fe") + run;
    const ReaderResult doc = extract_doc_content(writeFile(env.path(QStringLiteral("a.doc")), bytes), 5000, true, {},
        ReaderServices::withFileExtract(nullptr));
    EXPECT_EQ(doc.method, QStringLiteral("文本提取(utf-8)"));

    // A program that is not there: the check says no and a task fails with FileNotFoundError.
    const QString missing = env.path(QStringLiteral("nowhere/soffice"));
    EXPECT_FALSE(LibreOfficeAutomation(missing).checkAvailable());
    auto worker = COMWorker::create(std::make_shared<LibreOfficeAutomation>(missing));
    try {
        worker->submit([path = env.path(QStringLiteral("a.doc"))](COMWorker& w) { return wordTask(w, path); }, 60);
        ADD_FAILURE() << "the task did not fail";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("FileNotFoundError"));
    }
}

// A hanging conversion must not hold the automation thread, nor leave LibreOffice's helper processes behind.
TEST(LibreOfficeAutomationTest, ConversionPastItsLimitEndsEveryProcessItStarted)
{
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    const QString pidFile = env.path(QStringLiteral("pids"));
    const QString program = writeFile(env.path(QStringLiteral("slow-office")),
        "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nsleep 120 &\necho $! >> '" + pidFile.toUtf8() + "'\nwait\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto worker = COMWorker::create(std::make_shared<LibreOfficeAutomation>(program, 0.5));
    const QString doc = writeFile(env.path(QStringLiteral("a.doc")), "old document");

    QElapsedTimer timer;
    timer.start();
    try {
        worker->submit([doc](COMWorker& w) { return wordTask(w, doc); }, 100);
        ADD_FAILURE() << "the conversion did not time out";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("Timeout"));
    }
    EXPECT_LT(timer.elapsed(), 60000);

    QFile pids(pidFile);
    ASSERT_TRUE(pids.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = pids.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2); // the program and the helper it started
    for (const QByteArray& line : lines) {
        const qint64 pid = line.toLongLong();
        QElapsedTimer wait;
        wait.start();
        while (!processGone(pid) && wait.elapsed() < 10000)
            QThread::msleep(20);
        EXPECT_TRUE(processGone(pid)) << "process " << pid << " still runs";
    }
    EXPECT_TRUE(QDir(env.root()).entryList({ QStringLiteral("zev-office-convert-*") }, QDir::Dirs).isEmpty());

    // The thread is free again: the next task runs.
    EXPECT_EQ(worker->submit([](COMWorker&) { return 7; }, 10), 7);
}

TEST(LibreOfficeAutomationTest, UsedRangeOfEachSheet)
{
    auto cell = [](const char* text) { return SheetCell { SheetCell::Kind::Text, QString::fromUtf8(text) }; };
    Workbook workbook;
    Sheet block { QStringLiteral("Block"), {}, 4 };
    block.rows.push_back({ 3, { {}, cell("a"), cell("b") } });
    block.rows.push_back({ 5, { {}, {}, {}, cell("c") } }); // row 4 is absent: an empty row of the range
    Sheet single { QStringLiteral("Single"), {}, 3 };
    single.rows.push_back({ 2, { {}, {}, cell("42") } });
    Sheet empty { QStringLiteral("Empty"), {}, 0 };
    Sheet broken { QStringLiteral("Broken"), {}, 0, true, QStringLiteral("damaged") };
    workbook.sheets = { block, single, empty, broken, empty, empty };

    const std::vector<AutomationSheet> sheets = automationSheetsOf(workbook, 5);
    ASSERT_EQ(sheets.size(), 5u);
    EXPECT_EQ(sheets[0].rows, (std::vector<QStringList> { { "a", "b", "" }, { "", "", "" }, { "", "", "c" } }));
    EXPECT_FALSE(sheets[0].singleValue.has_value());
    EXPECT_EQ(sheets[1].singleValue.value_or(QString()), QStringLiteral("42"));
    EXPECT_TRUE(sheets[2].hasUsedRange);
    EXPECT_TRUE(sheets[2].rows.empty());
    EXPECT_FALSE(sheets[2].singleValue.has_value());
    EXPECT_TRUE(sheets[3].failed);
    EXPECT_EQ(sheets[3].failure, QStringLiteral("damaged"));
}

} // namespace zev::test
