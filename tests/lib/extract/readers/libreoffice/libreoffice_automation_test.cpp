#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_conversion.h"

#include "common/error.h"
#include "extract/readers/document_readers.h"
#include "extract/readers/libreoffice/libreoffice_document_copy.h"
#include "extract/readers/libreoffice/libreoffice_pipe.h"
#include "extract/readers/libreoffice/libreoffice_run_folder.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/libreoffice/libreoffice_tmp_view.h"
#include "extract/readers/ooxml/encrypted_package.h"
#include "extract/readers/raw_text_scan.h"
#include "extract/readers/spreadsheet.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include "support/legacy_office_fixture.h"
#include "support/office_fixture.h"
#include "support/random_bytes.h"
#include "support/scoped_environment.h"
#include "support/unix_socket.h"
#include "support/zip_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace zev::test {

namespace {

// Starting LibreOffice takes seconds (many on a busy machine): these tests are few, each does several things
// with one start, and every wait is generous.
constexpr double kTaskSeconds = 240;
// A wait for what does happen (a process ending, the office thread stopping): minutes, which cost nothing when
// all goes well.
constexpr int kEventWaitMs = 600'000;

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z"; // killed, waiting only to be reaped
}

bool waitUntilGone(qint64 pid)
{
    QElapsedTimer wait;
    wait.start();
    while (!processGone(pid) && wait.elapsed() < kEventWaitMs)
        QThread::msleep(20);
    return processGone(pid);
}

// The processes of a process group that still run (zombies do not count).
QList<qint64> groupMembers(qint64 group)
{
    QList<qint64> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || processGone(pid))
            continue;
        if (::getpgid(pid_t(pid)) == pid_t(group))
            members << pid;
    }
    return members;
}

// The pipes whose sockets LibreOffice made for the runs of process `pid` in `folder`: the shared /tmp, or the run
// folder that is /tmp in LibreOffice's private view.
QStringList pipesOf(qint64 pid, const QString& folder = QStringLiteral("/tmp"))
{
    const QString prefix = QStringLiteral("OSL_PIPE_%1_").arg(::getuid());
    QStringList names;
    for (const QString& entry : QDir(folder).entryList({ prefix + QStringLiteral("zev-office-%1-*").arg(pid) }, QDir::System | QDir::Hidden))
        names << entry.mid(prefix.size());
    return names;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The folders of LibreOffice runs (the kept one's and the conversions') in the private temporary folder.
QStringList runFolders()
{
    return QDir(private_temp_dir()).entryList({ QStringLiteral("zev-office-*") }, QDir::Dirs | QDir::NoDotAndDotDot);
}

QString protectedDocument()
{
    return QStringLiteral(ZEV_TEST_DATA_DIR "/extract/protected.doc");
}

qint64 officeProcessOf(COMWorker& worker, const std::shared_ptr<LibreOfficeAutomation>& platform)
{
    return worker.submit([platform](COMWorker&) { return platform->officeProcessId(); }, kTaskSeconds);
}

QString appLog()
{
    QFile log(logger().appLogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Legacy documents written by LibreOffice from generated Office Open XML packages, in a folder of the test's own.
class LibreOfficeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // LibreOffice's private folder lands in the test's folder, where leftovers can be seen.
        env.setVariable("TMPDIR", env.root().toUtf8());
    }

    QString legacyFile(const QString& ooxml, const QString& format)
    {
        const QString converted = convertWithLibreOffice(ooxml, format, env.path(QStringLiteral("fixtures")));
        EXPECT_FALSE(converted.isEmpty()) << "LibreOffice (installed by scripts/setup.sh) did not write the ." << format.toStdString();
        return converted;
    }

    QString privateFolder() const
    {
        const QStringList found = runFolders();
        return found.size() == 1 ? QDir(private_temp_dir()).filePath(found.front()) : QString();
    }

    ScopedTestEnvironment env;
};

// LibreOffice's own text export of `documents` (each paragraph, a cell's among them, a line with its line end),
// written beside them, without the last line end: the lines joined as the Word task joins them.
QStringList textExportsOf(const QStringList& documents, const QString& folder)
{
    QStringList texts;
    for (const QString& exported : convertWithLibreOffice(documents, QStringLiteral("txt:Text (encoded):UTF8"), folder)) {
        QFile file(exported);
        QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        if (text.startsWith(QChar(0xfeff)))
            text.remove(0, 1);
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        texts << text;
    }
    return texts;
}

QByteArray row(std::initializer_list<QByteArray> cells)
{
    QByteArray html = "<tr>";
    for (const QByteArray& cell : cells)
        html += "<td>" + cell + "</td>";
    return html + "</tr>";
}

QByteArray table(const QByteArray& rows)
{
    return "<table border=\"1\">" + rows + "</table>";
}

} // namespace

// The one LibreOffice of the process serves Word, Excel and PowerPoint files one after the other; the texts are
// those the layer has always given; nothing of a read stays in the private folder, and nothing at all once the
// automation thread has ended.
TEST_F(LibreOfficeFiles, OneKeptLibreOfficeReadsEveryKindAndEndsWithTheWorker)
{
    const QString doc = legacyFile(writeWordPackage(env.path(QStringLiteral("letter.docx")),
                                       { QStringLiteral("Grüße aus München"), QStringLiteral("Die Straße führt weit hinaus"),
                                           QStringLiteral("季度报告：销售增长") }),
        QStringLiteral("doc"));
    const QString xls = legacyFile(writeWorkbookPackage(env.path(QStringLiteral("book.xlsx")),
                                       { { QStringLiteral("Costs"), { { "Item", "Amount" }, { "Paper", "12" } } },
                                           { QStringLiteral("People"), { {}, { "", "Name", "Städte" }, { "", "Ana", "Köln" } } } }),
        QStringLiteral("xls"));
    const QString ppt = legacyFile(writePresentationPackage(env.path(QStringLiteral("deck.pptx")),
                                       { { QStringLiteral("Quarterly review"), QStringLiteral("Sales grew in the north") },
                                           {}, { QStringLiteral("Nächste Schritte") } }),
        QStringLiteral("ppt"));
    ASSERT_FALSE(doc.isEmpty() || xls.isEmpty() || ppt.isEmpty());

    // The availability check starts nothing; the LibreOffice started here is the one the tasks then use.
    ASSERT_TRUE(officeAutomationAvailable());
    const auto platform = std::dynamic_pointer_cast<LibreOfficeAutomation>(officeAutomationPlatform());
    ASSERT_TRUE(platform);
    EXPECT_EQ(officeProcessOf(comWorker(), platform), 0);
    const qint64 office = startKeptLibreOffice();
    ASSERT_GT(office, 0);
    const QString folder = privateFolder();
    ASSERT_FALSE(folder.isEmpty());
    // Its pipe lies in its run folder where LibreOffice has a private view of /tmp (wherever the system allows
    // one), else in the shared /tmp.
    const bool viewed = comWorker().submit([platform](COMWorker&) { return platform->inPrivateTmpView(); }, kTaskSeconds);
    EXPECT_EQ(viewed, privateTmpViewAllowed(folder));
    std::cout << "[ figure ] LibreOffice runs " << (viewed ? "in a private view of /tmp" : "in the shared /tmp") << "\n";
    const QString pid = QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(pipesOf(pid.toLongLong(), viewed ? folder : QStringLiteral("/tmp")),
        QStringList { comWorker().submit([platform](COMWorker&) { return platform->officePipe(); }, kTaskSeconds) });
    if (viewed) {
        EXPECT_TRUE(pipesOf(pid.toLongLong()).isEmpty()) << "a pipe in the shared /tmp";
    }

    const ReaderServices services = ReaderServices::withFileExtract(nullptr);
    const ReaderResult word = extract_doc_content(doc, 5000, true, {}, services);
    EXPECT_EQ(word.method, reader_labels::kAutomation);
    EXPECT_EQ(word.text, QStringLiteral("Grüße aus München\nDie Straße führt weit hinaus\n季度报告：销售增长"));
    // Excel reads each sheet's used range (the second starts at B2).
    EXPECT_EQ(services.runExcelTask(xls, kTaskSeconds),
        QStringLiteral("工作表: Costs\nItem | Amount\nPaper | 12\n\n\n工作表: People\nName | Städte\nAna | Köln\n"));
    // PowerPoint comes first for a .ppt; the empty second slide keeps its number.
    const ReaderResult slides = extract_ppt_content(ppt, 5000, {}, true, {}, services);
    EXPECT_EQ(slides.method, reader_labels::kAutomation);
    EXPECT_EQ(slides.text, QStringLiteral("幻灯片 1:\nQuarterly review\nSales grew in the north\n\n幻灯片 3:\nNächste Schritte"));
    EXPECT_EQ(services.runWordTask(doc, kTaskSeconds), word.text); // a second file of a kind

    EXPECT_EQ(officeProcessOf(comWorker(), platform), office) << "every file was served by the first LibreOffice";
    for (const QString& entry : entriesOf(folder))
        EXPECT_FALSE(entry.startsWith(QLatin1String("read-"))) << "a private copy stayed: " << entry.toStdString();
    EXPECT_TRUE(QDir(env.root()).entryList({ QStringLiteral("zev-office-*") }, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "something of LibreOffice's was made in the shared temporary folder";

    // The end of the automation thread asks LibreOffice to end: no process, folder or pipe is left.
    endOfficeAutomation(std::chrono::minutes(10));
    EXPECT_TRUE(waitUntilGone(office));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(pipesOf(QCoreApplication::applicationPid()).isEmpty());
}

// A LibreOffice killed from outside is replaced by the next task; a password-protected document fails at once
// with its reason instead of waiting for a password until the time limit.
TEST_F(LibreOfficeFiles, AKilledLibreOfficeIsReplacedAndAProtectedDocumentFailsAtOnce)
{
    const QString doc = legacyFile(writeWordPackage(env.path(QStringLiteral("note.docx")), { QStringLiteral("Kurze Notiz für später") }),
        QStringLiteral("doc"));
    ASSERT_FALSE(doc.isEmpty());
    const auto platform = std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds);
    auto worker = COMWorker::create(platform);
    const auto read = [&](const QString& path) { return worker->submit([path](COMWorker& w) { return wordTask(w, path); }, kTaskSeconds); };

    EXPECT_EQ(read(doc), QStringLiteral("Kurze Notiz für später"));
    const qint64 first = officeProcessOf(*worker, platform);
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(waitUntilGone(first));

    EXPECT_EQ(read(doc), QStringLiteral("Kurze Notiz für später"));
    const qint64 second = officeProcessOf(*worker, platform);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    try {
        read(protectedDocument());
        ADD_FAILURE() << "the protected document was read";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("PermissionError")) << error.describe().toStdString();
        EXPECT_TRUE(error.text().contains(QLatin1String("password"))) << error.text().toStdString();
    }
    // The failed task dropped the application: LibreOffice ended, and the next file starts a new one.
    EXPECT_TRUE(waitUntilGone(second));
    EXPECT_EQ(read(doc), QStringLiteral("Kurze Notiz für später"));

    worker->requestStop();
    ASSERT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
    // Neither the private folder nor the temporary files of the two killed LibreOffices stay behind.
    QStringList left;
    for (const QString& folder : { env.root(), private_temp_dir() })
        left += QDir(folder).entryList({ QStringLiteral("zev-office-*"), QStringLiteral("lu*.tmp") }, QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

// Faults pinned: a password-protected .doc was refused by LibreOffice (right) and then scanned byte by byte, so
// the noise of its encrypted bytes reached the model as its text; then it gave the stand-in of a file without
// text, or the advice text, as its content with no error. A .doc LibreOffice saved with a password and a
// PowerPoint-encrypted .ppt (which LibreOffice cannot open: it reports a load error, not a password request) end
// with the PermissionError that names the protection, found from the file without starting LibreOffice; a
// protected .xls ends with its PermissionError as a protected .xlsx does; the log says why for each. The plain
// .doc and .ppt LibreOffice writes are not taken for protected, and LibreOffice reads them.
TEST_F(LibreOfficeFiles, ProtectedLegacyFilesEndWithTheirErrorWithoutLibreOfficeAndTheLogSaysTheyAreProtected)
{
    const QString fixtures = env.path(QStringLiteral("fixtures"));
    const QString doc = env.path(QStringLiteral("sealed.doc"));
    const QString xls = env.path(QStringLiteral("sealed.xls"));
    ASSERT_TRUE(saveProtectedWithLibreOffice(
        { { writeWordPackage(env.path(QStringLiteral("sealed.docx")), { QStringLiteral("Vertrauliche Gehaltsliste für den Vorstand") }),
              QStringLiteral("MS Word 97"), doc },
            { writeWorkbookPackage(env.path(QStringLiteral("sealed.xlsx")), { { QStringLiteral("Gehälter"), { { "Name", "Betrag" }, { "Ana", "4200" } } } }),
                QStringLiteral("MS Excel 97"), xls } },
        QStringLiteral("geheim"), fixtures))
        << "LibreOffice and python3-uno (installed by scripts/setup.sh) did not write the protected files";
    const QString ppt = writePresentationRecords(env.path(QStringLiteral("sealed.ppt")),
        { kEncryptedDocumentToken, PresentationRecords::Session::InCurrentEdit, true });
    const QString plainDoc = legacyFile(writeWordPackage(env.path(QStringLiteral("plain.docx")), { QStringLiteral("Kurze Notiz für später") }),
        QStringLiteral("doc"));
    const QString plainPpt = legacyFile(writePresentationPackage(env.path(QStringLiteral("plain.pptx")), { { QStringLiteral("Jahresrückblick") } }),
        QStringLiteral("ppt"));
    ASSERT_FALSE(ppt.isEmpty() || plainDoc.isEmpty() || plainPpt.isEmpty());
    // What the model was given before: the scan finds runs in the encrypted bytes.
    EXPECT_FALSE(scanRawText(doc, RawScanVariant::WordDocument).empty());

    const auto platform = std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds);
    auto worker = COMWorker::create(platform);
    const ReaderServices services = readerServicesOn(worker);
    for (bool isLocal : { true, false }) {
        SCOPED_TRACE(isLocal ? "local" : "online");
        const std::pair<QString, QString> sealed[] = {
            { doc, QStringLiteral("PermissionError: the .doc document is password-protected") },
            { ppt, QStringLiteral("PermissionError: the .ppt presentation is password-protected") },
            { xls, QStringLiteral("PermissionError: the .xls workbook is password-protected") },
        };
        for (const auto& [path, error] : sealed) {
            const ReaderResult read = path == doc ? extract_doc_content(path, 5000, isLocal, QStringLiteral("sk-moon"), services)
                : path == ppt                     ? extract_ppt_content(path, 5000, {}, isLocal, QStringLiteral("sk-moon"), services)
                                                  : extract_xls_content(path, 5000, isLocal, QStringLiteral("sk-moon"), services);
            EXPECT_EQ(read.method, reader_labels::kNothingRead);
            EXPECT_TRUE(read.text.isEmpty()) << read.text.toStdString();
            ASSERT_TRUE(read.unreadable.has_value()) << path.toStdString();
            EXPECT_EQ(read.unreadable->describe(), error);
        }
    }
    EXPECT_EQ(officeProcessOf(*worker, platform), 0) << "LibreOffice was started for a protected file";
    for (const QString& name : { QStringLiteral("sealed.doc"), QStringLiteral("sealed.ppt"), QStringLiteral("sealed.xls") })
        EXPECT_TRUE(appLog().contains(QStringLiteral("文件受密码保护，内容已加密，无法读取: ") + name)) << name.toStdString();

    const ReaderResult letter = extract_doc_content(plainDoc, 5000, true, {}, services);
    EXPECT_EQ(letter.method, reader_labels::kAutomation);
    EXPECT_EQ(letter.text, QStringLiteral("Kurze Notiz für später"));
    const ReaderResult slides = extract_ppt_content(plainPpt, 5000, {}, true, {}, services);
    EXPECT_EQ(slides.method, reader_labels::kAutomation);
    EXPECT_EQ(slides.text, QStringLiteral("幻灯片 1:\nJahresrückblick"));
    // LibreOffice itself cannot tell the encrypted presentation from a damaged one.
    try {
        services.runPowerPointTask(ppt, kTaskSeconds);
        ADD_FAILURE() << "LibreOffice read the encrypted presentation";
    } catch (const Error& error) {
        EXPECT_NE(error.kind(), QStringLiteral("PermissionError")) << error.describe().toStdString();
    }
    worker->requestStop();
    EXPECT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
}

// Fault pinned: a .xlsx that LibreOffice (like Excel) saved with a password to open it gave the readers'
// advice text as its content. Every Office Open XML file it saves so ends with a PermissionError naming the
// protection; the packages they were saved from are not taken for protected.
TEST_F(LibreOfficeFiles, OfficeOpenXmlFilesSavedWithAPasswordEndWithTheProtectionNamed)
{
    const QString fixtures = env.path(QStringLiteral("fixtures"));
    const QString docx = writeWordPackage(env.path(QStringLiteral("plain.docx")), { QStringLiteral("Vertrauliche Gehaltsliste für den Vorstand") });
    const QString xlsx = writeWorkbookPackage(env.path(QStringLiteral("plain.xlsx")),
        { { QStringLiteral("Gehälter"), { { "Name", "Betrag" }, { "Ana", "4200" } } } });
    const QString pptx = writePresentationPackage(env.path(QStringLiteral("plain.pptx")), { { QStringLiteral("Jahresrückblick") } });
    struct Row {
        ProtectedCopy copy;
        QString reason;
    };
    const Row rows[] = {
        { { pptx, QStringLiteral("Impress MS PowerPoint 2007 XML"), env.path(QStringLiteral("sealed.pptx")) },
            QStringLiteral("the .pptx presentation is password-protected") },
        { { xlsx, QStringLiteral("Calc MS Excel 2007 XML"), env.path(QStringLiteral("sealed.xlsx")) },
            QStringLiteral("the .xlsx workbook is password-protected") },
        { { docx, QStringLiteral("MS Word 2007 XML"), env.path(QStringLiteral("sealed.docx")) }, QStringLiteral("the .docx document is password-protected") },
    };
    std::vector<ProtectedCopy> copies;
    for (const Row& row : rows)
        copies.push_back(row.copy);
    ASSERT_TRUE(saveProtectedWithLibreOffice(copies, QStringLiteral("geheim"), fixtures))
        << "LibreOffice and python3-uno (installed by scripts/setup.sh) did not write the protected files";

    const ReaderServices services = ReaderServices::withFileExtract(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.copy.target.toStdString());
        EXPECT_TRUE(isPasswordEncryptedPackage(row.copy.target));
        EXPECT_FALSE(isPasswordEncryptedPackage(row.copy.source));
        const QString& path = row.copy.target;
        const ReaderResult result = path.endsWith(QLatin1String(".docx")) ? extract_docx_content(path)
            : path.endsWith(QLatin1String(".xlsx"))                       ? extract_xlsx_content(path, 5000, services)
                                                                          : extract_pptx_content(path, 5000, {}, false, {}, services);
        ASSERT_TRUE(result.unreadable.has_value()) << result.text.toStdString();
        EXPECT_EQ(result.unreadable->describe(), QStringLiteral("PermissionError: ") + row.reason);
        EXPECT_TRUE(result.text.isEmpty()) << result.text.toStdString();
    }
}

// Fault pinned: the .docx reader dropped the paragraphs of body-level content controls (a cover page's title,
// subtitle, author and abstract, a form's fields) and the tables nested in cells. Every word LibreOffice's own
// text export gives for such documents now comes from the reader, and no other word (a control's name or
// kind, say).
TEST_F(LibreOfficeFiles, AWordFileWithContentControlsAndNestedTablesGivesTheWordsOfLibreOfficesExport)
{
    const QByteArray coverPage = "<w:docPartObj><w:docPartGallery w:val=\"Cover Pages\"/><w:docPartUnique/></w:docPartObj>";
    const QByteArray cover = wordControl(
        "<w:p>" + wordControl(wordRun("Northwind Traders Limited")) + "</w:p>"
            + wordControl(paragraph("Annual Report on Regional Water Supply"))
            + wordControl(paragraph("Findings of the northern district survey"))
            + wordTable(wordRow(wordCell(paragraph("Author")) + wordCell(wordControl(paragraph("Margaret Okonkwo-Lindqvist"))))
                + wordRow(wordCell(paragraph("Date")) + wordCell(wordControl(paragraph("March 14, 2025"), "<w:date><w:dateFormat w:val=\"MMMM d, yyyy\"/></w:date>"))))
            + wordControl(paragraph("This report summarises pipe inspections and pump repairs.")),
        coverPage)
        + paragraph("Introduction") + paragraph("The district operates twelve pump stations.");
    const QByteArray form = paragraph("Application form") + wordControl(paragraph("Jonathan Peabody"))
        + "<w:p>" + wordRun("Department: ") + wordControl(wordRun("Facilities management")) + "</w:p>"
        + wordTable(wordRow(wordCell(paragraph("Budget code")) + wordCell(wordControl(paragraph("FM-2025-117"))))
            + wordControl(wordRow(wordCell(paragraph("Item")) + wordCell(paragraph("boiler burner assembly")))))
        + wordControl(paragraph("Approved by Helena Marchetti"));
    const QByteArray nested = paragraph("Inventory of the stations")
        + wordTable(wordRow(wordCell(paragraph("Station")) + wordCell(paragraph("Parts")))
            + wordRow(wordCell(paragraph("North gate"))
                + wordCell(paragraph("Spare parts:")
                    + wordTable(wordRow(wordCell(paragraph("valve seals")) + wordCell(paragraph("24"))) + wordRow(wordCell(paragraph("impellers")) + wordCell(paragraph("3"))))
                    + paragraph("")))
            + wordRow(wordCell(paragraph("River bend")) + wordCell(wordTable(wordRow(wordCell(paragraph("bearings")) + wordCell(paragraph("8")))) + paragraph("checked in May"))));
    const QStringList documents { writeWordBodyPackage(env.path(QStringLiteral("cover.docx")), cover),
        writeWordBodyPackage(env.path(QStringLiteral("form.docx")), form), writeWordBodyPackage(env.path(QStringLiteral("nested.docx")), nested) };
    const QStringList exports = textExportsOf(documents, env.path(QStringLiteral("exports")));
    ASSERT_EQ(exports.size(), documents.size()) << "LibreOffice (installed by scripts/setup.sh) did not export the documents";

    // The reader lays a table row out on one line, its cells apart by " | ", after the paragraphs; the words are
    // compared, not the lines.
    auto words = [](QString text) {
        text.replace(QStringLiteral(" | "), QStringLiteral(" "));
        QStringList list = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        list.sort();
        return list;
    };
    for (qsizetype i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i].toStdString());
        const ReaderResult read = extract_docx_content(documents[i]);
        EXPECT_EQ(read.method, reader_labels::kDocxReader);
        EXPECT_EQ(words(read.text), words(exports[i])) << read.text.toStdString() << "\n---\n" << exports[i].toStdString();
    }
}

// A Word document whose body opens with a table lost the whole table: the Word task gave only the paragraphs
// after it. Every paragraph and every cell (nested tables too) comes in document order, row by row, one line
// each, as LibreOffice's own text export of the same file gives them, whatever tables come later; list labels
// are left out, as in a document without tables.
TEST_F(LibreOfficeFiles, AWordDocumentGivesEveryTableCellAndParagraphInDocumentOrder)
{
    QByteArray form;
    for (int r = 0; r < 6; ++r)
        form += row({ "字段 " + QByteArray::number(r * 4 + 1), "field " + QByteArray::number(r * 4 + 2),
            "field " + QByteArray::number(r * 4 + 3), "值 " + QByteArray::number(r * 4 + 4) });
    QByteArray longTable;
    for (int r = 0; r < 40; ++r)
        longTable += row({ "row " + QByteArray::number(r + 1), "a", "b", "c", "第 " + QByteArray::number(r + 1) + " 行" });
    const QByteArray smallTable = table(row({ "small one", "小表" }) + row({ "small three", "" }));
    struct Case {
        const char* name;
        QByteArray body;
        QStringList inOrder; // texts the task must give, in this order
        bool listLabels = false; // the export's list labels ("1.", "•") are not in the text
    };
    const std::vector<Case> cases {
        { "table-first", table(form) + "<p>Signed in Berlin.</p><p>第二段</p>",
            { "字段 1", "field 2", "值 4", "field 22", "值 24", "Signed in Berlin.", "第二段" } },
        { "nested-table-first",
            table(row({ "first cell alpha", "合同编号 甲方" }) + row({ "left " + table(row({ "inner gamma" })), "last cell omega" }))
                + "<p>Paragraph after the table.</p>",
            { "first cell alpha", "合同编号 甲方", "left", "inner gamma", "last cell omega", "Paragraph after the table." } },
        { "table-last", "<p>Only paragraph before.</p>" + table(row({ "end cell one", "end cell two" }) + row({ "", "末尾" })),
            { "Only paragraph before.", "end cell one", "end cell two", "末尾" } },
        { "table-only", table(row({ table(row({ "deep one", "deep two" })) + "<p>after the inner table</p>", "side" })),
            { "deep one", "deep two", "after the inner table", "side" } },
        { "merged-cells",
            "<table border=\"1\"><tr><td colspan=\"2\">wide heading</td></tr><tr><td rowspan=\"2\">tall</td><td>b2</td></tr>"
            "<tr><td>b3</td></tr></table><p>End.</p>",
            { "wide heading", "tall", "b2", "b3", "End." } },
        // A table that opens the body and another one later (they were read cell by cell, seconds for a long table).
        { "long-table-then-small-table", table(longTable) + "<p>Totals above.</p>" + smallTable + "<p>Ende.</p>",
            { "row 1", "第 1 行", "row 40", "第 40 行", "Totals above.", "small one", "小表", "small three", "Ende." } },
        { "form-then-small-table", table(form) + "<p>Signed.</p>" + smallTable,
            { "字段 1", "值 24", "Signed.", "small one", "small three" } },
        { "table-then-lists", table(row({ "Punkte", "要点" })) + "<ol><li>first point</li><li>second point</li></ol><ul><li>a bullet</li></ul>",
            { "Punkte", "要点", "first point", "second point", "a bullet" }, true },
    };
    QDir().mkpath(env.path(QStringLiteral("pages")));
    QStringList pages;
    for (const Case& c : cases)
        pages << writeHtmlPage(env.path(QStringLiteral("pages/%1.html").arg(QLatin1String(c.name))), c.body);
    const QStringList documents = convertWithLibreOffice(pages, QStringLiteral("doc:MS Word 97"), env.path(QStringLiteral("documents")));
    ASSERT_EQ(documents.size(), pages.size()) << "LibreOffice (installed by scripts/setup.sh) did not write the .doc files";
    const QStringList exports = textExportsOf(documents, env.path(QStringLiteral("documents")));
    ASSERT_EQ(exports.size(), documents.size()) << "LibreOffice did not export the texts";

    auto worker = COMWorker::create(std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString text = worker->submit([path = documents[qsizetype(i)]](COMWorker& w) { return wordTask(w, path); }, kTaskSeconds);
        qsizetype at = 0;
        for (const QString& expected : c.inOrder) {
            const qsizetype found = text.indexOf(expected, at);
            EXPECT_GE(found, 0) << "missing or out of order: " << expected.toStdString() << "\nin: " << text.toStdString();
            at = std::max(at, found);
        }
        QString exported = exports[qsizetype(i)];
        if (c.listLabels) {
            static const QRegularExpression label(QStringLiteral("^ *(?:\\d+\\.|•) "), QRegularExpression::MultilineOption);
            EXPECT_TRUE(exported.contains(label)) << exported.toStdString();
            exported.remove(label);
        }
        EXPECT_EQ(text.toStdString(), exported.toStdString());
    }
    // The documents were read inside LibreOffice, not call by call over the bridge (which the companion logs).
    QFile companionLog(QDir(privateFolder()).filePath(QStringLiteral("companion.log")));
    EXPECT_TRUE(companionLog.open(QIODevice::ReadOnly));
    EXPECT_FALSE(companionLog.readAll().contains("reads through the bridge"));
    worker->requestStop();
    EXPECT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
}

// Fault pinned: LibreOffice read a private copy named "document-7.doc", so a FILENAME field (common in forms)
// gave the model that name. The field gives the user's file name, as LibreOffice's own export of the user's file
// does, through the kept LibreOffice and through a conversion of its own, also for a name that is not ASCII where
// the program runs in the C locale; each read's copy goes with its folder, also when the file cannot be read.
TEST_F(LibreOfficeFiles, AFileNameFieldGivesTheUsersFileName)
{
    env.setVariable("LC_ALL", "C");
    const QString doc = legacyFile(writeHtmlPage(env.path(QStringLiteral("form.html")),
                                       "<p>Antrag: <sdfield type=FILENAME format=NAME>stored.doc</sdfield></p><p>Ende.</p>"),
        QStringLiteral("doc:MS Word 97"));
    ASSERT_FALSE(doc.isEmpty());
    EXPECT_EQ(textExportsOf({ doc }, env.path(QStringLiteral("exports"))), QStringList { QStringLiteral("Antrag: form.doc\nEnde.") })
        << "LibreOffice's own export gives the file's name";

    LibreOfficeSession session;
    const auto deadline = [] { return LibreOfficeSession::Clock::now() + std::chrono::seconds(int(kTaskSeconds)); };
    QDir().mkpath(env.path(QStringLiteral("user")));
    for (const QString& name : { QStringLiteral("form.doc"), QStringLiteral("Antrag 2024 合同.doc"), QStringLiteral("REPORT.DOC") }) {
        SCOPED_TRACE(name.toStdString());
        const QString user = env.path(QStringLiteral("user/") + name);
        ASSERT_TRUE(QFile::copy(doc, user));
        const QString expected = QStringLiteral("Antrag: ") + name + QStringLiteral("\nEnde.");
        EXPECT_EQ(QString::fromStdString(session.read(QStringLiteral("word"), user, nlohmann::json::object(), deadline()).value("text", std::string())),
            expected);
        if (name.startsWith(QLatin1String("Antrag"))) {
            EXPECT_EQ(convertToTextWithLibreOffice(user, deadline()), expected);
        }
    }
    EXPECT_THROW(session.read(QStringLiteral("word"), protectedDocument(), nlohmann::json::object(), deadline()), Error);
    const QStringList left = entriesOf(session.folder()).filter(QRegularExpression(QStringLiteral("^(read-|convert$)")));
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(runFolders(), QStringList { QFileInfo(session.folder()).fileName() }) << "a conversion's folder stayed";
}

// Fault pinned: a Word file with a reviewer's comment ended the kept LibreOffice with signal 6 whenever it was
// opened (its view builds the comment margin, a piece of user interface that the headless packages lack), and
// the chain then passed the raw scan's noise to the model. Such a file is now read by the kept LibreOffice,
// which stays.
TEST_F(LibreOfficeFiles, AWordFileWithACommentIsReadByTheKeptLibreOffice)
{
    const QString commented = legacyFile(writeWordPackage(env.path(QStringLiteral("reviewed.docx")),
                                             { QStringLiteral("Lieferbedingungen für 2025"), QStringLiteral("付款期限为三十天") },
                                             QStringLiteral("Bitte Frist prüfen")),
        QStringLiteral("doc"));
    const QString plain = legacyFile(writeWordPackage(env.path(QStringLiteral("plain.docx")), { QStringLiteral("Kurze Notiz") }), QStringLiteral("doc"));
    ASSERT_FALSE(commented.isEmpty() || plain.isEmpty());
    const auto platform = std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds);
    auto worker = COMWorker::create(platform);

    const ReaderResult result = extract_doc_content(commented, 5000, true, {}, readerServicesOn(worker));
    EXPECT_EQ(result.method, reader_labels::kAutomation);
    EXPECT_EQ(result.text, QStringLiteral("Lieferbedingungen für 2025\n付款期限为三十天"));
    const qint64 office = officeProcessOf(*worker, platform);
    EXPECT_GT(office, 0);
    EXPECT_EQ(worker->submit([plain](COMWorker& w) { return wordTask(w, plain); }, kTaskSeconds), QStringLiteral("Kurze Notiz"));
    EXPECT_EQ(officeProcessOf(*worker, platform), office) << "LibreOffice ended and was started again";
    const QString folder = privateFolder();
    QFile log(QDir(folder).filePath(QStringLiteral("office.log")));
    EXPECT_FALSE(log.open(QIODevice::ReadOnly) && log.readAll().contains("Fatal exception"));

    worker->requestStop();
    EXPECT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
}

// A file that still ends LibreOffice whenever it is read (here a seam aborts LibreOffice as the comment margin
// did) is read once by a conversion of its own before the raw scan could give its noise; the conversion leaves
// nothing behind, and the next file has a kept LibreOffice again.
TEST_F(LibreOfficeFiles, AFileThatEndsLibreOfficeIsReadOnceByAConversionOfItsOwn)
{
    const QString doc = legacyFile(writeWordPackage(env.path(QStringLiteral("contract.docx")),
                                       { QStringLiteral("Vertrag über Lieferungen"), QStringLiteral("第二段：付款条件与违约责任") }),
        QStringLiteral("doc"));
    ASSERT_FALSE(doc.isEmpty());
    const ReaderResult scanned = scanRawText(doc, RawScanVariant::WordDocument);

    std::atomic<bool> abortReads { true };
    std::atomic<int> aborted { 0 };
    LibreOfficeSessionOptions options;
    options.beforeRequest = [&](qint64 office) {
        if (!abortReads)
            return;
        ++aborted;
        ::kill(pid_t(office), SIGABRT); // as LibreOffice aborts over a piece it cannot build
        waitUntilGone(office);
    };
    const auto platform = std::make_shared<LibreOfficeAutomation>(options, kTaskSeconds);
    auto worker = COMWorker::create(platform);

    const ReaderResult result = extract_doc_content(doc, 5000, true, {}, readerServicesOn(worker));
    EXPECT_EQ(result.method, reader_labels::kAutomation);
    EXPECT_EQ(result.text, QStringLiteral("Vertrag über Lieferungen\n第二段：付款条件与违约责任"));
    EXPECT_NE(result.text, scanned.text);
    EXPECT_EQ(aborted, 2) << "the kept LibreOffice is tried once more after a new start";
    EXPECT_TRUE(appLog().contains(QStringLiteral("改用一次性转换读取: ") + QFileInfo(doc).fileName()));
    const QString folder = privateFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(runFolders(), QStringList { QFileInfo(folder).fileName() }) << "the conversion's folder stayed";
    for (const QString& entry : entriesOf(folder))
        EXPECT_FALSE(entry.startsWith(QLatin1String("read-"))) << "a private copy stayed: " << entry.toStdString();

    abortReads = false;
    EXPECT_EQ(worker->submit([doc](COMWorker& w) { return wordTask(w, doc); }, kTaskSeconds), result.text);
    EXPECT_EQ(aborted, 2);
    worker->requestStop();
    ASSERT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
    EXPECT_TRUE(runFolders().isEmpty());
}

// Pins the fault where a .doc of random bytes went through LibreOffice's plain-text import, and 9,819 characters
// of CJK noise reached the model as the document's text, and where random bytes under the other Office names
// gave their reader's advice as the content: LibreOffice's import is taken as plain text only where the bytes
// are text, and a file nothing reads ends with the error that says so. A .doc that really holds text (in UTF-8,
// CJK among it), RTF or WordPerfect is read by LibreOffice's import for it, as before, and one that holds a web
// page by its HTML import (which loads a Writer/Web document, once refused as no text document).
TEST_F(LibreOfficeFiles, ALegacyNameDoesNotMakeRandomBytesADocumentButTextRtfHtmlAndWordPerfectAreRead)
{
    QByteArray wordPerfect = QByteArray::fromHex("ff575043" "10000000" "010a0001" "00000000"); // version 5.1, text at 16
    wordPerfect += "Report of the harbour board about the new pier\nSecond paragraph of the report\n";
    struct Row {
        const char* name;
        QByteArray bytes;
        QString text; // empty: nothing reads it
    };
    const QByteArray random = randomBytes(20000, 75);
    const Row rows[] = {
        { "text.doc", QStringLiteral("Minutes of the spring meeting\n会议纪要：委员会批准了新图书馆的预算。\n").toUtf8(),
            QStringLiteral("Minutes of the spring meeting\n会议纪要：委员会批准了新图书馆的预算。") },
        { "rtf.doc", "{\\rtf1\\ansi{\\fonttbl\\f0 Times;}\\f0 Letter to the council about the harbour\\par}",
            QStringLiteral("Letter to the council about the harbour") },
        { "html.doc", "<html><head><title>Agenda</title></head><body><p>Agenda of the harbour board</p><p>The new pier</p></body></html>",
            QStringLiteral("Agenda of the harbour board\nThe new pier") },
        { "wordperfect.doc", wordPerfect, QStringLiteral("Report of the harbour board about the new pier\nSecond paragraph of the report") },
        { "random.doc", random, {} },
        { "random.xls", random, {} },
        { "random.ppt", random, {} },
        { "random.xlsx", random, {} },
        { "random.pptx", random, {} },
    };
    const ReaderServices services = ReaderServices::withFileExtract(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = writeFile(env.path(QString::fromLatin1(row.name)), row.bytes);
        const QString extension = QFileInfo(path).suffix();
        const ReaderResult result = extension == QLatin1String("doc") ? extract_doc_content(path, 5000, true, {}, services)
            : extension == QLatin1String("xls")                       ? extract_xls_content(path, 5000, true, {}, services)
            : extension == QLatin1String("ppt")                       ? extract_ppt_content(path, 5000, {}, true, {}, services)
            : extension == QLatin1String("xlsx")                      ? extract_xlsx_content(path, 5000, services)
                                                                      : extract_pptx_content(path, 5000, {}, true, {}, services);
        if (!row.text.isEmpty()) {
            EXPECT_EQ(result.method, reader_labels::kAutomation);
            EXPECT_EQ(result.text.trimmed(), row.text);
            EXPECT_FALSE(result.unreadable.has_value()) << result.unreadable->describe().toStdString();
            continue;
        }
        EXPECT_TRUE(result.text.isEmpty()) << result.method.toStdString() << ": " << result.text.left(200).toStdString();
        ASSERT_TRUE(result.unreadable.has_value());
        EXPECT_EQ(result.unreadable->describe(), QStringLiteral("ValueError: no reader could read the .") + extension + QStringLiteral(" file"));
    }
    EXPECT_TRUE(appLog().contains(QStringLiteral("Word 自动化读取失败: random.doc: ValueError: LibreOffice knows no document format of the file, and its bytes are no plain text")));
}

// Pins the fault where whether Office automation was available was settled once per process, so the first start
// that failed (a LibreOffice that crashed at its start) sent every later .doc and .ppt of the run down the rest of
// the chain, where they came back as the raw scan's OLE strings while LibreOffice was installed: a start that
// crashes once is tried again within the same file, which is read; starts that keep crashing end each file with
// an error that names the cause, never the scan; and once LibreOffice starts again every file is read by it.
TEST_F(LibreOfficeFiles, AfterStartsThatFailEveryLaterLegacyFileIsReadByLibreOffice)
{
    const QString doc = legacyFile(writeWordPackage(env.path(QStringLiteral("letter.docx")), { QStringLiteral("Brief an die Kanzlei") }),
        QStringLiteral("doc"));
    const QString xls = legacyFile(writeWorkbookPackage(env.path(QStringLiteral("book.xlsx")), { { QStringLiteral("Kosten"), { { "Posten", "Betrag" }, { "Papier", "12" } } } }),
        QStringLiteral("xls"));
    const QString ppt = legacyFile(writePresentationPackage(env.path(QStringLiteral("deck.pptx")), { { QStringLiteral("Jahresrückblick") } }),
        QStringLiteral("ppt"));
    ASSERT_FALSE(doc.isEmpty() || xls.isEmpty() || ppt.isEmpty());
    EXPECT_FALSE(scanRawText(doc, RawScanVariant::WordDocument).empty()) << "the scan would find text runs in the .doc";

    // LibreOffice as the program finds it on PATH: a launcher that crashes while "crashes" holds a count above 0.
    const QString office = LibreOfficeSession::officeBinary({});
    ASSERT_FALSE(office.isEmpty());
    const QString bin = env.path(QStringLiteral("bin"));
    const QString launcher = writeFile(QDir(bin).filePath(QStringLiteral("soffice")),
        "#!/bin/sh\nhere=$(dirname \"$0\")\nif [ -s \"$here/crashes\" ]; then left=$(cat \"$here/crashes\"); if [ \"$left\" -gt 0 ]; then "
        "echo $((left - 1)) > \"$here/crashes\"; kill -KILL $$; fi; fi\nexec '"
            + QFile::encodeName(office) + "' \"$@\"\n");
    QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.setVariable("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    const auto crashes = [&](int count) { writeFile(QDir(bin).filePath(QStringLiteral("crashes")), QByteArray::number(count)); };
    // The platform as the process has it (LibreOffice found on PATH at each start), on a worker of the test's own.
    const auto platform = std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds);
    auto worker = COMWorker::create(platform);
    ReaderServices services = readerServicesOn(worker);
    services.automationAvailable = [platform] { return platform->checkAvailable(); };

    crashes(1);
    const ReaderResult first = extract_doc_content(doc, 5000, true, {}, services);
    EXPECT_EQ(first.method, reader_labels::kAutomation);
    EXPECT_EQ(first.text, QStringLiteral("Brief an die Kanzlei"));
    EXPECT_TRUE(appLog().contains(QStringLiteral("[LibreOffice] 启动失败 (第 1 次): OSError: LibreOffice crashed at start (signal 9)")));

    // Every start crashes from now on: each file fails with the cause, LibreOffice stays available.
    crashes(1000);
    const qint64 running = officeProcessOf(*worker, platform);
    ASSERT_GT(running, 0);
    ::kill(pid_t(running), SIGKILL);
    ASSERT_TRUE(waitUntilGone(running));
    for (const bool word : { true, false }) {
        const ReaderResult failed = word ? extract_doc_content(doc, 5000, true, {}, services) : extract_ppt_content(ppt, 5000, {}, true, {}, services);
        SCOPED_TRACE(word ? "doc" : "ppt");
        EXPECT_TRUE(failed.text.isEmpty()) << failed.method.toStdString() << ": " << failed.text.toStdString();
        ASSERT_TRUE(failed.unreadable.has_value());
        EXPECT_TRUE(failed.unreadable->describe().endsWith(QStringLiteral("LibreOffice could not start: LibreOffice crashed at start (signal 9)")))
            << failed.unreadable->describe().toStdString();
        EXPECT_TRUE(officeAutomationAvailable() && platform->checkAvailable()) << "a failed start switched LibreOffice off";
    }

    // LibreOffice starts again: every later file is read by it.
    crashes(0);
    EXPECT_EQ(extract_doc_content(doc, 5000, true, {}, services).text, QStringLiteral("Brief an die Kanzlei"));
    EXPECT_EQ(services.runExcelTask(xls, kTaskSeconds), QStringLiteral("工作表: Kosten\nPosten | Betrag\nPapier | 12\n"));
    const ReaderResult slides = extract_ppt_content(ppt, 5000, {}, true, {}, services);
    EXPECT_EQ(slides.method, reader_labels::kAutomation);
    EXPECT_EQ(slides.text, QStringLiteral("幻灯片 1:\nJahresrückblick"));
    worker->requestStop();
    EXPECT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
}

// Pins the fault where LibreOffice started with the program's environment and working folder, so its embedded
// Python honoured PYTHONPATH (an empty entry, as `export PYTHONPATH=$PYTHONPATH:/x` leaves, is the working
// folder) and imported a sitecustomize.py, uno.py or com/ planted in the folder the program was started from:
// none of them is imported while documents are read by LibreOffice's Python.
TEST_F(LibreOfficeFiles, PythonModulesPlantedWhereTheProgramStartedAreNeverImportedByLibreOffice)
{
    const QString doc = legacyFile(writeWordPackage(env.path(QStringLiteral("note.docx")), { QStringLiteral("Kurze Notiz für später") }),
        QStringLiteral("doc"));
    ASSERT_FALSE(doc.isEmpty());
    // Outside /tmp, so that LibreOffice would see the folder in a private view of /tmp too.
    QTemporaryDir planted(QCoreApplication::applicationDirPath() + QStringLiteral("/planted-XXXXXX"));
    ASSERT_TRUE(planted.isValid());
    const QByteArray marker = QFile::encodeName(planted.filePath(QStringLiteral("imported")));
    const auto plant = [&](const QString& name, const QByteArray& what) {
        writeFile(planted.filePath(name), "open('" + marker + "', 'a').write('" + what + "\\n')\n");
    };
    plant(QStringLiteral("sitecustomize.py"), "sitecustomize");
    plant(QStringLiteral("uno.py"), "uno");
    plant(QStringLiteral("unohelper.py"), "unohelper");
    plant(QStringLiteral("com/__init__.py"), "com");
    ASSERT_TRUE(QDir::setCurrent(planted.path()));
    env.setVariable("PYTHONPATH", QByteArrayLiteral(":") + QFile::encodeName(planted.path()));
    env.setVariable("PYTHONSTARTUP", QFile::encodeName(planted.filePath(QStringLiteral("sitecustomize.py"))));

    auto worker = COMWorker::create(std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds));
    EXPECT_EQ(worker->submit([doc](COMWorker& w) { return wordTask(w, doc); }, kTaskSeconds), QStringLiteral("Kurze Notiz für später"));
    worker->requestStop();
    ASSERT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
    QFile imported(QFile::decodeName(marker));
    EXPECT_FALSE(imported.exists()) << "imported: " << (imported.open(QIODevice::ReadOnly) ? imported.readAll().toStdString() : std::string());
}

// The helper process: starts LibreOffice, tells its process and group, then waits to be killed. It runs only
// when the test below starts it.
TEST(LibreOfficeKillHelper, StartsLibreOfficeAndWaits)
{
    if (qEnvironmentVariableIsEmpty("ZEV_OFFICE_KILL_HELPER"))
        GTEST_SKIP() << "runs only as the helper process of LibreOfficeAutomationTest";
    const qint64 office = startKeptLibreOffice();
    ASSERT_GT(office, 0);
    const qint64 group = ::getpgid(pid_t(office));
    std::printf("office %lld %lld\n", static_cast<long long>(office), static_cast<long long>(group));
    std::fflush(stdout);
    QThread::sleep(600);
}

// Nothing of LibreOffice outlives a program killed with SIGKILL, and the next start removes what that run left
// (its folder in the private temporary folder with the profile and document copies, its pipes), but nothing of
// a process that still runs.
TEST(LibreOfficeAutomationTest, NothingOutlivesAKilledProgramAndTheNextStartClearsItsLeftovers)
{
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEV_OFFICE_KILL_HELPER"), QStringLiteral("1"));
    helper.setProcessEnvironment(environment);
    helper.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=LibreOfficeKillHelper.*") });
    ASSERT_TRUE(helper.waitForStarted(kEventWaitMs));
    qint64 office = 0;
    qint64 group = 0;
    QByteArray output;
    QElapsedTimer wait;
    wait.start();
    while (office == 0 && helper.state() == QProcess::Running && wait.elapsed() < kTaskSeconds * 1000) {
        helper.waitForReadyRead(200);
        output += helper.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n'))
            if (line.startsWith("office ") && line.count(' ') == 2) {
                office = line.split(' ')[1].toLongLong();
                group = line.split(' ')[2].toLongLong();
            }
    }
    ASSERT_GT(office, 0) << output.toStdString();
    const qint64 killed = helper.processId();
    const QDir privateFolder(private_temp_dir());
    const QStringList killedRun = privateFolder.entryList({ QStringLiteral("zev-office-%1-*").arg(killed) }, QDir::Dirs);
    ASSERT_EQ(killedRun.size(), 1);
    // Its pipe: in the shared /tmp, or in its run folder where LibreOffice had a private view of /tmp.
    EXPECT_EQ(pipesOf(killed).size() + pipesOf(killed, privateFolder.filePath(killedRun.front())).size(), 1);

    helper.kill();
    ASSERT_TRUE(helper.waitForFinished(kEventWaitMs));
    EXPECT_TRUE(waitUntilGone(office));
    QElapsedTimer drain;
    drain.start();
    while (!groupMembers(group).isEmpty() && drain.elapsed() < kEventWaitMs)
        QThread::msleep(20);
    EXPECT_TRUE(groupMembers(group).isEmpty()) << "the companion or a helper of LibreOffice still runs";

    // What the killed run left, beside the folder of a run that still goes on (this process).
    EXPECT_TRUE(QDir(env.root()).entryList({ QStringLiteral("zev-office-*") }, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    const QString live = writeFile(privateFolder.filePath(QStringLiteral("zev-office-%1-AbCdEf/profile/x").arg(QCoreApplication::applicationPid())), "x");

    LibreOfficeRunFolder::removeLeftoversOfEndedRuns();
    EXPECT_FALSE(QFileInfo::exists(privateFolder.filePath(killedRun.front())));
    EXPECT_TRUE(pipesOf(killed).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(live));
}

// Fault pinned: before each start the clean-up of ended runs listed the shared temporary folder, took a link
// named like a run's folder for a folder and removed recursively through it, so anyone who could write there
// had every file under a folder of their choice deleted by the next .doc read. Links planted under the
// program's names (the user's own and another account's, in a sticky and in a plain shared folder), and
// another account's folder, stay as they are with their targets whole while .doc, .xls and .ppt files are
// read, and the folder a killed run left in the private folder is still removed, without following the link
// in it.
TEST_F(LibreOfficeFiles, PlantedLinksLeaveTheirTargetsWholeWhileLegacyFilesAreRead)
{
    const QString doc = legacyFile(writeWordPackage(env.path(QStringLiteral("letter.docx")), { QStringLiteral("Brief an die Kanzlei") }),
        QStringLiteral("doc"));
    const QString xls = legacyFile(writeWorkbookPackage(env.path(QStringLiteral("book.xlsx")), { { QStringLiteral("Kosten"), { { "Posten", "Betrag" }, { "Papier", "12" } } } }),
        QStringLiteral("xls"));
    const QString ppt = legacyFile(writePresentationPackage(env.path(QStringLiteral("deck.pptx")), { { QStringLiteral("Jahresrückblick"), QStringLiteral("Umsatz im Norden") } }),
        QStringLiteral("ppt"));
    ASSERT_FALSE(doc.isEmpty() || xls.isEmpty() || ppt.isEmpty());
    constexpr uid_t otherAccount = 54321;
    const auto native = [](const QString& path) { return QFile::encodeName(path); };
    const auto plantLink = [&](const QString& target, const QString& at, bool otherOwner) {
        ASSERT_EQ(::symlink(native(target).constData(), native(at).constData()), 0);
        if (otherOwner) {
            ASSERT_EQ(::lchown(native(at).constData(), otherAccount, otherAccount), 0);
        }
        const struct timespec longAgo[2] = { { ::time(nullptr) - 7200, 0 }, { ::time(nullptr) - 7200, 0 } };
        ::utimensat(AT_FDCWD, native(at).constData(), longAgo, AT_SYMLINK_NOFOLLOW);
    };
    const QString documents = env.path(QStringLiteral("home/Documents"));
    const QString projects = env.path(QStringLiteral("home/Projects"));
    const QStringList victims { writeFile(documents + QStringLiteral("/contract.docx"), "the user's contract"),
        writeFile(documents + QStringLiteral("/notes/plan.txt"), "the user's plan"), writeFile(projects + QStringLiteral("/main.cpp"), "the user's code") };

    const std::pair<const char*, mode_t> sharedFolders[] = { { "sticky", 01777 }, { "not sticky", 0777 } };
    for (const auto& [kind, mode] : sharedFolders) {
        SCOPED_TRACE(kind);
        const QString shared = env.path(QStringLiteral("shared-%1").arg(mode, 0, 8));
        QDir().mkpath(shared);
        ::chmod(native(shared).constData(), mode);
        env.setVariable("TMPDIR", native(shared));
        QStringList planted;
        const auto plant = [&](const QString& target, const QString& at, bool otherOwner) {
            plantLink(target, at, otherOwner);
            planted << at;
        };
        plant(documents, shared + QStringLiteral("/zev-office-999999999-x"), false);
        plant(projects, shared + QStringLiteral("/zev-office-convert-x"), true);
        plant(documents, shared + QStringLiteral("/zev-office-profile-999999999-y"), true);
        // In the private folder only the user (or root) can plant anything; a link there is not followed either.
        const QString own = private_temp_dir();
        ASSERT_FALSE(own.isEmpty());
        if (mode == 0777) {
            EXPECT_FALSE(own.startsWith(shared + QLatin1Char('/'))) << "a folder in a plain shared folder was taken as private";
        }
        plant(projects, own + QStringLiteral("/zev-office-999999999-z"), false);
        const QString foreign = writeFile(own + QStringLiteral("/zev-office-999999998-Ab12/profile/x"), "another account's");
        ASSERT_EQ(::chown(native(QFileInfo(QFileInfo(foreign).absolutePath()).absolutePath()).constData(), otherAccount, otherAccount), 0);
        // LibreOffice's pipes share one folder with every other process of the user, a copy of this test in
        // another checkout's suite too: the ended runs here carry numbers made of this process's own, which no
        // live process has (they are above the largest process number).
        const auto endedRun = [](int run) {
            return QStringLiteral("zev-office-%1").arg(qint64(1'000'000'000) + run * qint64(10'000'000) + QCoreApplication::applicationPid());
        };
        const QString killedRun = own + QLatin1Char('/') + endedRun(7) + QStringLiteral("-0123456789abcdef0123456789abcdef");
        writeFile(killedRun + QStringLiteral("/profile/user/registrymodifications.xcu"), "<oor:items/>");
        plantLink(documents, killedRun + QStringLiteral("/read-1"), false);
        // In LibreOffice's pipe folder the killed run's socket goes; a link or another account's socket under the
        // name of an ended run's pipe stays.
        const QString killedPipe = libreOfficePipePath(endedRun(7) + QStringLiteral("-0123456789abcdef0123456789abcdef"));
        const QString foreignPipe = libreOfficePipePath(endedRun(6) + QStringLiteral("-1"));
        const QString linkedPipe = libreOfficePipePath(endedRun(5) + QStringLiteral("-2"));
        const auto removePlantedPipes = qScopeGuard([&] {
            for (const QString& path : { killedPipe, foreignPipe, linkedPipe })
                ::unlink(native(path).constData());
        });
        for (const QString& path : { killedPipe, foreignPipe }) {
            const int socket = bindUnixSocket(path, false);
            ASSERT_GE(socket, 0) << path.toStdString();
            ::close(socket);
        }
        ASSERT_EQ(::lchown(native(foreignPipe).constData(), otherAccount, otherAccount), 0);
        plant(victims.front(), linkedPipe, false);

        const auto platform = std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds);
        auto worker = COMWorker::create(platform);
        EXPECT_EQ(worker->submit([doc](COMWorker& w) { return wordTask(w, doc); }, kTaskSeconds), QStringLiteral("Brief an die Kanzlei"));
        EXPECT_EQ(worker->submit([xls](COMWorker& w) { return excelTask(w, xls); }, kTaskSeconds),
            QStringLiteral("工作表: Kosten\nPosten | Betrag\nPapier | 12\n"));
        EXPECT_EQ(worker->submit([ppt](COMWorker& w) { return powerPointTask(w, ppt); }, kTaskSeconds),
            QStringList { QStringLiteral("幻灯片 1:\nJahresrückblick\nUmsatz im Norden") });
        worker->requestStop();
        ASSERT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));

        for (const QString& victim : victims)
            EXPECT_TRUE(QFileInfo(victim).isFile()) << victim.toStdString() << " was deleted";
        for (const QString& link : planted)
            EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString() << " was removed";
        EXPECT_TRUE(QFileInfo::exists(foreign)) << "another account's folder was removed";
        EXPECT_FALSE(QFileInfo::exists(killedRun)) << "the killed run's folder stayed";
        EXPECT_FALSE(QFileInfo::exists(killedPipe)) << "the killed run's pipe stayed";
        EXPECT_TRUE(QFileInfo::exists(foreignPipe)) << "another account's socket was removed";
        EXPECT_EQ(runFolders().size(), 2) << runFolders().join(QLatin1Char(' ')).toStdString(); // the two planted ones
    }
}

TEST(LibreOfficeAutomationTest, WithoutLibreOfficeTheChainsGoOnWithoutIt)
{
    ScopedTestEnvironment env;
    QDir().mkpath(env.path(QStringLiteral("bin")));
    env.setVariable("PATH", env.path(QStringLiteral("bin")).toUtf8());
    env.setVariable("TMPDIR", env.root().toUtf8());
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
        worker->submit([path = env.path(QStringLiteral("a.doc"))](COMWorker& w) { return wordTask(w, path); }, kTaskSeconds);
        ADD_FAILURE() << "the task did not fail";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("FileNotFoundError"));
    }
    EXPECT_TRUE(runFolders().isEmpty());
}

// A LibreOffice that never gets ready must not hold the automation thread, nor leave any process of its group;
// nor must a one-off conversion that never ends.
TEST(LibreOfficeAutomationTest, ATaskPastItsLimitEndsTheWholeProcessGroup)
{
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    const QString pidFile = env.path(QStringLiteral("pids"));
    const QString program = writeFile(env.path(QStringLiteral("slow-office")),
        "#!/bin/sh\ncut -d' ' -f5 /proc/$$/stat > '" + pidFile.toUtf8() + "'\necho $$ >> '" + pidFile.toUtf8()
            + "'\nsleep 120 &\necho $! >> '" + pidFile.toUtf8() + "'\nwait\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The program never gets ready, so the limit runs out by construction; it is many times what the program
    // takes to note its processes, which the checks below read.
    constexpr double kLimitSeconds = 5;
    const auto platform = std::make_shared<LibreOfficeAutomation>(program, kLimitSeconds);
    auto worker = COMWorker::create(platform);
    const QString doc = writeFile(env.path(QStringLiteral("a.doc")), "old document");
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        { "task", [&] { worker->submit([doc](COMWorker& w) { return wordTask(w, doc); }, 100); } },
        // A one-off conversion that never ends is held to its deadline the same way.
        { "conversion", [&] { convertToTextWithLibreOffice(doc, LibreOfficeSession::Clock::now() + std::chrono::milliseconds(int(kLimitSeconds * 1000)), program); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pidFile);
        QElapsedTimer timer;
        timer.start();
        try {
            c.run();
            ADD_FAILURE() << "it did not time out";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), QStringLiteral("Timeout"));
        }
        EXPECT_LT(timer.elapsed(), 60000); // the task's own 100 s, or the program's 120 s, only with the fault

        QFile pids(pidFile);
        ASSERT_TRUE(pids.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = pids.readAll().trimmed().split('\n');
        ASSERT_EQ(lines.size(), 3); // its process group, the program and the helper it started
        const qint64 group = lines.takeFirst().toLongLong();
        for (const QByteArray& line : lines)
            EXPECT_TRUE(waitUntilGone(line.toLongLong())) << "process " << line.toStdString() << " still runs";
        EXPECT_NE(group, qint64(::getpgrp()));
        EXPECT_TRUE(groupMembers(group).isEmpty()) << "the companion still runs";
    }
    EXPECT_LE(runFolders().size(), 1) << "the conversion's folder stayed beside the task's";

    // The thread is free again: the next task runs.
    EXPECT_EQ(worker->submit([](COMWorker&) { return 7; }, kTaskSeconds), 7);
    worker->requestStop();
    EXPECT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
    EXPECT_TRUE(runFolders().isEmpty());
}

// When the companion ended in the middle of a read while LibreOffice still ran (LibreOffice closed the
// connection over a damaged file), each attempt waited 2 s for that LibreOffice before ending it, and the
// failure did not say which file it was reading. The group is ended at once and the user's file is named.
TEST(LibreOfficeAutomationTest, ACompanionThatEndsMidReadEndsTheGroupAtOnceAndTheFailureNamesTheFile)
{
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    LibreOfficeSessionOptions options;
    options.program = writeFile(env.path(QStringLiteral("bin/office")), "#!/bin/sh\ncase \"$*\" in *--terminate_after_init*) exit 0;; esac\nexec sleep 120\n");
    options.python = writeFile(env.path(QStringLiteral("bin/companion")),
        "#!/bin/sh\necho '{\"ok\": true, \"ready\": true}'\nread request\n"
        "echo '{\"ok\": false, \"kind\": \"Disposed\", \"message\": \"Binary URP bridge disposed during call\"}'\n");
    for (const QString& program : { options.program, options.python })
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString file = writeFile(env.path(QStringLiteral("季度 slides/review.ppt")), "slides");

    QList<qint64> offices;
    options.beforeRequest = [&](qint64 office) { offices << office; };
    // A LibreOffice asked to end may take this long: a wait for the stand-in, which never ends by itself, costs
    // a whole minute, far more than the two starts below on any machine.
    options.quitGrace = std::chrono::seconds(60);

    LibreOfficeSession session(options);
    QElapsedTimer timer;
    timer.start();
    try {
        session.read(QStringLiteral("powerpoint"), file, nlohmann::json::object(), LibreOfficeSession::Clock::now() + std::chrono::seconds(120));
        ADD_FAILURE() << "the read did not fail";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("OSError"));
        EXPECT_EQ(error.text().toStdString(), QString(QStringLiteral("LibreOffice ended while reading ") + file + QStringLiteral(" (its companion ended)")).toStdString());
    }
    // The first file of a start is tried once more with a new LibreOffice: two attempts, and no wait for either
    // LibreOffice to end (with one, two minutes).
    EXPECT_LT(timer.elapsed(), 60000);
    EXPECT_FALSE(session.running());
    ASSERT_EQ(offices.size(), 2);
    for (const qint64 office : offices)
        EXPECT_TRUE(office > 0 && processGone(office)) << "LibreOffice " << office << " still runs";

    logger().flush();
    const QString logged = appLog();
    EXPECT_EQ(logged.count(QStringLiteral("读取 ") + file + QStringLiteral(" 时进程结束 (its companion ended)")), 2) << logged.toStdString();
}

// The private copy's name is the user's, at most 255 bytes of UTF-8 cut on a code-point boundary before a plain
// suffix; where LibreOffice cannot open a file whose name is not ASCII, such a name gives way to "document".
TEST(LibreOfficeAutomationTest, ThePrivateCopyCarriesTheUsersFileNameWithinTheNameLimit)
{
    const QString han(100, QChar(0x5408)); // 300 bytes
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(70); // 280 bytes
    const QString umlauts(130, QChar(0xfc)); // 260 bytes
    struct Case {
        QString source;
        bool unicodeNames;
        QString copy;
    };
    const Case cases[] = {
        { QStringLiteral("/home/ana/Antrag 2024 合同.doc"), true, QStringLiteral("Antrag 2024 合同.doc") },
        { QStringLiteral("/home/ana/REPORT.DOC"), false, QStringLiteral("REPORT.DOC") },
        { QStringLiteral("/home/ana/") + han + QStringLiteral(".doc"), true, han.left(83) + QStringLiteral(".doc") },
        { QStringLiteral("/home/ana/") + emoji + QStringLiteral(".doc"), true, emoji.left(2 * 62) + QStringLiteral(".doc") },
        { QStringLiteral("/home/ana/") + umlauts, true, umlauts.left(127) },
        { QStringLiteral("/home/ana/Antrag 合同.doc"), false, QStringLiteral("document.doc") },
        { QStringLiteral("/home/ana/合同"), false, QStringLiteral("document") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QString copy = libreOfficeCopyName(c.source, c.unicodeNames);
        EXPECT_EQ(copy.toStdString(), c.copy.toStdString());
        EXPECT_LE(copy.toUtf8().size(), 255);
    }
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

namespace {

// A flat OpenDocument spreadsheet; each sheet is a name and rows of cells written as their table:table-cell
// elements. Dates use the style "date" (YYYY-MM-DD), times "time" (HH:MM:SS), booleans "boolean".
QString writeFlatSpreadsheet(const QString& path, const std::vector<std::pair<QByteArray, std::vector<QByteArray>>>& sheets)
{
    QByteArray tables;
    for (const auto& [name, rows] : sheets) {
        tables += "<table:table table:name=\"" + name + "\">";
        for (const QByteArray& cells : rows)
            tables += "<table:table-row>" + cells + "</table:table-row>";
        tables += "</table:table>";
    }
    const QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:automatic-styles>"
        "<number:date-style style:name=\"D\"><number:year number:style=\"long\"/><number:text>-</number:text>"
        "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/></number:date-style>"
        "<number:time-style style:name=\"T\"><number:hours number:style=\"long\"/><number:text>:</number:text>"
        "<number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds number:style=\"long\"/></number:time-style>"
        "<number:boolean-style style:name=\"B\"><number:boolean/></number:boolean-style>"
        "<style:style style:name=\"date\" style:family=\"table-cell\" style:data-style-name=\"D\"/>"
        "<style:style style:name=\"time\" style:family=\"table-cell\" style:data-style-name=\"T\"/>"
        "<style:style style:name=\"boolean\" style:family=\"table-cell\" style:data-style-name=\"B\"/>"
        "</office:automatic-styles><office:body><office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document>";
    return writeFile(path, document);
}

QByteArray textCell(const QByteArray& text)
{
    return "<table:table-cell office:value-type=\"string\"><text:p>" + text + "</text:p></table:table-cell>";
}

QByteArray numberCell(const QByteArray& value)
{
    return "<table:table-cell office:value-type=\"float\" office:value=\"" + value + "\"/>";
}

QByteArray dateCell(const QByteArray& isoDate)
{
    return "<table:table-cell table:style-name=\"date\" office:value-type=\"date\" office:date-value=\"" + isoDate + "\"/>";
}

// A formula in OpenFormula syntax ("[.B2]*[.C2]"), in the style given (empty: none).
QByteArray formulaCell(const QByteArray& formula, const QByteArray& style = {})
{
    return "<table:table-cell" + (style.isEmpty() ? QByteArray() : " table:style-name=\"" + style + "\"") + " table:formula=\"of:="
        + QString::fromUtf8(formula).toHtmlEscaped().toUtf8() + "\"/>";
}

QByteArray emptyCell()
{
    return "<table:table-cell/>";
}

// LibreOffice's own CSV export (cells as shown) of the first sheet of `workbook`: its rows of fields.
std::vector<QStringList> csvExportOf(const QString& workbook, const QString& folder)
{
    QFile file(convertWithLibreOffice(workbook, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), folder));
    std::vector<QStringList> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList fields = line.split(QLatin1Char(','));
        for (QString& field : fields)
            if (field.size() >= 2 && field.startsWith(QLatin1Char('"')) && field.endsWith(QLatin1Char('"')))
                field = field.mid(1, field.size() - 2);
        rows.push_back(fields);
    }
    return rows;
}

} // namespace

// Fault pinned: FreeXL gives no value for a formula cell, so every total, computed column, built text and
// computed date of an .xls reached the model blank; and the Excel task failed a whole sheet that held an
// error value. The workbook task (the readers' way for an .xls whose records they cannot read) gives each
// formula's last computed value as LibreOffice's own CSV export shows it, an error its error text; the
// readers give the same values from the workbook's records, with or without LibreOffice. The table layout
// bounds its padding either way.
TEST_F(LibreOfficeFiles, XlsFormulasGiveTheirComputedValuesAsLibreOfficeShowsThem)
{
    const std::vector<QByteArray> ledger {
        textCell("Item") + textCell("Price") + textCell("Qty") + textCell("Total") + textCell("Date") + textCell("Due") + textCell("Label")
            + textCell("Big") + textCell("Ratio") + textCell("Start"),
        textCell("Paper") + numberCell("2.5") + numberCell("4") + formulaCell("[.B2]*[.C2]") + dateCell("2023-03-05")
            + formulaCell("[.E2]+30", "date") + formulaCell("[.A2]&\" x\"&[.C2]") + formulaCell("[.D2]>5", "boolean")
            + formulaCell("[.B2]/0") + formulaCell("TIME(8;30;0)", "time"),
        textCell("Ink") + numberCell("12.25") + numberCell("2") + formulaCell("[.B3]*[.C3]") + dateCell("2023-12-31")
            + formulaCell("[.E3]+1", "date") + formulaCell("[.A3]&\" x\"&[.C3]") + formulaCell("[.D3]>50", "boolean")
            + formulaCell("[.B3]/[.C3]") + emptyCell(),
        textCell("Sum") + formulaCell("SUM([.B2:.B3])") + formulaCell("SUM([.C2:.C3])") + formulaCell("SUM([.D2:.D3])")
            + formulaCell("MAX([.E2:.E3])", "date") + emptyCell() + formulaCell("UPPER([.A4])") + formulaCell("OR([.H2];[.H3])", "boolean")
            + formulaCell("NA()"),
    };
    const std::vector<QByteArray> people { emptyCell(), emptyCell() + textCell("Name") + textCell("Born"),
        emptyCell() + textCell("Ana") + formulaCell("DATE(1990;1;2)", "date") };
    const QString fixtures = env.path(QStringLiteral("fixtures"));
    const QStringList xls = convertWithLibreOffice(
        { writeFlatSpreadsheet(env.path(QStringLiteral("ledger.fods")), { { "Ledger", ledger }, { "People", people } }),
            writeWorkbookPackage(env.path(QStringLiteral("noted.xlsx")), { { QStringLiteral("回款"), notedTableRows() } }) },
        QStringLiteral("xls"), fixtures);
    ASSERT_EQ(xls.size(), 2) << "LibreOffice (installed by scripts/setup.sh) did not write the .xls files";
    const std::vector<QStringList> shown = csvExportOf(xls[0], env.path(QStringLiteral("csv")));
    ASSERT_EQ(shown.size(), 4u) << "LibreOffice did not export the CSV";
    EXPECT_EQ(shown[1].join(QLatin1Char(',')).toStdString(), "Paper,2.5,4,10,2023-03-05,2023-04-04,Paper x4,TRUE,#DIV/0!,08:30:00");

    auto worker = COMWorker::create(std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds));
    const ReaderServices services = readerServicesOn(worker);
    const Workbook workbook = services.runWorkbookTask(xls[0], kTaskSeconds);
    ASSERT_EQ(workbook.sheets.size(), 2u);
    const Sheet& sheet = workbook.sheets[0];
    ASSERT_EQ(sheet.rows.size(), shown.size());
    for (size_t r = 0; r < shown.size(); ++r) {
        QStringList cells;
        for (int c = 0; c < std::max(sheet.columnCount, int(shown[r].size())); ++c)
            cells << (c < int(sheet.rows[r].cells.size()) ? sheet.rows[r].cells[size_t(c)].text : QString());
        EXPECT_EQ(cells.join(QLatin1Char(',')).toStdString(), shown[r].join(QLatin1Char(',')).toStdString()) << "row " << r + 1;
    }
    EXPECT_EQ(sheet.rows[3].cells[8].kind, SheetCell::Kind::Error);
    // The second sheet's block starts at B2 and keeps its place, as FreeXL gives it.
    const Sheet& placed = workbook.sheets[1];
    ASSERT_FALSE(placed.rows.empty());
    EXPECT_EQ(placed.rows[0].number, 2);
    ASSERT_EQ(placed.rows[0].cells.size(), 3u);
    EXPECT_EQ(placed.rows[0].cells[0].kind, SheetCell::Kind::Empty);
    EXPECT_EQ(placed.rows[1].cells[2].text, QStringLiteral("1990-01-02"));

    // The readers give those values in their layouts, and the Excel task no longer drops the sheet.
    const ReaderResult read = extract_xls_content(xls[0], 5000, true, {}, services);
    EXPECT_EQ(read.method, reader_labels::kTableReader);
    for (const char* value : { "34.5", "2023-04-04", "Paper x4", "#DIV/0!", "#N/A", "SUM", "08:30:00", "1990-01-02" })
        EXPECT_TRUE(read.text.contains(QLatin1String(value))) << value << " missing from:\n" << read.text.toStdString();
    const QString excel = services.runExcelTask(xls[0], kTaskSeconds);
    EXPECT_TRUE(excel.startsWith(QStringLiteral("工作表: Ledger\nItem | Price"))) << excel.toStdString();
    for (const QStringList& fields : shown)
        EXPECT_TRUE(excel.contains(fields.join(QStringLiteral(" | ")) + QLatin1Char('\n'))) << excel.toStdString();

    // Where LibreOffice is missing the records give the same text.
    ReaderServices without = services;
    without.automationAvailable = [] { return false; };
    const ReaderResult local = extract_xls_content(xls[0], 5000, true, {}, without);
    EXPECT_EQ(local.method, reader_labels::kTableReader);
    EXPECT_EQ(local.text, read.text);

    // A long note above a 40-row table, read either way.
    for (const ReaderServices* way : std::initializer_list<const ReaderServices*> { &services, &without }) {
        SCOPED_TRACE(way == &services ? "LibreOffice installed" : "LibreOffice missing");
        const ReaderResult noted = extract_xls_content(xls[1], 5000, true, {}, *way);
        EXPECT_EQ(noted.method, reader_labels::kTableReader);
        const NotedTableLayout layout = notedTableLayout(noted.text);
        EXPECT_GE(layout.rowsWithin, 30);
        EXPECT_LE(layout.spaceShare, 0.4);
    }
    worker->requestStop();
    EXPECT_TRUE(worker->waitUntilStopped(std::chrono::milliseconds(kEventWaitMs)));
}

} // namespace zev::test
