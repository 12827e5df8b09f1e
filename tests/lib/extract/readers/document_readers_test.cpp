#include "extract/readers/document_readers.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "extract/readers/ooxml/xlsx_workbook.h"
#include "extract/readers/raw_text_scan.h"
#include "extract/readers/spreadsheet.h"
#include "extract/readers/xls/xls_workbook.h"

#include "common/current_stop.h"
#include "common/error.h"
#include "foundation/logger.h"

#include "support/compound_file_fixture.h"
#include "support/encoded_text.h"
#include "support/legacy_office_fixture.h"
#include "support/office_fixture.h"
#include "support/random_bytes.h"
#include "support/scoped_environment.h"
#include "support/xls_fixture.h"
#include "support/zip_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>
#include <xlsxwriter.h>


namespace zev::test {

namespace {

class CountingFileExtract final : public FileExtractService {
public:
    explicit CountingFileExtract(QString answer = {}) : m_answer(std::move(answer)) {}
    QString recognize_image_with_moonshot(const QString&, const QString& key, int) override
    {
        keys << key;
        return m_answer;
    }
    QStringList keys;

private:
    QString m_answer;
};

ReaderServices servicesWith(std::shared_ptr<FileExtractService> fileExtract)
{
    ReaderServices services = ReaderServices::withFileExtract(std::move(fileExtract));
    services.automationAvailable = [] { return false; };
    return services;
}


// Binary noise between text runs, as in a legacy Office file.
const QByteArray kNoise = QByteArray::fromHex("00ff01fe0203d0cf11e0a1b11ae10000");

const QString kLongText = QStringLiteral("A long passage that an online file-extract service would have returned.");

// A .doc and a .ppt named `stem` whose bytes hold text runs between binary noise: were they scanned, their
// runs would be the result.
std::pair<QString, QString> writeScannableLegacyFiles(const ScopedTestEnvironment& env, const QString& stem)
{
    QByteArray bytes;
    QByteArray slides;
    for (const char* run : { "Quarterly budget review", "Travel expenses summary", "Approved by the board", "Closing remarks and questions from staff" }) {
        bytes += kNoise + run;
        slides += kNoise + encodeText(QString::fromLatin1(run), "UTF-16LE");
    }
    return { writeFile(env.path(stem + QStringLiteral(".doc")), bytes), writeFile(env.path(stem + QStringLiteral(".ppt")), slides) };
}

QString appLogText()
{
    logger().flush();
    QFile log(logger().appLogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString dataFile(const char* name)
{
    return QStringLiteral(ZEV_TEST_DATA_DIR "/extract/") + QString::fromLatin1(name);
}

} // namespace

TEST(DocumentReadersTest, DocxReadsParagraphsThenTableRows)
{
    ScopedTestEnvironment env;
    const QString path = writeDocx(env.path(QStringLiteral("a.docx")),
        paragraph("  Project plan  ") + paragraph("   ") + paragraph("Second paragraph")
            + "<w:tbl><w:tr><w:tc>" + paragraph("Name") + "</w:tc><w:tc>" + paragraph(" ") + "</w:tc><w:tc>" + paragraph("Owner")
            + "</w:tc></w:tr><w:tr><w:tc>" + paragraph("") + "</w:tc></w:tr><w:tr><w:tc>" + paragraph("Budget")
            + "</w:tc><w:tc>" + paragraph("Finance") + "</w:tc></w:tr></w:tbl>");
    const ReaderResult result = extract_docx_content(path);
    EXPECT_EQ(result.text, QStringLiteral("Project plan\nSecond paragraph\nName | Owner\nBudget | Finance"));
    EXPECT_EQ(result.method, reader_labels::kDocxReader);
}

// Fault pinned: paragraphs inside body-level content controls (a cover page's title and subtitle, a form's
// fields) and tables nested in a cell were skipped, so a cover-page document gave well under half of its
// words. They are read in their place, as LibreOffice's text export gives them; the control's own properties
// (its name, its kind) are no text.
TEST(DocumentReadersTest, DocxReadsContentControlsAndNestedTablesInTheirPlace)
{
    ScopedTestEnvironment env;
    const QByteArray coverPage = "<w:docPartObj><w:docPartGallery w:val=\"Cover Pages\"/><w:docPartUnique/></w:docPartObj>";
    struct Case {
        const char* name;
        QByteArray body;
        QString text;
    };
    const Case cases[] = {
        { "a cover page before the body",
            wordControl(paragraph("Northwind Traders") + wordControl(paragraph("Annual Report")) + wordControl(paragraph("The northern district")), coverPage)
                + paragraph("Introduction"),
            QStringLiteral("Northwind Traders\nAnnual Report\nThe northern district\nIntroduction") },
        { "a control between paragraphs", paragraph("Before") + wordControl(paragraph("Jonathan Peabody")) + paragraph("After"),
            QStringLiteral("Before\nJonathan Peabody\nAfter") },
        { "a control inside a line", "<w:p>" + wordRun("Department: ") + wordControl(wordRun("Facilities")) + "</w:p>",
            QStringLiteral("Department: Facilities") },
        { "a table inside a control", wordControl(wordTable(wordRow(wordCell(paragraph("Author")) + wordCell(paragraph("M. Okonkwo"))))) + paragraph("Body"),
            QStringLiteral("Body\nAuthor | M. Okonkwo") },
        { "controls in a cell and around a row",
            wordTable(wordRow(wordCell(paragraph("Budget code")) + wordCell(wordControl(paragraph("FM-117"))))
                + wordControl(wordRow(wordCell(paragraph("Item")) + wordCell(paragraph("burner"))), "<w15:repeatingSection xmlns:w15=\"urn:w15\"/>")
                + wordRow(wordControl(wordCell(paragraph("Total"))) + wordCell(paragraph("3")))),
            QStringLiteral("Budget code | FM-117\nItem | burner\nTotal | 3") },
        { "tables nested in cells",
            wordTable(wordRow(wordCell(paragraph("Station")) + wordCell(paragraph("Parts")))
                + wordRow(wordCell(paragraph("North gate"))
                    + wordCell(paragraph("Spare parts:") + wordTable(wordRow(wordCell(paragraph("seals")) + wordCell(paragraph("24"))) + wordRow(wordCell(paragraph("impellers")) + wordCell(paragraph("3"))))
                        + paragraph("")))
                + wordRow(wordCell(wordTable(wordRow(wordCell(wordTable(wordRow(wordCell(paragraph("deepest")))))))) + wordCell(paragraph("checked")))),
            QStringLiteral("Station | Parts\nNorth gate | Spare parts:\nseals | 24\nimpellers | 3\ndeepest | checked") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaderResult result = extract_docx_content(writeDocx(env.path(QStringLiteral("case.docx")), c.body));
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.method, reader_labels::kDocxReader);
    }
}

TEST(DocumentReadersTest, DocxStopsCollectingAtTheLimit)
{
    ScopedTestEnvironment env;
    const QString path = writeDocx(env.path(QStringLiteral("a.docx")),
        paragraph("aaaaaaaaaa") + paragraph("bbbbbbbbbb") + paragraph("cccccccccc")
            + "<w:tbl><w:tr><w:tc>" + paragraph("table") + "</w:tc></w:tr></w:tbl>");
    // The untrimmed lengths reach 20 after two paragraphs: neither the third nor the table is read.
    EXPECT_EQ(extract_docx_content(path, 20).text, QStringLiteral("aaaaaaaaaa\nbbbbbbbbb"));
    EXPECT_EQ(extract_docx_content(path, 35).text, QStringLiteral("aaaaaaaaaa\nbbbbbbbbbb\ncccccccccc\nta"));
}

TEST(DocumentReadersTest, DocxFallsBackToTheConverterAndThenToNothing)
{
    ScopedTestEnvironment env;
    // Text that lives only in a page header is no text of the body; the converter finds it.
    const QString headerOnly = writeZip(env.path(QStringLiteral("header.docx")),
        { { QStringLiteral("word/document.xml"), QByteArray("<w:document xmlns:w=\"") + kWordNamespace + "\"><w:body><w:p/></w:body></w:document>" },
            { QStringLiteral("word/header1.xml"), QByteArray("<w:hdr xmlns:w=\"") + kWordNamespace + "\">" + paragraph("Text in a header") + "</w:hdr>" } });
    const ReaderResult converted = extract_docx_content(headerOnly);
    EXPECT_EQ(converted.text, QStringLiteral("Text in a header"));
    EXPECT_EQ(converted.method, reader_labels::kDocxConverter);

    const QString notZip = writeFile(env.path(QStringLiteral("broken.docx")), "PK\x03\x04 but no archive");
    const ReaderResult nothing = extract_docx_content(notZip);
    EXPECT_TRUE(nothing.text.isEmpty());
    EXPECT_EQ(nothing.method, QStringLiteral("未能提取内容"));

    // A document cut off part-way still gives what came before the damage.
    const ZipMembers cutOff { { QStringLiteral("word/document.xml"),
        QByteArray("<w:document xmlns:w=\"") + kWordNamespace + "\"><w:body>" + paragraph("Intact first paragraph") + "<w:p><w:r><w:t>lo" } };
    const ReaderResult partial = extract_docx_content(writeZip(env.path(QStringLiteral("cut.docx")), cutOff));
    EXPECT_TRUE(partial.text.startsWith(QStringLiteral("Intact first paragraph")));
}

TEST(DocumentReadersTest, DocChainPrefersLocalStepsAndUploadsOnlyOnline)
{
    ScopedTestEnvironment env;
    const QString docxInside = writeDocx(env.path(QStringLiteral("renamed.doc")), paragraph("Really a word-processing package, only named with the older extension"));
    QByteArray utf8Bytes;
    for (const char* run : { "Quarterly budget review", "Travel expenses summary", "Approved by the board", "Next steps for spring" })
        utf8Bytes += kNoise + run;
    const QString utf8Doc = writeFile(env.path(QStringLiteral("runs.doc")), utf8Bytes);
    const QString noRuns = writeFile(env.path(QStringLiteral("empty.doc")), kNoise.repeated(20));

    struct Row {
        QString path;
        bool isLocal;
        QString key;
        QString expectedMethod; // kNothingRead: no step read it, the error says so
        bool uploads;
    };
    const Row rows[] = {
        { docxInside, false, QStringLiteral("k"), reader_labels::kDocxConverter, false },
        { utf8Doc, false, QStringLiteral("k"), QStringLiteral("文本提取(utf-8)"), false },
        { noRuns, true, QStringLiteral("k"), reader_labels::kNothingRead, false },
        { noRuns, false, QStringLiteral("k"), QStringLiteral("Moonshot API"), true },
        { noRuns, false, QString(), reader_labels::kNothingRead, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString(row.path + QStringLiteral(" local=") + QString::number(row.isLocal)).toStdString());
        auto fileExtract = std::make_shared<CountingFileExtract>(kLongText);
        const ReaderResult result = extract_doc_content(row.path, 5000, row.isLocal, row.key, servicesWith(fileExtract));
        EXPECT_EQ(result.method, row.expectedMethod);
        EXPECT_EQ(fileExtract->keys.size(), row.uploads ? 1 : 0);
        if (row.expectedMethod != reader_labels::kNothingRead) {
            EXPECT_GT(result.text.trimmed().size(), 50);
            EXPECT_FALSE(result.unreadable.has_value());
            continue;
        }
        EXPECT_TRUE(result.text.isEmpty()) << result.text.toStdString();
        ASSERT_TRUE(result.unreadable.has_value());
        EXPECT_EQ(result.unreadable->describe(), QStringLiteral("ValueError: no reader could read the .doc file"));
    }
}

// Faults pinned: a .doc or .ppt that the office application found password-protected went on to the raw byte
// scan, and the noise of its encrypted bytes reached the model as the file's text; later it went on to the
// upload, the local placeholder or the advice text, which then passed for its content with no error. It now
// ends with a PermissionError naming the protection in every mode, and the log names it as protected; another
// failure of the application still scans.
TEST(DocumentReadersTest, AFileTheOfficeApplicationFindsProtectedEndsWithAnErrorAndIsNeverScanned)
{
    ScopedTestEnvironment env;
    const auto [doc, ppt] = writeScannableLegacyFiles(env, QStringLiteral("locked"));
    ASSERT_FALSE(scanRawText(doc, RawScanVariant::WordDocument).empty());
    ASSERT_FALSE(scanRawText(ppt, RawScanVariant::Presentation).empty());

    struct Row {
        QString path;
        bool isProtected;
        bool isLocal;
        QString key;
        QString method;
    };
    const Row rows[] = {
        { doc, true, true, QStringLiteral("k"), reader_labels::kNothingRead },
        { doc, true, false, QStringLiteral("k"), reader_labels::kNothingRead },
        { doc, true, false, QString(), reader_labels::kNothingRead },
        { doc, false, true, QString(), QStringLiteral("文本提取(utf-8)") },
        { ppt, true, true, QStringLiteral("k"), reader_labels::kNothingRead },
        { ppt, true, false, QStringLiteral("k"), reader_labels::kNothingRead },
        { ppt, true, false, QString(), reader_labels::kNothingRead },
        { ppt, false, true, QString(), QStringLiteral("文本提取(utf-16le)") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 protected=%2 local=%3 key=%4").arg(row.path).arg(row.isProtected).arg(row.isLocal).arg(row.key).toStdString());
        auto fileExtract = std::make_shared<CountingFileExtract>(kLongText);
        ReaderServices services = servicesWith(fileExtract);
        services.automationAvailable = [] { return true; };
        const bool isProtected = row.isProtected;
        auto fail = [isProtected]() {
            if (isProtected)
                throw PasswordProtectedError(QStringLiteral("the document is password-protected"));
            throw zev::Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice cannot open the file"));
        };
        services.runWordTask = [fail](const QString&, double) -> QString { fail(); return {}; };
        services.runPowerPointTask = [fail](const QString&, double) -> QStringList { fail(); return {}; };
        const ReaderResult result = row.path == doc ? extract_doc_content(row.path, 5000, row.isLocal, row.key, services)
                                                    : extract_ppt_content(row.path, 5000, {}, row.isLocal, row.key, services);
        EXPECT_EQ(result.method, row.method);
        EXPECT_TRUE(fileExtract->keys.isEmpty());
        EXPECT_EQ(result.unreadable.has_value(), row.isProtected);
        if (row.isProtected) {
            EXPECT_TRUE(result.text.isEmpty()) << result.text.toStdString();
            ASSERT_TRUE(result.unreadable.has_value());
            EXPECT_EQ(result.unreadable->describe(),
                row.path == doc ? QStringLiteral("PermissionError: the .doc document is password-protected")
                                : QStringLiteral("PermissionError: the .ppt presentation is password-protected"));
        }
    }

    QFile log(logger().appLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    for (const char* name : { "locked.doc", "locked.ppt" })
        EXPECT_TRUE(lines.contains(QStringLiteral("文件受密码保护，内容已加密，无法读取: ") + QString::fromLatin1(name))) << name;
}

// Fault pinned: a .doc or .ppt saved with a password to open it ended with the advice text as its content (a
// PowerPoint-encrypted .ppt even without being seen as protected: LibreOffice reports a load error for it), so
// classification and renaming read an installation guide. What the file's own records say decides, without the
// office application: the Word FIB's fEncrypted flag; PowerPoint's encrypted-document token, the encryption
// session its current edit names (also through an earlier edit's persist directory), or its EncryptedSummary
// stream; an encrypted Office Open XML package under the older name. Such a file ends with the PermissionError
// in every mode, uploads nothing and starts nothing; files whose records say otherwise go through every step.
TEST(DocumentReadersTest, ALegacyFileWhoseRecordsSayItIsEncryptedEndsWithAnErrorWithoutTheOfficeApplication)
{
    ScopedTestEnvironment env;
    using Session = PresentationRecords::Session;
    struct Row {
        const char* name;
        QString path;
        bool isProtected;
    };
    auto doc = [&](const char* name, std::uint16_t ident, std::uint16_t flags) {
        return writeWordDocumentRecords(env.path(QString::fromLatin1(name) + QStringLiteral(".doc")), ident, flags);
    };
    auto ppt = [&](const char* name, PresentationRecords records) {
        return writePresentationRecords(env.path(QString::fromLatin1(name) + QStringLiteral(".ppt")), records);
    };
    const Row rows[] = {
        { "Word 97 encrypted", doc("word97-encrypted", kWord97Ident, kFibEncrypted | kFibWhichTableStream), true },
        { "Word 95 obfuscated", doc("word95-obfuscated", kWord6Ident, kFibEncrypted | kFibObfuscated), true },
        { "Word 97 plain", doc("word97-plain", kWord97Ident, kFibWhichTableStream), false },
        { "the flag in no Word record", doc("no-word", 0x1234, kFibEncrypted), false },
        { "a protected .docx named .doc", writePasswordEncryptedPackage(env.path(QStringLiteral("package.doc"))), true },
        { "as PowerPoint encrypts", ppt("powerpoint", { kEncryptedDocumentToken, Session::InCurrentEdit, true }), true },
        { "the token alone", ppt("token", { kEncryptedDocumentToken, Session::None, false }), true },
        { "the session of the current edit", ppt("session", { kPlainDocumentToken, Session::InCurrentEdit, false }), true },
        { "the session of an earlier edit", ppt("earlier", { kPlainDocumentToken, Session::InEarlierEdit, false }), true },
        { "the encrypted summary alone", ppt("summary", { kPlainDocumentToken, Session::None, true }), true },
        { "a plain presentation", ppt("plain", { kPlainDocumentToken, Session::None, false }), false },
        { "a session id of the document", ppt("not-session", { kPlainDocumentToken, Session::NotASession, false }), false },
        { "an edit chain that loops", ppt("loop", { kPlainDocumentToken, Session::ChainLoops, false }), false },
        { "a protected .pptx named .ppt", writePasswordEncryptedPackage(env.path(QStringLiteral("package.ppt"))), true },
    };
    for (const Row& row : rows) {
        ASSERT_FALSE(row.path.isEmpty()) << row.name;
        const bool isDoc = row.path.endsWith(QLatin1String(".doc"));
        for (bool isLocal : { true, false }) {
            SCOPED_TRACE(std::string(row.name) + (isLocal ? " (local)" : " (online)"));
            auto fileExtract = std::make_shared<CountingFileExtract>(kLongText);
            ReaderServices services = servicesWith(fileExtract);
            int officeAsked = 0;
            services.automationAvailable = [&] { return ++officeAsked > 0; };
            auto fail = [] { throw zev::Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice cannot open the file")); };
            services.runWordTask = [fail](const QString&, double) -> QString { fail(); return {}; };
            services.runPowerPointTask = [fail](const QString&, double) -> QStringList { fail(); return {}; };
            const ReaderResult result = isDoc ? extract_doc_content(row.path, 5000, isLocal, QStringLiteral("k"), services)
                                              : extract_ppt_content(row.path, 5000, {}, isLocal, QStringLiteral("k"), services);
            if (!row.isProtected) {
                EXPECT_FALSE(result.unreadable.has_value()) << result.unreadable->describe().toStdString();
                EXPECT_EQ(officeAsked, 1);
                EXPECT_EQ(result.method, isDoc ? QStringLiteral("文本提取(utf-8)") : QStringLiteral("文本提取(utf-16le)"));
                continue;
            }
            ASSERT_TRUE(result.unreadable.has_value()) << result.method.toStdString() << ": " << result.text.toStdString();
            EXPECT_EQ(result.unreadable->describe(), isDoc ? QStringLiteral("PermissionError: the .doc document is password-protected")
                                                           : QStringLiteral("PermissionError: the .ppt presentation is password-protected"));
            EXPECT_EQ(result.method, reader_labels::kNothingRead);
            EXPECT_TRUE(result.text.isEmpty()) << result.text.toStdString();
            EXPECT_EQ(officeAsked, 0);
            EXPECT_TRUE(fileExtract->keys.isEmpty());
        }
    }
    QFile log(logger().appLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    for (const char* name : { "word97-encrypted.doc", "powerpoint.ppt", "package.ppt" })
        EXPECT_TRUE(lines.contains(QStringLiteral("文件受密码保护，内容已加密，无法读取: ") + QString::fromLatin1(name))) << name;
    EXPECT_FALSE(lines.contains(QStringLiteral("无法读取: plain.ppt")));
}

// Pins the fault where a legacy file whose office read ran out of time (LibreOffice hung on it) was scanned for
// text instead, so binary noise came back as the file's content, a success: the reader gives no text and a
// time-out, whether the read's own limit ran out or its caller gave up on it, and uploads nothing.
TEST(DocumentReadersTest, AnOfficeReadThatRanOutOfTimeIsATimeOutAndNeverAScan)
{
    ScopedTestEnvironment env;
    const auto [doc, ppt] = writeScannableLegacyFiles(env, QStringLiteral("hung"));
    ASSERT_FALSE(scanRawText(doc, RawScanVariant::WordDocument).empty());
    ASSERT_FALSE(scanRawText(ppt, RawScanVariant::Presentation).empty());

    const zev::Error outOfTime(QStringLiteral("Timeout"), QStringLiteral("COM 任务超时 (120s)"));
    const zev::Error givenUp = stoppedForCaller(QStringLiteral("Office 自动化任务"));
    for (const zev::Error& failure : { outOfTime, givenUp }) {
        for (const QString& path : { doc, ppt }) {
            SCOPED_TRACE(QString(path + QLatin1Char(' ') + failure.text()).toStdString());
            auto fileExtract = std::make_shared<CountingFileExtract>(kLongText);
            ReaderServices services = servicesWith(fileExtract);
            services.automationAvailable = [] { return true; };
            services.runWordTask = [failure](const QString&, double) -> QString { throw failure; };
            services.runPowerPointTask = [failure](const QString&, double) -> QStringList { throw failure; };
            const ReaderResult result = path == doc ? extract_doc_content(path, 5000, false, QStringLiteral("k"), services)
                                                    : extract_ppt_content(path, 5000, {}, false, QStringLiteral("k"), services);
            EXPECT_TRUE(result.text.isEmpty()) << result.method.toStdString() << ": " << result.text.toStdString();
            ASSERT_TRUE(result.unreadable.has_value());
            EXPECT_EQ(result.unreadable->kind(), QStringLiteral("Timeout"));
            EXPECT_TRUE(result.unreadable->text().endsWith(failure.text())) << result.unreadable->text().toStdString();
            EXPECT_TRUE(fileExtract->keys.isEmpty());
        }
    }
}

TEST(DocumentReadersTest, RawScansFindGbkAndUtf16Runs)
{
    ScopedTestEnvironment env;
    // GBK: no UTF-8 runs survive, so the second encoding of the .doc order matches.
    QByteArray gbk;
    for (const QString& run : { QStringLiteral("年度财务报告摘要说明与附录"), QStringLiteral("市场部门季度工作计划安排"),
             QStringLiteral("人力资源招聘流程规范细则"), QStringLiteral("项目验收标准与时间表格") })
        gbk += kNoise + encodeText(run, "GBK");
    const ReaderResult doc = extract_doc_content(writeFile(env.path(QStringLiteral("gbk.doc")), gbk), 5000, true, {}, servicesWith(nullptr));
    EXPECT_EQ(doc.method, QStringLiteral("文本提取(gbk)"));
    EXPECT_EQ(doc.text, QStringLiteral("年度财务报告摘要说明与附录 市场部门季度工作计划安排 人力资源招聘流程规范细则 项目验收标准与时间表格"));

    // UTF-16LE in a .ppt: runs of 20 characters or fewer are dropped, white space collapses, blank lines join.
    QByteArray utf16;
    for (const QString& run : { QStringLiteral("Slide one   shows the sales results of the year"), QStringLiteral("Short run of text ok"),
             QStringLiteral("第二页：市场分析与竞争对手的详细比较（含图表）"), QStringLiteral("Third slide covers the hiring plan"),
             QStringLiteral("Closing remarks and questions from staff") })
        utf16 += kNoise + encodeText(run, "UTF-16LE");
    const ReaderResult ppt = extract_ppt_content(writeFile(env.path(QStringLiteral("deck.ppt")), utf16), 5000, {}, true, {}, servicesWith(nullptr));
    EXPECT_EQ(ppt.method, QStringLiteral("文本提取(utf-16le)"));
    EXPECT_EQ(ppt.text,
        QStringLiteral("Slide one shows the sales results of the year\n\n第二页：市场分析与竞争对手的详细比较（含图表）\n\n"
                       "Third slide covers the hiring plan\n\nClosing remarks and questions from staff"));
}

// Faults pinned: UTF-16 text at odd offsets came back byte-shifted (every code point U+xx00) and was taken
// as CJK text; a UTF-8 reading that dropped every cp1252 "é" won over latin1; a hyphen ended a run.
TEST(DocumentReadersTest, RawScansReadEveryAlignmentAndPreferReadingsThatDropNothing)
{
    ScopedTestEnvironment env;
    const QStringList slides { QStringLiteral("Slide one shows the yearly sales results"),
        QStringLiteral("第二页：市场分析与竞争对手的详细比较（含图表）"), QStringLiteral("Third slide covers the e-mail hiring plan"),
        QStringLiteral("Closing remarks and questions from staff") };
    // Each run starts one byte further on than the last, so they lie at odd and even offsets in turn.
    QByteArray shifted;
    for (const QString& slide : slides)
        shifted += kNoise + "\x01" + encodeText(slide, "UTF-16LE");

    QByteArray cp1252;
    for (const char* run : { "R\xe9sum\xe9 des activit\xe9s", "Caf\xe9 et th\xe9 pour tous", "Ann\xe9" "e derni\xe8re en \xe9t\xe9",
             "Pr\xe9sentation du re-d\xe9marrage", "Les \xe9quipes ont pr\xe9par\xe9 le s\xe9minaire de printemps" })
        cp1252 += kNoise + run;

    struct Case {
        const char* name;
        QByteArray bytes;
        bool presentation;
        QString method;
        QString text;
    };
    const Case cases[] = {
        { "utf-16 at both alignments", shifted, true, QStringLiteral("文本提取(utf-16le)"), slides.join(QStringLiteral("\n\n")) },
        { "cp1252 letters", cp1252, false, QStringLiteral("文本提取(latin1)"),
            QStringLiteral("Résumé des activités Café et thé pour tous Année dernière en été Présentation du re-démarrage "
                           "Les équipes ont préparé le séminaire de printemps") },
        // 8-bit text read as UTF-16 pairs its letters into "ideographs": the .ppt order's first encoding has no text.
        { "cp1252 slides", cp1252, true, QStringLiteral("文本提取(latin1)"),
            QStringLiteral("Café et thé pour tous\n\nAnnée dernière en été\n\nPrésentation du re-démarrage\n\n"
                           "Les équipes ont préparé le séminaire de printemps") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(env.path(QString::fromLatin1(c.name) + (c.presentation ? ".ppt" : ".doc")), c.bytes);
        const ReaderResult result = c.presentation ? extract_ppt_content(path, 5000, {}, true, {}, servicesWith(nullptr))
                                                   : extract_doc_content(path, 5000, true, {}, servicesWith(nullptr));
        EXPECT_EQ(result.method, c.method);
        EXPECT_EQ(result.text, c.text) << result.text.toStdString();
    }
}


namespace {

// The readers' services as LibreOffice answers for a file of no format it knows: Word and PowerPoint get it
// through the plain-text import, which the automation layer refuses for bytes that are no text; Excel finds it
// is no workbook.
ReaderServices servicesOfAnOfficeThatReadsNothing(std::shared_ptr<FileExtractService> fileExtract, int* officeRuns)
{
    ReaderServices services = servicesWith(std::move(fileExtract));
    services.automationAvailable = [] { return true; };
    auto notOfItsKind = [officeRuns] {
        ++*officeRuns;
        return zev::Error(QStringLiteral("OSError"), QStringLiteral("the file is not a document of this kind"));
    };
    services.runWordTask = [officeRuns](const QString&, double) -> QString {
        ++*officeRuns;
        throw NoDocumentFormatError(QStringLiteral("LibreOffice knows no document format of the file, and its bytes are no plain text"));
    };
    services.runExcelTask = [notOfItsKind](const QString&, double) -> QString { throw notOfItsKind(); };
    services.runWorkbookTask = [notOfItsKind](const QString&, double) -> Workbook { throw notOfItsKind(); };
    services.runPowerPointTask = [officeRuns](const QString&, double) -> QStringList {
        ++*officeRuns;
        throw NoDocumentFormatError(QStringLiteral("LibreOffice knows no document format of the file, and its bytes are no plain text"));
    };
    return services;
}

} // namespace

// Pins the fault where an Office file that no reader could read (20,000 random bytes under each legacy and Open
// XML name, a compound file whose header the format forbids named .xls) gave its reader's advice, or in local
// mode a placeholder, as its content with no error, so the model classified and named the file by installation
// advice; a random .doc gave LibreOffice's plain-text import of its bytes, CJK noise. Each ends with an error
// that says no reader could read it, as a protected file ends with its PermissionError, local or online; the
// advice goes to the log, once a file; a .doc or .ppt LibreOffice finds of no format is not scanned.
TEST(DocumentReadersTest, AnOfficeFileNoReaderCanReadEndsWithAnErrorAndTheAdviceGoesToTheLog)
{
    ScopedTestEnvironment env;
    QFile compound(writeCompoundFile(env.path(QStringLiteral("header.cfb")), QStringLiteral("Workbook"), QByteArray(5000, 'w')));
    ASSERT_TRUE(compound.open(QIODevice::ReadOnly));
    QByteArray forbiddenHeader = compound.readAll();
    ASSERT_GT(forbiddenHeader.size(), 0x20);
    forbiddenHeader[0x20] = 0; // mini sectors of one byte: no version of the format allows them
    struct Row {
        const char* name;
        QByteArray bytes;
        QString advice; // the first line of the reader's advice
    };
    const Row rows[] = {
        { "random.doc", randomBytes(20000, 1), QStringLiteral("DOC文件处理建议:") },
        { "random.xls", randomBytes(20000, 2), QStringLiteral("XLS文件处理建议:") },
        { "random.ppt", randomBytes(20000, 3), QStringLiteral("【PPT 文件识别失败】") },
        { "random.xlsx", randomBytes(20000, 4), QStringLiteral("XLSX文件处理建议:") },
        { "random.pptx", randomBytes(20000, 5), QStringLiteral("PPTX文件处理建议:") },
        { "forbidden-header.xls", forbiddenHeader, QStringLiteral("XLS文件处理建议:") },
    };
    for (const Row& row : rows) {
        const QString path = writeFile(env.path(QString::fromLatin1(row.name)), row.bytes);
        const QString extension = QFileInfo(path).suffix();
        for (const bool isLocal : { true, false }) {
            SCOPED_TRACE(std::string(row.name) + (isLocal ? " (local)" : " (online)"));
            const qsizetype advisedBefore = appLogText().count(row.advice);
            auto fileExtract = std::make_shared<CountingFileExtract>();
            int officeRuns = 0;
            const ReaderServices services = servicesOfAnOfficeThatReadsNothing(fileExtract, &officeRuns);
            const ReaderResult result = extension == QLatin1String("doc") ? extract_doc_content(path, 5000, isLocal, QStringLiteral("k"), services)
                : extension == QLatin1String("xls")                       ? extract_xls_content(path, 5000, isLocal, QStringLiteral("k"), services)
                : extension == QLatin1String("ppt")  ? extract_ppt_content(path, 5000, {}, isLocal, QStringLiteral("k"), services)
                : extension == QLatin1String("xlsx") ? extract_xlsx_content(path, 5000, services)
                                                     : extract_pptx_content(path, 5000, {}, isLocal, QStringLiteral("k"), services);
            EXPECT_TRUE(result.text.isEmpty()) << result.method.toStdString() << ": " << result.text.toStdString();
            EXPECT_EQ(result.method, reader_labels::kNothingRead);
            ASSERT_TRUE(result.unreadable.has_value());
            EXPECT_EQ(result.unreadable->describe(), QStringLiteral("ValueError: no reader could read the .") + extension + QStringLiteral(" file"));
            EXPECT_GE(officeRuns, 1) << "the office application was not asked";
            // Online with a key the legacy readers ask the file-extract service, which read nothing either.
            EXPECT_EQ(fileExtract->keys.size(), !isLocal && extension.size() == 3 ? 1 : 0);
            const QString log = appLogText();
            EXPECT_EQ(log.count(row.advice) - advisedBefore, 1) << "the advice is logged once for the file";
            EXPECT_TRUE(log.contains(QStringLiteral("文件，将按文件名分类: ") + QString::fromLatin1(row.name)));
        }
    }
}

namespace {

QString writeXlsx(const QString& path, const std::vector<std::pair<const char*, std::vector<std::vector<const char*>>>>& sheets)
{
    lxw_workbook* workbook = workbook_new(QFile::encodeName(path).constData());
    for (const auto& [name, rows] : sheets) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, name);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                if (rows[r][c])
                    worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), rows[r][c], nullptr);
    }
    EXPECT_EQ(workbook_close(workbook), LXW_NO_ERROR);
    return path;
}

} // namespace

TEST(DocumentReadersTest, XlsxTableReaderSkipsHeadingOnlySheetsAndTheXlsxReaderKeepsThem)
{
    ScopedTestEnvironment env;
    const QString twoSheets = writeXlsx(env.path(QStringLiteral("two.xlsx")),
        { { "Cover", { { "Title", "Owner" } } }, { "Data", { { "Name", "Age" }, { "Alice", "30" }, { "Bob", nullptr } } } });
    const ReaderResult table = extract_xlsx_content(twoSheets, 5000, servicesWith(nullptr));
    EXPECT_EQ(table.method, reader_labels::kTableReader);
    EXPECT_EQ(table.text, QStringLiteral("工作表: Data\n Name Age\nAlice  30\n  Bob"));

    const QString headingsOnly = writeXlsx(env.path(QStringLiteral("heads.xlsx")),
        { { "Cover", { { "Title", nullptr, "Owner" } } }, { "Empty", {} } });
    const ReaderResult pipes = extract_xlsx_content(headingsOnly, 5000, servicesWith(nullptr));
    EXPECT_EQ(pipes.method, reader_labels::kXlsxReader);
    EXPECT_EQ(pipes.text, QStringLiteral("工作表: Cover\nTitle |  | Owner\n\n\n工作表: Empty\n"));

    const ReaderResult broken = extract_xlsx_content(writeFile(env.path(QStringLiteral("x.xlsx")), "nope"), 5000, servicesWith(nullptr));
    EXPECT_EQ(broken.method, reader_labels::kNothingRead);
    EXPECT_TRUE(broken.text.isEmpty());
    ASSERT_TRUE(broken.unreadable.has_value());
    EXPECT_EQ(broken.unreadable->describe(), QStringLiteral("ValueError: no reader could read the .xlsx file"));
}

// Fault pinned: every column was padded to its widest cell, so one long note made every row of the sheet as
// wide as the note, and the model's 5,000 characters held a few rows among thousands of spaces. A column is
// padded to at most 20 characters now; a table of short cells is laid out as before.
TEST(DocumentReadersTest, TableReaderPadsAColumnOnlyUpToAModestWidth)
{
    auto text = [](const char* value) { return SheetCell { SheetCell::Kind::Text, QString::fromUtf8(value) }; };
    const QString twenty = QStringLiteral("abcdefghijklmnopqrst");
    const QString longer = twenty + QStringLiteral("u");
    struct Case {
        const char* name;
        std::vector<std::vector<SheetCell>> rows;
        QString expected;
    };
    const auto spaces = [](int count) { return QString(count, QLatin1Char(' ')); };
    const std::vector<Case> cases {
        { "a cell of the widest padded width still sets its column",
            { { text("Name"), text("Note") }, { text("Ann"), { SheetCell::Kind::Text, twenty } }, { text("Bo"), text("ok") } },
            QStringLiteral("Name") + spaces(17) + QStringLiteral("Note\n Ann ") + twenty + QStringLiteral("\n  Bo") + spaces(19) + QStringLiteral("ok") },
        { "a longer cell runs over and its row goes on after one space",
            { { text("Name"), text("Note"), text("Qty") }, { text("Ann"), { SheetCell::Kind::Text, longer }, text("3") },
                { text("Bo"), text("ok"), text("12") } },
            QStringLiteral("Name Note Qty\n Ann ") + longer + QStringLiteral("   3\n  Bo   ok  12") },
        { "a column of long cells only is not padded at all",
            { { text("Id"), { SheetCell::Kind::Text, longer } }, { text("1"), {} }, { text("2"), { SheetCell::Kind::Text, longer } } },
            QStringLiteral("Id ") + longer + QStringLiteral("\n 1\n 2 ") + longer },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet { QStringLiteral("S") };
        for (size_t r = 0; r < c.rows.size(); ++r)
            sheet.rows.push_back({ int(r) + 1, c.rows[r] });
        EXPECT_EQ(tableLayoutText(sheet).value_or(QString()).toStdString(), QString(QStringLiteral("工作表: S\n") + c.expected).toStdString());
    }

    // A long note above a 40-row table: the rows reach the model, not the note's width in spaces.
    ScopedTestEnvironment env;
    const SheetRows noted = notedTableRows();
    const ReaderResult read = extract_xlsx_content(writeWorkbookPackage(env.path(QStringLiteral("noted.xlsx")), { { QStringLiteral("回款"), noted } }),
        5000, servicesWith(nullptr));
    EXPECT_EQ(read.method, reader_labels::kTableReader);
    EXPECT_TRUE(read.text.startsWith(QStringLiteral("工作表: 回款\n") + noted[0][0] + QLatin1Char('\n'))) << read.text.left(200).toStdString();
    const NotedTableLayout layout = notedTableLayout(read.text);
    EXPECT_GE(layout.rowsWithin, 30);
    EXPECT_LE(layout.spaceShare, 0.4);
}

// The sheet member is read with a pull parser that stops after the rows the readers keep.
TEST(DocumentReadersTest, XlsxSheetReaderKeepsTheHeadingAndFiftyRowsAfterIt)
{
    ScopedTestEnvironment env;
    QByteArray rows = "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><r><t>Na</t></r><r><t>me</t></r><rPh><t>なまえ</t></rPh></is></c>"
                      "<c r=\"C3\" t=\"s\"><v>0</v></c></row>";
    for (int r = 4; r <= 60; ++r)
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"B" + QByteArray::number(r) + "\"><v>" + QByteArray::number(r) + "</v></c>"
            + "<c t=\"b\"><v>1</v></c></row>"; // a cell without a reference follows the one before
    const QByteArray sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows
        + "</sheetData></worksheet>";
    const QString path = writeZip(env.path(QStringLiteral("tall.xlsx")),
        { { QStringLiteral("xl/workbook.xml"),
              "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Tall\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>" },
            { QStringLiteral("xl/_rels/workbook.xml.rels"),
                "<Relationships><Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>" },
            { QStringLiteral("xl/sharedStrings.xml"), "<sst><si><r><t>Va</t></r><r><t>lue</t></r></si></sst>" },
            // Past the kept rows the member is damaged: never read, it cannot hurt.
            { QStringLiteral("xl/worksheets/sheet1.xml"), sheet.left(sheet.indexOf("<row r=\"58\"")) + "<row r=\"58\"><c <<<" } });
    auto workbook = readXlsxWorkbook(path);
    ASSERT_TRUE(workbook.ok()) << workbook.error().text().toStdString();
    const Sheet& tall = workbook.value().sheets.at(0);
    ASSERT_FALSE(tall.failed);
    ASSERT_EQ(tall.rows.size(), 51u); // the heading at row 3 and rows 4 to 53
    EXPECT_EQ(tall.rows.front().cells.at(1).text, QStringLiteral("Name"));
    EXPECT_EQ(tall.rows.front().cells.at(2).text, QStringLiteral("Value"));
    EXPECT_EQ(tall.rows.back().number, 53);
    EXPECT_EQ(tall.rows.back().cells.at(1).text, QStringLiteral("53"));
    EXPECT_EQ(tall.rows.back().cells.at(2).text, QStringLiteral("TRUE"));

    // A member that is no XML at all fails the sheet, not the workbook.
    const QString broken = writeZip(env.path(QStringLiteral("broken.xlsx")),
        { { QStringLiteral("xl/workbook.xml"), "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Bad\" r:id=\"rId1\"/></sheets></workbook>" },
            { QStringLiteral("xl/_rels/workbook.xml.rels"), "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/></Relationships>" },
            { QStringLiteral("xl/worksheets/s.xml"), "\x01\x02 not xml" } });
    auto damaged = readXlsxWorkbook(broken);
    ASSERT_TRUE(damaged.ok());
    EXPECT_TRUE(damaged.value().sheets.at(0).failed);
}

TEST(DocumentReadersTest, XlsReadersWriteDatesOfTheWorkbook)
{
    const ReaderResult table = extract_xls_content(dataFile("ledger.xls"), 5000, false, {}, servicesWith(nullptr));
    EXPECT_EQ(table.method, reader_labels::kTableReader);
    EXPECT_TRUE(table.text.startsWith(QStringLiteral("工作表: 账目\n")));
    EXPECT_TRUE(table.text.contains(QStringLiteral("2023-03-05")));
    EXPECT_TRUE(table.text.contains(QStringLiteral("办公用品")));
    EXPECT_TRUE(table.text.contains(QStringLiteral("128.5")));
    EXPECT_FALSE(table.text.contains(QStringLiteral("Notes"))); // heading only: skipped by the table reader

    // Only a heading row: the table reader has nothing, the legacy reader writes the date without leading zeros.
    const ReaderResult legacy = extract_xls_content(dataFile("dated_heading.xls"), 5000, false, {}, servicesWith(nullptr));
    EXPECT_EQ(legacy.method, reader_labels::kXlsReader);
    EXPECT_EQ(legacy.text, QStringLiteral("工作表: 报销\n报销日期 | 2023-3-5 | 42\n"));
}

// Fault pinned: FreeXL reads the records of a workbook that holds an encryption header as if they were plain,
// so an encrypted workbook's records would reach the model as its cells. Neither reader reads them.
TEST(DocumentReadersTest, AWorkbookMarkedEncryptedIsNotReadByTheLegacyReader)
{
    ScopedTestEnvironment env;
    QFile ledger(dataFile("ledger.xls"));
    ASSERT_TRUE(ledger.open(QIODevice::ReadOnly));
    QByteArray bytes = ledger.readAll();
    // The workbook's WRITEACCESS record becomes an encryption header (XOR obfuscation) of the same length.
    bool marked = false;
    for (qsizetype at = bytes.indexOf(QByteArray::fromHex("09081000")); at >= 0 && at + 4 <= bytes.size() && !marked;) {
        const quint16 type = qFromLittleEndian<quint16>(bytes.constData() + at);
        const quint16 length = qFromLittleEndian<quint16>(bytes.constData() + at + 2);
        if (type == 0x005C) {
            qToLittleEndian<quint16>(0x002F, bytes.data() + at);
            qToLittleEndian<quint16>(0, bytes.data() + at + 4);
            marked = true;
        }
        at += 4 + length;
    }
    ASSERT_TRUE(marked);
    const QString path = writeFile(env.path(QStringLiteral("sealed.xls")), bytes);

    for (auto read : { readXlsWorkbook, readXlsWorkbookWithFreeXL }) {
        auto workbook = read(path);
        ASSERT_FALSE(workbook.ok());
        EXPECT_EQ(workbook.error().kind(), QStringLiteral("PermissionError"));
    }
    const ReaderResult result = extract_xls_content(path, 5000, true, {}, servicesWith(nullptr));
    EXPECT_EQ(result.method, reader_labels::kNothingRead);
    EXPECT_TRUE(result.text.isEmpty()) << result.text.toStdString();
    ASSERT_TRUE(result.unreadable.has_value());
    EXPECT_EQ(result.unreadable->kind(), QStringLiteral("PermissionError"));
}

// Fault pinned: every .xls went to the office application first, so a folder of workbooks started LibreOffice
// and queued on its one thread. Also pins the fault where every workbook with a FILEPASS record was left
// unread with the application never asked, also one Excel and LibreOffice open with the default password. A
// workbook is read from its records, formulas with the results the file holds, also where the default password
// encrypts them and where it is of Excel 95; the application is asked only for a file the records cannot give
// (here one of Excel 3, and one obfuscated with the default password), not for an empty workbook or one that
// needs a password of its own, which it could not read either.
TEST(DocumentReadersTest, XlsWorkbooksReachTheOfficeApplicationOnlyWhenTheirRecordsCannotBeRead)
{
    ScopedTestEnvironment env;
    const auto ledger = [](std::uint16_t version = 0x0600) {
        XlsWriter writer;
        writer.setBiffVersion(version);
        writer.addSheet(QStringLiteral("Ledger"));
        writer.text(0, 0, QStringLiteral("Item"));
        writer.text(0, 1, QStringLiteral("Total"));
        writer.text(1, 0, QStringLiteral("Paper"));
        writer.formulaNumber(1, 1, 34.5);
        writer.text(2, 0, QStringLiteral("Check"));
        writer.formulaError(2, 1, 0x24);
        return writer;
    };
    XlsWriter empty;
    empty.addSheet(QStringLiteral("Empty"));
    const XlsWriter plain = ledger();
    XlsWriter sealed = ledger();
    sealed.addGlobalRecord(0x002F, QByteArray::fromHex("0000") + QByteArray(4, '\x11'));
    XlsWriter opensByItself = ledger();
    opensByItself.setEncryption(XlsWriter::Encryption::CryptoApi128);
    XlsWriter obfuscated = ledger();
    obfuscated.setEncryption(XlsWriter::Encryption::Xor);
    const XlsWriter excel95 = ledger(0x0500);
    // Excel 3 wrote a bare record stream, not a compound file.
    const QString old = writeFile(env.path(QStringLiteral("old.xls")),
        XlsWriter::record(0x0209, QByteArray::fromHex("00001000")) + XlsWriter::record(0x000A, {}));

    int availabilityChecks = 0;
    QStringList asked;
    ReaderServices services = servicesWith(nullptr);
    services.automationAvailable = [&] { return ++availabilityChecks > 0; };
    services.runWorkbookTask = [&](const QString& path, double) {
        asked << QFileInfo(path).fileName();
        Sheet sheet;
        sheet.name = QStringLiteral("FromOffice");
        sheet.rows = { { 1, { { SheetCell::Kind::Text, QStringLiteral("Item") }, { SheetCell::Kind::Text, QStringLiteral("Total") } } },
            { 2, { { SheetCell::Kind::Text, QStringLiteral("Paper") }, { SheetCell::Kind::Number, QStringLiteral("34.5") } } } };
        sheet.columnCount = 2;
        return Workbook { { sheet } };
    };
    services.runExcelTask = [&](const QString& path, double) {
        asked << QStringLiteral("excel:") + QFileInfo(path).fileName();
        return QString();
    };

    const std::vector<std::pair<const char*, const XlsWriter*>> readable { { "ledger.xls", &plain },
        { "default-password.xls", &opensByItself }, { "excel95.xls", &excel95 } };
    for (const auto& [name, writer] : readable) {
        SCOPED_TRACE(name);
        const ReaderResult read = extract_xls_content(writer->write(env.path(QString::fromUtf8(name))), 5000, true, {}, services);
        EXPECT_EQ(read.method, reader_labels::kTableReader);
        EXPECT_EQ(read.text, QStringLiteral("工作表: Ledger\n Item Total\nPaper  34.5\nCheck #NUM!"));
    }
    EXPECT_EQ(extract_xls_content(empty.write(env.path(QStringLiteral("empty.xls"))), 5000, true, {}, services).text,
        QStringLiteral("工作表: Empty\n"));
    const ReaderResult protectedRead = extract_xls_content(sealed.write(env.path(QStringLiteral("sealed.xls"))), 5000, true, {}, services);
    EXPECT_EQ(protectedRead.method, reader_labels::kNothingRead);
    EXPECT_TRUE(protectedRead.unreadable.has_value());
    QFile log(logger().appLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("文件受密码保护，内容已加密，无法读取: sealed.xls")));
    EXPECT_EQ(availabilityChecks, 0);
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char(' ')).toStdString();

    for (const QString& path : { old, obfuscated.write(env.path(QStringLiteral("obfuscated.xls"))) }) {
        const ReaderResult fallback = extract_xls_content(path, 5000, true, {}, services);
        EXPECT_EQ(fallback.method, reader_labels::kTableReader);
        EXPECT_TRUE(fallback.text.startsWith(QStringLiteral("工作表: FromOffice\n"))) << fallback.text.toStdString();
    }
    EXPECT_EQ(asked, (QStringList { QStringLiteral("old.xls"), QStringLiteral("obfuscated.xls") }));
}

TEST(DocumentReadersTest, PptxFollowsThePresentationsSlideOrder)
{
    ScopedTestEnvironment env;
    ZipMembers members;
    QByteArray ids;
    QByteArray rels;
    const int slides = 11;
    for (int i = 1; i <= slides; ++i) {
        const QByteArray n = QByteArray::number(i);
        ids += "<p:sldId id=\"" + QByteArray::number(255 + i) + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"slide\" Target=\"slides/slide" + n + ".xml\"/>";
        QByteArray shapes = "<p:sp><p:txBody><a:p><a:r><a:t>Slide text " + n + "</a:t></a:r></a:p></p:txBody></p:sp>";
        if (i == 3)
            shapes = "<p:sp><p:txBody><a:p><a:r><a:t>  </a:t></a:r></a:p></p:txBody></p:sp>"; // no text: skipped
        if (i == 10)
            shapes += "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>Q1</a:t></a:r></a:p></a:txBody></a:tc>"
                      "<a:tc><a:txBody><a:p/></a:txBody></a:tc><a:tc><a:txBody><a:p><a:r><a:t>Q2</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>"
                      "</a:graphicData></a:graphic></p:graphicFrame>";
        members.push_back({ QStringLiteral("ppt/slides/slide%1.xml").arg(i),
            "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>" });
    }
    members.push_back({ QStringLiteral("ppt/presentation.xml"),
        "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>" });
    members.push_back({ QStringLiteral("ppt/_rels/presentation.xml.rels"), "<Relationships>" + rels + "</Relationships>" });
    const QString path = writeZip(env.path(QStringLiteral("deck.pptx")), members);

    const ReaderResult result = extract_pptx_content(path, 5000);
    EXPECT_EQ(result.method, reader_labels::kPptxReader);
    QStringList expected;
    for (int i = 1; i <= slides; ++i) {
        if (i == 3)
            continue;
        QString slide = QStringLiteral("幻灯片 %1:\nSlide text %1").arg(i);
        if (i == 10)
            slide += QStringLiteral("\nQ1 | Q2");
        expected << slide;
    }
    EXPECT_EQ(result.text, expected.join(QStringLiteral("\n\n")));
    // The collected length stops the slides early.
    EXPECT_EQ(extract_pptx_content(path, 19).text, QStringLiteral("幻灯片 1:\nSlide text 1"));
}

TEST(DocumentReadersTest, AutomationStepRunsWhenTheLocalReadersFail)
{
    ScopedTestEnvironment env;
    const QString path = writeFile(env.path(QStringLiteral("locked.xlsx")), "not a package");
    ReaderServices services = servicesWith(nullptr);
    services.automationAvailable = [] { return true; };
    double askedTimeout = 0;
    services.runExcelTask = [&](const QString&, double timeout) {
        askedTimeout = timeout;
        return QStringLiteral("工作表: Sheet1\nA | B\n");
    };
    const ReaderResult result = extract_xlsx_content(path, 5000, services);
    EXPECT_EQ(result.method, reader_labels::kAutomation);
    EXPECT_EQ(askedTimeout, 120);

    services.runExcelTask = [](const QString&, double) -> QString { throw zev::Error(QStringLiteral("Timeout"), QStringLiteral("COM 任务超时 (120s)")); };
    const ReaderResult unread = extract_xlsx_content(path, 5000, services);
    EXPECT_EQ(unread.method, reader_labels::kNothingRead);
    EXPECT_TRUE(unread.unreadable.has_value());
}

// Fault pinned: a .xlsx saved with a password to open it (a compound file holding the encrypted package, no
// ZIP) gave the advice to install spreadsheet components as its text, with no error, so the model classified
// the advice. Such a .docx, .xlsx or .pptx now ends with a PermissionError naming the protection, without
// starting the office application or uploading the file; another compound file under such a name still goes
// through every step, to the error that no reader could read it.
TEST(DocumentReadersTest, APasswordEncryptedOfficeFileEndsWithAnErrorNamingTheProtection)
{
    ScopedTestEnvironment env;
    const QString workbookStreams = writeCompoundFile(env.path(QStringLiteral("legacy-inside.xlsx")), { { "Workbook", QByteArray(600, 'x') } });
    ASSERT_FALSE(workbookStreams.isEmpty());
    struct Row {
        QString path;
        QString reason; // empty: not protected
        QString unread; // the error where it is not
    };
    const Row rows[] = {
        { writePasswordEncryptedPackage(env.path(QStringLiteral("salaries.xlsx"))), QStringLiteral("the .xlsx workbook is password-protected"), {} },
        { writePasswordEncryptedPackage(env.path(QStringLiteral("contract.docx"))), QStringLiteral("the .docx document is password-protected"), {} },
        { writePasswordEncryptedPackage(env.path(QStringLiteral("board.pptx"))), QStringLiteral("the .pptx presentation is password-protected"), {} },
        // Only one of the two streams: not an encrypted package.
        { writeCompoundFile(env.path(QStringLiteral("half.xlsx")), { { "EncryptionInfo", QByteArray(200, 'i') }, { "Data", QByteArray(600, 'd') } }),
            {}, QStringLiteral("ValueError: no reader could read the .xlsx file") },
        { workbookStreams, {}, QStringLiteral("ValueError: no reader could read the .xlsx file") },
        { writeFile(env.path(QStringLiteral("garbage.pptx")), "not a package"), {}, QStringLiteral("ValueError: no reader could read the .pptx file") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        ASSERT_FALSE(row.path.isEmpty());
        int automationRuns = 0;
        ReaderServices services = servicesWith(std::make_shared<CountingFileExtract>(kLongText));
        services.automationAvailable = [] { return true; };
        services.runExcelTask = [&](const QString&, double) -> QString {
            ++automationRuns;
            throw zev::Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice cannot open the file"));
        };
        services.runPowerPointTask = [&](const QString&, double) -> QStringList {
            ++automationRuns;
            throw zev::Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice cannot open the file"));
        };
        const ReaderResult result = row.path.endsWith(QLatin1String(".docx")) ? extract_docx_content(row.path)
            : row.path.endsWith(QLatin1String(".xlsx"))                       ? extract_xlsx_content(row.path, 5000, services)
                                                                              : extract_pptx_content(row.path, 5000, {}, false, QStringLiteral("k"), services);
        if (row.reason.isEmpty()) {
            ASSERT_TRUE(result.unreadable.has_value()) << result.text.toStdString();
            EXPECT_EQ(result.unreadable->describe(), row.unread);
            EXPECT_EQ(automationRuns, 1);
            continue;
        }
        ASSERT_TRUE(result.unreadable.has_value());
        EXPECT_EQ(result.unreadable->kind(), QStringLiteral("PermissionError"));
        EXPECT_EQ(result.unreadable->text(), row.reason);
        EXPECT_TRUE(result.text.isEmpty()) << result.text.toStdString();
        EXPECT_EQ(automationRuns, 0);
    }

    QFile log(logger().appLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    for (const char* name : { "salaries.xlsx", "contract.docx", "board.pptx" })
        EXPECT_TRUE(lines.contains(QStringLiteral("文件受密码保护，内容已加密，无法读取: ") + QString::fromLatin1(name))) << name;
    EXPECT_FALSE(lines.contains(QStringLiteral("无法读取: half.xlsx")));
}

TEST(DocumentReadersTest, EpubSkipsContentsAndNavigationPages)
{
    ScopedTestEnvironment env;
    const QString path = writeZip(env.path(QStringLiteral("book.epub")),
        { { QStringLiteral("mimetype"), "application/epub+zip" },
            { QStringLiteral("OEBPS/toc.xhtml"), "<html><body><p>Contents</p></body></html>" },
            { QStringLiteral("OEBPS/chapter1.xhtml"), "<html><body><h1>Chapter One</h1><p>It was a bright day.</p></body></html>" },
            { QStringLiteral("OEBPS/Nav.xhtml"), "<html><body><p>Navigation</p></body></html>" } });
    const ReaderResult result = extract_epub_content(path);
    EXPECT_EQ(result.text, QStringLiteral("Chapter One\nIt was a bright day.\n\n"));
    EXPECT_EQ(result.method, QStringLiteral("EPUB本地提取"));
    EXPECT_TRUE(extract_epub_content(writeFile(env.path(QStringLiteral("bad.epub")), "x")).text.isEmpty());
    EXPECT_TRUE(extract_mobi_content(writeFile(env.path(QStringLiteral("bad.mobi")), "x")).text.isEmpty());
}

// Fault pinned: chapters were read as UTF-8 whatever their XML declaration or byte-order mark said.
TEST(DocumentReadersTest, EpubChaptersAreReadInTheEncodingTheirXmlGives)
{
    ScopedTestEnvironment env;
    const QString chapter = QStringLiteral("<html><body><h1>第一章</h1><p>天气晴朗。</p></body></html>");
    const QString declared = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>\n") + chapter;
    // A meta element is HTML's way, not XML's: without an XML declaration the chapter is UTF-8.
    const QString metaOnly = QStringLiteral("<html><head><meta charset=\"gbk\"/></head><body><p>UTF-8 天气</p></body></html>");
    const QString path = writeZip(env.path(QStringLiteral("book.epub")),
        { { QStringLiteral("mimetype"), "application/epub+zip" },
            { QStringLiteral("OEBPS/c1.xhtml"), encodeText(declared, "GBK") },
            { QStringLiteral("OEBPS/c2.xhtml"), "\xFE\xFF" + encodeText(chapter, "UTF-16BE") },
            { QStringLiteral("OEBPS/c3.xhtml"), "\xEF\xBB\xBF" + metaOnly.toUtf8() } });
    EXPECT_EQ(extract_epub_content(path).text,
        QStringLiteral("第一章\n天气晴朗。\n\n第一章\n天气晴朗。\n\nUTF-8 天气\n\n"));
}

TEST(DocumentReadersTest, FileMetadataText)
{
    ScopedTestEnvironment env;
    const QString path = writeFile(env.path(QStringLiteral("note.txt")), QByteArray(1536, 'x'));
    const QString text = get_file_metadata(path);
    EXPECT_TRUE(text.startsWith(QStringLiteral("文件基本信息:\n文件名: note.txt\n大小: 1.50 KB\n创建时间: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("修改时间: \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$"))));
    EXPECT_EQ(get_file_metadata(env.path(QStringLiteral("gone.txt"))), QStringLiteral("文件: gone.txt"));
}

} // namespace zev::test
