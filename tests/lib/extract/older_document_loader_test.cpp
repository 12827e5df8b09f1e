/*
 * Runs the document loader, the content extractor and the file-extract upload on small files
 * written for the purpose, and compares the text they give back word for word where it is fixed.
 * Recognition, vision, upload and video analysis are replaced by doubles that return a set answer
 * and record what they were asked, so a test sets the answer, loads a file, then reads both the
 * body and the recorded calls. The doubles live as long as their test and keep their records
 * between loads, so a test that loads several files clears them in between when it counts calls.
 * The last test goes further and sends real HTTP requests to a local fake server to see which key
 * leaves the process.
 */
#include "extract/older_document_loader.h"

#include "extract/content_extractor.h"
#include "extract/file_extract_upload.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "models/guarded_provider_http.h"
#include "support/compound_file_fixture.h"
#include "support/encoded_text.h"
#include "support/legacy_office_fixture.h"
#include "support/fake_openai_server.h"
#include "common/text_cut.h"
#include "support/pdf_fixture.h"
#include "support/scoped_environment.h"
#include "support/xls_fixture.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace zev::test {
namespace {

// Gives the same answer for every image and keeps the key of each call. The answer starts empty,
// which the loader's tests use as recognition that found nothing, and the number of keys tells how
// many images were handed over.
class SilentPipeline final : public ImageTextPipeline {
public:
    ReaderResult recognize_image_with_priority(const ImageRecognitionRequest& request) override
    {
        // The lock keeps the vector whole if calls come from several threads. The tests read keys
        // and set answer without it, so they do so only while no load is running.
        std::lock_guard lock(mutex);
        keys.push_back(request.apiKey);
        return { answer, QStringLiteral("fake") };
    }
    std::mutex mutex;
    std::vector<QString> keys;
    QString answer;
};

// Replaces the upload of a file and returns a set text. The arguments are kept because the tests
// must tell which key was used and what character limit was asked, besides whether an upload took
// place at all.
class RecordingUpload final : public FileExtractService {
public:
    QString recognize_image_with_moonshot(const QString& filePath, const QString& apiKey, int maxChars) override
    {
        std::lock_guard lock(mutex);
        calls.push_back({ filePath, apiKey, maxChars });
        return answer;
    }
    struct Call {
        QString path;
        QString key;
        int maxChars;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    QString answer;
};

// Claims to be available but fails every image, so a scanned page passes through the vision step
// and has to go on to the next fallback. The count shows whether that step was asked.
class CountingVision final : public VisionService {
public:
    bool is_available() override { return true; }
    VisionRecognition recognize_image_smart(const QString&, const QString&, const QString&) override
    {
        ++calls;
        // The failed result still carries a word. The scanned PDF test expects the page
        // placeholder in the body, so the text of a failed result must not be taken for page text.
        return { false, QStringLiteral("nothing"), 0.0, QStringLiteral("all_failed") };
    }
    // Atomic, so the count needs no mutex, unlike the vectors of the other doubles.
    std::atomic<int> calls { 0 };
};

// Returns a prepared analysis without opening the video, so the files in the video test need a
// name and a size but no real content.
class CannedVideo final : public VideoAnalysis {
public:
    bool installed = true;
    VideoAnalysisResult result;
    bool is_installed() override { return installed; }
    VideoAnalysisResult analyze_video(const QString&, int frames) override
    {
        askedFrames = frames;
        return result;
    }
    // Stays 0 until an analysis is asked for, and then holds the frame count of the latest call.
    int askedFrames = 0;
};

// Wires the four doubles into the services and gives short ways to load a file. Tests keep their
// own pointers to the doubles, so they can change an answer between two loads without building the
// services again.
class OlderDocumentLoaderTest : public ::testing::Test {
protected:
    OlderDocumentLoaderTest()
    {
        // The constructor body runs after all members are initialised, so the doubles declared
        // below already exist here. The services share ownership of them with the fixture.
        services.imagePipeline = pipeline;
        services.fileExtract = upload;
        services.vision = vision;
        services.videoAnalysis = video;
    }

    std::vector<DocumentRecord> load(DocumentLoadRequest request)
    {
        // A new loader is made for every load, so whatever carries over between two loads in a
        // test comes from the shared services or from the file system, not from the loader object.
        return OlderDocumentLoader(services).load_document(request);
    }
    std::vector<DocumentRecord> load(const QString& path, int maxChars = 100000)
    {
        DocumentLoadRequest request;
        request.file_path = path;
        request.max_chars = maxChars;
        return load(request);
    }
    // Returns the text after the header, which ends at the first blank line: "文件名：notes\n\n第一行"
    // gives "第一行". Blank lines further on belong to the body and stay. The record must therefore
    // have such a header.
    QString body(const DocumentLoadRequest& request)
    {
        const auto records = load(request);
        // An ASSERT cannot be used in a function that returns a value, so the failure is only
        // recorded here, and the check that follows keeps front() from being called on an empty
        // vector.
        EXPECT_EQ(records.size(), 1u) << request.file_path.toStdString();
        if (records.empty())
            return {};
        return records.front().page_content.mid(records.front().page_content.indexOf(QStringLiteral("\n\n")) + 2);
    }
    DocumentLoadRequest request(const QString& path, int maxChars = 100000)
    {
        DocumentLoadRequest r;
        r.file_path = path;
        r.max_chars = maxChars;
        return r;
    }

    ScopedTestEnvironment env;
    std::shared_ptr<SilentPipeline> pipeline = std::make_shared<SilentPipeline>();
    std::shared_ptr<RecordingUpload> upload = std::make_shared<RecordingUpload>();
    std::shared_ptr<CountingVision> vision = std::make_shared<CountingVision>();
    std::shared_ptr<CannedVideo> video = std::make_shared<CannedVideo>();
    ExtractionServices services;
};

TEST_F(OlderDocumentLoaderTest, ReadableFilesGiveOneRecordHeadedByTheirStem)
{
    // The name has two dots, so the expected header shows that only the last suffix is dropped:
    // "合同.v2.docx" becomes "合同.v2".
    const QString docx = writeDocx(env.path(QStringLiteral("合同.v2.docx")),
        paragraph("Service agreement between the two parties, signed in spring, covering delivery and payment terms."));
    // The suffix is in capitals to show that the file type is chosen without regard to case.
    const QString pdf = writeFile(env.path(QStringLiteral("Report.PDF")),
        makePdf({ QStringLiteral("Quarterly report of the northern sales region, first page of the summary") }));
    const QString txt = writeFile(env.path(QStringLiteral("notes.txt")), QByteArray("第一行\n第二行"));
    const QString html = writeFile(env.path(QStringLiteral("page.html")),
        QByteArray("<html><head><style>p{}</style><script>var x;</script></head><body><p>Hello  world</p></body></html>"));

    // Pairs a file with the header its record must start with and a piece of text its body must
    // hold. Containment is enough for the Word and PDF readers, whose spacing is not the point
    // here.
    struct Case {
        QString path;
        QString header;
        QString bodyPart;
    };
    const Case cases[] = {
        { txt, QStringLiteral("文件名：notes\n\n"), QStringLiteral("第一行\n第二行") },
        { docx, QStringLiteral("文件名：合同.v2\n\n"), QStringLiteral("Service agreement between the two parties") },
        { pdf, QStringLiteral("文件名：Report\n\n"), QStringLiteral("Quarterly report of the northern sales region") },
        { html, QStringLiteral("文件名：page\n\n"), QStringLiteral("Hello\nworld") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto records = load(c.path);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records.front().page_content.startsWith(c.header)) << records.front().page_content.toStdString();
        EXPECT_TRUE(records.front().page_content.contains(c.bodyPart)) << records.front().page_content.toStdString();
    }
    // The limit counts characters, not bytes, and leaves the header out: 3 keeps the three
    // characters of the first line, which take 9 bytes in UTF-8, and drops the line break after
    // them.
    EXPECT_EQ(load(txt, 3).front().page_content, QStringLiteral("文件名：notes\n\n第一行"));
    // Comparing the whole content proves that neither the style rules nor the script reach the
    // text. The two spaces between the words come out as a line break.
    EXPECT_EQ(load(html).front().page_content, QStringLiteral("文件名：page\n\nHello\nworld"));
}

TEST_F(OlderDocumentLoaderTest, MissingUnreadableAndUnsupportedFilesGiveNoRecord)
{
    // A directory whose name ends like a text file: the suffix alone must not make it readable.
    QDir().mkpath(env.path(QStringLiteral("folder.txt")));
    const QString fifo = env.path(QStringLiteral("pipe.txt"));
    // Without the pipe the test would pass for the wrong reason, since a path that does not exist
    // gives no record either, so a failure to create it ends the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The first three paths fail as files although their suffix is supported; the other four are
    // ordinary files whose type the loader does not take. A page ending in .htm is among them,
    // while .html is read.
    const QString paths[] = {
        env.path(QStringLiteral("gone.txt")),
        env.path(QStringLiteral("folder.txt")),
        fifo, // would block the probe read for ever
        writeFile(env.path(QStringLiteral("archive.xyz")), QByteArray("data")),
        writeFile(env.path(QStringLiteral("logo.svg")), QByteArray("<svg/>")),
        writeFile(env.path(QStringLiteral("page.htm")), QByteArray("<p>text</p>")),
        writeFile(env.path(QStringLiteral("README")), QByteArray("plain words")),
    };
    for (const QString& path : paths)
        EXPECT_TRUE(load(path).empty()) << path.toStdString();

    // An empty file of a supported type is not a failure: it gives one record with the header
    // alone, which callers can tell from the empty list above.
    const auto empty = load(writeFile(env.path(QStringLiteral("empty.txt")), QByteArray()));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty.front().page_content, QStringLiteral("文件名：empty\n\n"));
}

TEST_F(OlderDocumentLoaderTest, TextFilesAreReadOnlyUpToTheirLimit)
{
    // Ten megabytes of log, a two-byte character cut across every chunk boundary.
    QByteArray log;
    // One line is 16 bytes and 10 characters, so the file holds 655360 lines, far more than any
    // limit used below.
    while (log.size() < 10 * 1024 * 1024)
        log += "日志行 entry\n";
    const QString path = writeFile(env.path(QStringLiteral("big.log")), log);
    DocumentLoadRequest r = request(path, 5000);
    // The expected text is built from the first 40000 bytes alone. They hold 2500 whole lines, or
    // 25000 characters, so the cut at 5000 falls well inside them and no character is split at
    // their end.
    EXPECT_EQ(body(r), leftCodePoints(QString::fromUtf8(log.left(40000)), 5000));
    // Speed mode lowers the limit to 2000 although the request still asks for 5000.
    r.speed_mode = true;
    EXPECT_EQ(codePointCount(body(r)), 2000);
}

// Fault pinned: text files were decoded as UTF-8 whatever their encoding, so a UTF-16 file reached the model
// with a NUL between its letters.
TEST_F(OlderDocumentLoaderTest, TextFilesAreReadInTheirOwnEncoding)
{
    const QString chinese = QStringLiteral("会议纪要：第三季度预算调整，市场部与研发部共同确认。");
    const QString latin = QStringLiteral("Meeting notes: third quarter budget review, approved by both teams.");
    // The UTF-16 case without a mark uses Latin text, where every second byte is zero and gives
    // the encoding away. The UTF-32LE mark starts with the same two bytes as the UTF-16LE one, so
    // looking at the short mark alone would pick the wrong encoding. The UTF-32 marks need an
    // explicit length of 4 because they contain zero bytes.
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        { "utf-16le with mark", QByteArray("\xFF\xFE") + encodeText(chinese, "UTF-16LE"), chinese },
        { "utf-16be with mark", QByteArray("\xFE\xFF") + encodeText(chinese, "UTF-16BE"), chinese },
        { "utf-16le without mark", encodeText(latin, "UTF-16LE"), latin },
        { "gbk", encodeText(chinese, "GBK"), chinese },
        { "utf-8", chinese.toUtf8(), chinese },
        { "utf-32le with mark", QByteArray("\xFF\xFE\0\0", 4) + encodeText(chinese, "UTF-32LE"), chinese },
        { "utf-32be with mark", QByteArray("\0\0\xFE\xFF", 4) + encodeText(chinese, "UTF-32BE"), chinese },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = body(request(writeFile(env.path(QString::fromLatin1(c.name) + QStringLiteral(".txt")), c.bytes)));
        EXPECT_EQ(text, c.text);
        // The equality above already covers this, but a zero character does not show in a printed
        // difference, so it is reported on its own.
        EXPECT_FALSE(text.contains(QChar(0)));
    }
}

// Fault pinned: an RTF file (and through the loader, the search index) was given its source, header tables
// and escapes included, instead of its text.
TEST_F(OlderDocumentLoaderTest, RtfFilesAreReadAsTheTextTheyShow)
{
    // The four escapes are bytes of code page 1251 and spell "План", so the declared page has to
    // be used. The font and colour tables give no text, the field shows its result 2 and not its
    // instruction PAGE, and each \par ends a line, hence the final line break in the expected
    // body.
    const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fnil Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
                           "\\pard\\f0 \\'cf\\'eb\\'e0\\'ed\\par\\pard Budget {\\field{\\*\\fldinst PAGE}{\\fldrslt 2}}\\par}";
    EXPECT_EQ(body(request(writeFile(env.path(QStringLiteral("plan.rtf")), rtf))), QStringLiteral("План\nBudget 2\n"));
}

// Fault pinned: pages were read as UTF-8 whatever they declared (a GBK page lost its Chinese, a UTF-16 page
// gave its markup), and neighbouring cells ran together into one number.
TEST_F(OlderDocumentLoaderTest, HtmlPagesAreReadInTheirOwnEncodingWithCellsApart)
{
    const QString chinese = QStringLiteral("会议纪要：第三季度预算调整，市场部与研发部共同确认。");
    // The cells have no white space between them in the source, so the separator has to come from
    // the reader; without it the row would read 216160.
    const QString page = QStringLiteral("<html><head><meta charset=\"gb2312\"></head><body><p>") + chinese
        + QStringLiteral("</p><table><tr><td>21</td><td>6</td><td>160</td></tr></table></body></html>");
    // All three files hold the same page with the same gb2312 declaration, and only their bytes
    // differ. The declaration is right for the first one alone, so the mark and the bytes
    // themselves must outweigh it in the other two.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "gbk", encodeText(page, "GBK") },
        { "utf-16be with mark", "\xFE\xFF" + encodeText(page, "UTF-16BE") },
        { "utf-8", page.toUtf8() }, // the gb2312 declaration is stale: the bytes are UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body(request(writeFile(env.path(QString::fromLatin1(c.name) + QStringLiteral(".html")), c.bytes))),
            chinese + QStringLiteral("\n21 6 160"));
    }
}

TEST_F(OlderDocumentLoaderTest, OfficeTextsAreCutForClassificationAndUploadedOnlyWithTheFileExtractKey)
{
    // 4000 characters are more than both cuts checked below, and the request allows 100000, so the
    // cut must come from the Office rule and not from the request's own limit.
    const QString words = QString(4000, QLatin1Char('w'));
    const QString docx = writeDocx(env.path(QStringLiteral("long.docx")), paragraph(words.toUtf8()));
    DocumentLoadRequest r = request(docx);
    // The appended note gives the full length before the cut, so it can only be written while the
    // whole text is known. Its own characters come on top of the 3500.
    EXPECT_EQ(body(r), QString(3500, QLatin1Char('w')) + QStringLiteral("\n\n[注：完整文档共 4000 字符，此处仅显示前 3500 字符用于分类]"));
    r.speed_mode = true;
    EXPECT_EQ(body(r), QString(1500, QLatin1Char('w')) + QStringLiteral("\n\n[注：完整文档共 4000 字符，此处仅显示前 1500 字符用于分类]"));
    // The reader got the text from the file itself, so no upload was needed.
    EXPECT_TRUE(upload->calls.empty());

    // The content is no archive, so the local reader gets nothing and the loader has to choose
    // between an upload and the text built from the file name.
    const QString broken = writeFile(env.path(QStringLiteral("broken.docx")), QByteArray("not a zip at all"));
    upload->answer = QString(5000, QLatin1Char('m'));
    const QString officeText = QStringLiteral("【Office文件】\n文件名: broken.docx\n文件类型: DOCX 文件\n\n由于无法提取文件内容，请根据文件名进行合理分类。\n"
                                              "建议分类依据：\n- 文件名中的关键词\n- 文件类型（文档/表格/演示文稿）");
    // Varies the mode and the keys over the same unreadable file. An upload takes both online mode
    // and the file-extract key; taking away either one leads to the file name text.
    struct Case {
        const char* name;
        bool local;
        bool speed;
        QString chatKey;
        // No value means that no file-extract key is set, and the chat key must not take its
        // place.
        std::optional<QString> moonshotKey;
        bool uploads;
    } cases[] = {
        { "online with the Moonshot key", false, false, QStringLiteral("sk-chat"), QStringLiteral("sk-moon"), true },
        { "online speed mode", false, true, QStringLiteral("sk-chat"), QStringLiteral("sk-moon"), true },
        { "online with the chat key alone", false, false, QStringLiteral("sk-chat"), std::nullopt, false },
        { "local with both keys", true, false, QStringLiteral("sk-chat"), QStringLiteral("sk-moon"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The double is shared by all cases, so calls left from the one before would spoil the
        // count.
        upload->calls.clear();
        DocumentLoadRequest b = request(broken);
        b.is_local = c.local;
        b.speed_mode = c.speed;
        b.api_key = c.chatKey;
        b.moonshot_key = c.moonshotKey;
        const QString text = body(b);
        if (c.uploads) {
            ASSERT_EQ(upload->calls.size(), 1u);
            EXPECT_EQ(upload->calls[0].key, QStringLiteral("sk-moon"));
            // The upload is asked for 10000 characters, although the request allows 100000.
            EXPECT_EQ(upload->calls[0].maxChars, 10000);
            // Both uploading cases expect 3500, the speed mode one included, whereas text read
            // from the file itself is cut to 1500 in that mode.
            EXPECT_EQ(text, QString(3500, QLatin1Char('m')) + QStringLiteral("\n\n[注：完整文档共 5000 字符，此处仅显示前 3500 字符用于分类]"));
        } else {
            EXPECT_TRUE(upload->calls.empty());
            EXPECT_EQ(text, officeText);
        }
        for (const auto& call : upload->calls)
            EXPECT_NE(call.key, QStringLiteral("sk-chat"));
    }

    // Locally an .xls is never uploaded; the body is what the readers gave (the sheet's few words), else the
    // loader's Office text naming the type.
    upload->calls.clear();
    DocumentLoadRequest xls = request(writeFile(env.path(QStringLiteral("sheet.xls")), QByteArray("garbage")));
    xls.is_local = true;
    xls.moonshot_key = QStringLiteral("sk-moon");
    const QString xlsText = body(xls);
    EXPECT_TRUE(xlsText.contains(QStringLiteral("garbage")) || xlsText.contains(QStringLiteral("\n文件类型: XLS 文件\n")))
        << xlsText.toStdString();
    EXPECT_TRUE(upload->calls.empty());

    // A workbook's formulas give the results the file holds.
    XlsWriter workbook;
    workbook.addSheet(QStringLiteral("Kosten"));
    workbook.text(0, 0, QStringLiteral("Posten"));
    workbook.text(0, 1, QStringLiteral("Summe"));
    // Rows 1 to 6 store a formula together with its result, the row number times 11.5, so the last
    // one is 69. None of the other results contains those digits, so finding 69 proves that this
    // row was read.
    for (int r = 1; r <= 6; ++r) {
        workbook.text(r, 0, QStringLiteral("Bürobedarf Position %1").arg(r));
        workbook.formulaNumber(r, 1, r * 11.5);
    }
    workbook.text(7, 0, QStringLiteral("Prüfung"));
    // Error results are stored as a code, and this one must appear in the body as #NUM!.
    workbook.formulaError(7, 1, 0x24);
    DocumentLoadRequest formulas = request(workbook.write(env.path(QStringLiteral("kosten.xls"))));
    formulas.is_local = true;
    const QString formulaText = body(formulas);
    for (const char* value : { "Bürobedarf Position 6", "69", "#NUM!" })
        EXPECT_TRUE(formulaText.contains(QString::fromUtf8(value))) << value << " missing from:\n" << formulaText.toStdString();
}

// Fault pinned: a password-protected .xlsx gave the text-extraction page and the search index the advice to
// install spreadsheet components as its content (a protected .doc or .ppt the advice of its reader). Its body now says that the file is password-protected and
// asks for classification by its name; nothing is uploaded, even online with the file-extract key.
TEST_F(OlderDocumentLoaderTest, APasswordEncryptedOfficeFileGivesItsNameAndTheProtection)
{
    // With an answer ready, an upload made by mistake would change the body as well as the list of
    // calls.
    upload->answer = QString(5000, QLatin1Char('m'));
    for (const char* name : { "工资表.xlsx", "board.pptx", "contract.docx", "合同.doc", "review.ppt" }) {
        SCOPED_TRACE(name);
        const QString target = env.path(QString::fromUtf8(name));
        // Protection is marked differently in each format: a flag in the .doc header, a token in
        // the .ppt records, and an encrypted package around the three newer types. The test for
        // ".doc" includes the dot and looks at the end, so "contract.docx" does not match it.
        DocumentLoadRequest r = request(target.endsWith(QLatin1String(".doc")) ? writeWordDocumentRecords(target, kWord97Ident, kFibEncrypted)
                : target.endsWith(QLatin1String(".ppt"))                   ? writePresentationRecords(target, { kEncryptedDocumentToken })
                                                                           : writePasswordEncryptedPackage(target));
        // With this key an unreadable file would be uploaded online, so the lack of a call is due
        // to the protection and not to the lack of a key.
        r.moonshot_key = QStringLiteral("sk-moon");
        const QString extension = QString::fromUtf8(name).section(QLatin1Char('.'), -1).toUpper();
        EXPECT_EQ(body(r), QStringLiteral("【Office文件】\n文件名: ") + QString::fromUtf8(name) + QStringLiteral("\n文件类型: ") + extension
                + QStringLiteral(" 文件\n\n由于文件受密码保护，内容已加密，无法读取，请根据文件名进行合理分类。\n"
                                 "建议分类依据：\n- 文件名中的关键词\n- 文件类型（文档/表格/演示文稿）"));
    }
    // The list is not cleared in the loop, so this one check covers all five files.
    EXPECT_TRUE(upload->calls.empty());
}

TEST_F(OlderDocumentLoaderTest, ScannedAndEmptyPdfs)
{
    env.setVariable("TMPDIR", env.root().toUtf8()); // a private folder of its own: other tests' pages come and go
    // Two pages with empty text have no text layer to read, which sends the loader to rendering
    // and recognition page by page.
    const QString scanned = writeFile(env.path(QStringLiteral("scan.pdf")), makePdf({ QString(), QString() }));
    DocumentLoadRequest online = request(scanned, 3000);
    online.api_key = QStringLiteral("sk-chat");
    // Recognition answers with nothing and vision fails, so each page keeps its heading over a
    // placeholder.
    EXPECT_EQ(body(online), QStringLiteral("--- PDF第1页 ---\n[无法识别文本内容]\n\n--- PDF第2页 ---\n[无法识别文本内容]"));
    EXPECT_EQ(vision->calls.load(), 2); // online with a chat key: the vision service is asked per page
    EXPECT_TRUE(upload->calls.empty());  // no file-extract key: nothing uploaded

    vision->calls = 0;
    // Copied from the online request, so the chat key stays set and the mode is what turns the
    // vision service off.
    DocumentLoadRequest local = online;
    local.is_local = true;
    local.moonshot_key = QStringLiteral("sk-moon");
    EXPECT_TRUE(body(local).startsWith(QStringLiteral("--- PDF第1页 ---")));
    EXPECT_EQ(vision->calls.load(), 0);
    EXPECT_TRUE(upload->calls.empty());
    for (const QString& key : pipeline->keys)
        EXPECT_NE(key, QStringLiteral("sk-moon")); // locally the pipeline gets the own endpoint's (chat) key
    // The page images made for recognition must be gone once the loads return. The folder is asked
    // for after TMPDIR was changed, so it is the private one.
    EXPECT_TRUE(QDir(private_temp_dir()).entryList({ QStringLiteral("pdf_page_*") }).isEmpty());

    const QString empty = writeFile(env.path(QStringLiteral("nothing.pdf")), makePdf({}));
    // Only the beginning is compared because the size that follows depends on the bytes the PDF
    // fixture writes.
    const QString description = body(request(empty));
    EXPECT_TRUE(description.startsWith(QStringLiteral("PDF文件基本信息:\n文件名: nothing.pdf\n页数: 0\n大小: "))) << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("\n\n🔧 无法提取内容，建议解决方案:\n1. ")));
}

// Pins the faults where a page that broke off at an object MuPDF could not read lost the text it had given up
// to there, and where a PDF with a password to open it was described as a file of 0 pages.
TEST_F(OlderDocumentLoaderTest, ABrokenPdfPageCostsOnlyWhatFollowsItsFailure)
{
    const QString first = QStringLiteral("The spring newsletter of the county library opens with its reading club.");
    const QString before = QStringLiteral("Opening hours change in May, as the notice below explains.");
    const QString after = QStringLiteral("This line is drawn after the broken image.");
    const QString third = QStringLiteral("The last page lists the volunteers who organised the book sale.");
    // The middle page draws one line, then an image that cannot be read, then another line. The
    // pages around it are sound and must not suffer from the failure.
    const QString broken = writeFile(env.path(QStringLiteral("broken.pdf")),
        makeContentStreamsPdf({ showTextOperators(first),
            showTextOperators(before) + kZeroWidthInlineImage + '\n' + showTextOperators(after, 100), showTextOperators(third) }));
    const QString text = body(request(broken));
    const qsizetype beforeAt = text.indexOf(before);
    EXPECT_GT(beforeAt, text.indexOf(first)) << text.toStdString();
    // This check rules out -1 for the first text, and with the two order checks around it for the
    // other two as well, so all three are present and in page order.
    EXPECT_GT(text.indexOf(first), -1);
    EXPECT_GT(text.indexOf(third), beforeAt) << text.toStdString();
    // Text drawn after the failure is expected to be lost. This pins how far the reading of such a
    // page gets.
    EXPECT_FALSE(text.contains(after));

    const QString locked = writeFile(env.path(QStringLiteral("locked.pdf")), encryptedPdf(makePdf({ first }), "secret", "owner"));
    const QString description = body(request(locked));
    // A locked file must be told apart from an empty one: the body names the password as the
    // reason and does not claim 0 pages.
    EXPECT_TRUE(description.startsWith(QStringLiteral("无法提取PDF内容："))) << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("password"))) << description.toStdString();
    EXPECT_FALSE(description.contains(QStringLiteral("页数: 0")));
}

// Fault pinned: a PDF whose text layer holds only a short title reached the model as page placeholders
// ("[无法识别文本内容]"), and a short Word document as the Office text naming its type: the text the reader did
// read is the last resort, as in the content extractor.
TEST_F(OlderDocumentLoaderTest, ShortRealTextIsKeptWhenNothingGivesMore)
{
    // At 17 characters the title is short enough for the loader to look for something better,
    // which is what the test needs.
    const QString title = QStringLiteral("PDF test document");
    const QString pdf = writeFile(env.path(QStringLiteral("short.pdf")), makePdf({ title }));
    DocumentLoadRequest online = request(pdf, 3000);
    online.api_key = QStringLiteral("sk-chat");
    // Vision was asked and failed and recognition stayed silent, so the body falls back to the
    // title itself, without a page heading.
    EXPECT_EQ(body(online), title);
    EXPECT_EQ(body(request(pdf)), title);

    // Page text that a recognition step does find still wins over the short layer.
    pipeline->answer = QStringLiteral("PDF test document 第一页：识别出的正文");
    EXPECT_EQ(body(request(pdf)), QStringLiteral("--- PDF第1页 ---\nPDF test document 第一页：识别出的正文"));
    // Makes recognition silent again, so that the short Word text below can come from nowhere but
    // the document.
    pipeline->answer.clear();

    const QString docx = writeDocx(env.path(QStringLiteral("短合同.docx")), paragraph("租赁合同 甲方 乙方"));
    EXPECT_EQ(body(request(docx)), QStringLiteral("租赁合同 甲方 乙方"));
}

// Pins the faults where the older loader's PDF reading was not bounded: its text layer had no time limit, so
// nested forms kept the text-extraction page from ever finishing, and its page loop gave every render 20 s of
// its own. With one budget for the file it ends: with the time-out named in the body, or with the pages
// already read, and no page is started once the budget is used up. The budget is many times what the quick
// passes (a text page, a scanned page's render) cost on this machine now, measured first; the slow pages never
// end or take minutes.
TEST_F(OlderDocumentLoaderTest, APdfThatUsesUpItsTimeEndsWithThePagesAlreadyRead)
{
    pipeline->answer = QStringLiteral("Words read from a rendered page");
    const QString words = QStringLiteral("Quarterly report of the northern sales region, first page");
    std::chrono::milliseconds quickPasses {};
    {
        // The wide budget keeps the measurement from being cut short. It ends with this block,
        // before the tight budget is set.
        const ScopedPdfTimeBudget unhurried(std::chrono::minutes(10));
        for (const QByteArray& pdf : { makePdfPages({ PdfPageContent { words } }), makePdfPages({ PdfPageContent() }, QSize(595, 842)) }) {
            const QString path = writeFile(env.path(QStringLiteral("quick.pdf")), pdf);
            QElapsedTimer timer;
            timer.start();
            // Besides checking the result, this makes sure that the time measured belongs to a
            // pass that gave text.
            EXPECT_FALSE(body(request(path, 5000)).isEmpty());
            quickPasses += std::chrono::milliseconds(timer.elapsed());
        }
    }
    // Quick passes of 100 ms would give 2 s, so the floor of 3 s applies; 400 ms give 8 s. A slow
    // machine thus gets more time and does not fail on the quick pages.
    const auto limit = std::max<std::chrono::milliseconds>(std::chrono::seconds(3), 20 * quickPasses);
    const ScopedPdfTimeBudget budget(limit);
    // The first file has nothing read when time runs out, so its body is the failure message. The
    // second keeps its text page and needs no recognition. The third has one page recognised, the
    // second page reports the error, and the third must not be started.
    const struct {
        const char* name;
        QByteArray pdf;
        QStringList parts; // what the body holds, in order
        size_t recognised; // pages handed to recognition
    } files[] = {
        { "a page of 32 nested forms", makePdfPages({ nestedFormsPage(32) }),
            { QStringLiteral("无法提取PDF内容："), QStringLiteral("slow.pdf") }, 0 },
        { "a text page, then a page of 32 nested forms", makePdfPages({ { words }, nestedFormsPage(32) }), { words }, 0 },
        { "a scanned page, then two pages whose render takes minutes",
            makePdfPages({ PdfPageContent(), repeatedImagePage(), repeatedImagePage() }, QSize(595, 842)),
            { QStringLiteral("--- PDF第1页 ---\nWords read from a rendered page\n\n--- PDF第2页 ---\n[处理页面时出错: "),
                QStringLiteral("slow.pdf") },
            1 },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // The number of keys is compared for each file, so those of the one before have to go.
        pipeline->keys.clear();
        const QString path = writeFile(env.path(QStringLiteral("slow.pdf")), file.pdf);
        QElapsedTimer timer;
        timer.start();
        const QString text = body(request(path, 5000));
        // Ten times the budget, 30 s at the least, leaves room for a loaded machine and for the
        // check of the clock to come late, yet still fails a load that ignores the budget and runs
        // for minutes.
        EXPECT_LT(timer.elapsed(), 10 * limit.count()) << "the quick passes took " << quickPasses.count() << " ms";
        qsizetype at = 0;
        for (const QString& part : file.parts) {
            // The search starts at the place of the previous hit, so the parts must appear in the
            // listed order and not merely somewhere.
            at = text.indexOf(part, at);
            EXPECT_GE(at, 0) << part.toStdString() << " in " << text.toStdString();
        }
        EXPECT_FALSE(text.contains(QStringLiteral("PDF第3页"))) << "a page was started after the budget was used up";
        EXPECT_EQ(pipeline->keys.size(), file.recognised);
    }
}

TEST_F(OlderDocumentLoaderTest, VideoTexts)
{
    // Makes a file of an exact size by extending an empty one, which saves writing real data. The
    // size matters because the loader prints it and uses it for its recommendation.
    const auto sized = [&](const QString& name, qint64 bytes) {
        const QString path = writeFile(env.path(name), QByteArray());
        QFile file(path);
        EXPECT_TRUE(file.resize(bytes));
        return path;
    };
    const qint64 mib = 1048576;

    // Without the plugin the body is a fixed hint, whatever the file's size or name.
    video->installed = false;
    EXPECT_EQ(body(request(sized(QStringLiteral("clip.mp4"), 10))),
        QStringLiteral("视频文件: clip.mp4\n(需要安装ffmpeg才能进行内容分析)\n\n请在个人设置中点击'视频处理插件'按钮下载安装ffmpeg"));

    video->installed = true;
    // The third value is the error. When it is set the loader builds its own text from the file's
    // name and size, and quotes the error in it.
    video->result = { QStringLiteral("视频分析失败: boom"), {}, QStringLiteral("boom") };
    // The name carries a date and a known keyword, and the keyword decides the recommendation. The
    // suffix comes out in lower case, and 5 * 1048576 bytes are shown as 5.0 MB.
    const QString party = body(request(sized(QStringLiteral("3月8日聚会.MP4"), 5 * mib)));
    EXPECT_TRUE(party.startsWith(QStringLiteral("【视频文件智能分类】\n\n文件名: 3月8日聚会.mp4\n文件大小: 5.0 MB\n\n【分析说明】\n由于视频内容提取失败（错误: boom）")))
        << party.toStdString();
    EXPECT_TRUE(party.contains(QStringLiteral("文件名特征：\n- 包含日期信息（可能是按日期记录的个人视频）\n- 检测到关键词\"聚会\"，建议分类为：个人生活\n\n【推荐分类】个人生活\n\n")));
    EXPECT_EQ(video->askedFrames, 5);

    // With neither a date nor a keyword in the name, the size decides: 5 MiB counts as small,
    // while 50 MiB below gives the recommendation for no clear features.
    EXPECT_TRUE(body(request(sized(QStringLiteral("a1.mp4"), 5 * mib))).contains(QStringLiteral("【推荐分类】个人记录/短视频（基于文件较小）")));
    const QString large = body(request(sized(QStringLiteral("a2.mp4"), 50 * mib)));
    EXPECT_TRUE(large.contains(QStringLiteral("\n\n【推荐分类】个人记录/生活片段（基于无明显特征）\n\n【重要提示】")));
    // The section about the name is left out altogether when nothing in the name matched, not
    // printed empty.
    EXPECT_FALSE(large.contains(QStringLiteral("文件名特征")));

    // An empty error marks success, so the analysis text is kept and the frame descriptions are
    // appended, numbered from 1.
    video->result = { QStringLiteral("【视频内容】..."), { { QStringLiteral("会议室") }, { QStringLiteral("白板") }, { QStringLiteral("投影") } }, {} };
    EXPECT_EQ(body(request(sized(QStringLiteral("ok.mkv"), 10))),
        QStringLiteral("【视频内容】...\n\n【关键帧详细分析】\n关键帧1: 会议室\n关键帧2: 白板\n关键帧3: 投影"));
    EXPECT_EQ(codePointCount(body(request(sized(QStringLiteral("ok2.mkv"), 10), 10))), 20); // twice the limit
}

TEST_F(OlderDocumentLoaderTest, ImagesFallBackToTheirHeader)
{
    // A 1x1 PNG.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC");
    // The suffix is in capitals, while the expected text shows it in lower case and keeps the rest
    // of the name: "Dot.PNG" becomes "Dot.png".
    const QString path = writeFile(env.path(QStringLiteral("Dot.PNG")), png);
    // Recognition is silent here, so the body describes what the image header tells. The .jpg
    // below has no readable header and is left with its name alone.
    EXPECT_EQ(body(request(path)), QStringLiteral("图片信息:\n- 文件名: Dot.png\n- 尺寸: 1x1像素\n- 格式: PNG\n- 颜色模式: RGB"));
    EXPECT_EQ(body(request(writeFile(env.path(QStringLiteral("bad.jpg")), QByteArray("no image")))), QStringLiteral("这是一个图片文件: bad.jpg"));
    // Once recognition gives text, it replaces the description for the same file.
    pipeline->answer = QStringLiteral("识别出的文字");
    EXPECT_EQ(body(request(path)), QStringLiteral("识别出的文字"));
}

// The exchange is a function passed in, so no network is involved. The path, key and limit must
// reach it unchanged in a single call, and its text must come back as it is.
TEST(FileExtractUploadTest, LogsTheStartOnceAndHandsTheExchangeItsArguments)
{
    std::vector<std::tuple<QString, QString, int>> calls;
    FileExtractUpload upload([&](const QString& path, const QString& key, int maxChars) {
        calls.emplace_back(path, key, maxChars);
        return QStringLiteral("text");
    });
    EXPECT_EQ(upload.recognize_image_with_moonshot(QStringLiteral("/a/b.docx"), QStringLiteral("sk-moon"), 10000), QStringLiteral("text"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_tuple(QStringLiteral("/a/b.docx"), QStringLiteral("sk-moon"), 10000));
}

// The chat provider's key was once the fallback key of every upload, which sent a DeepSeek or OpenAI key to
// the file-extract provider.
TEST(FileExtractUploadTest, UploadsCarryTheFileExtractKeyAloneAndDeleteTheirRemoteFile)
{
    ScopedTestEnvironment env;
    // Plays the remote file service with the three steps of an upload: the file is sent and gets
    // an id, its text is fetched under that id, and it is deleted again.
    FakeOpenAIServer moonshot;
    moonshot.route("POST", "/v1/files", [](const RecordedRequest&) { return FakeHttpAnswer { 200, R"({"id":"file-1","object":"file"})" }; });
    moonshot.route("GET", "/v1/files/.*/content", [](const RecordedRequest&) {
        return FakeHttpAnswer { 200, nlohmann::json { { "content", std::string(300, 'z') } }.dump() };
    });
    moonshot.route("DELETE", "/v1/files/.*", [](const RecordedRequest&) { return FakeHttpAnswer { 200, "{}" }; });
    GuardedHttpOptions options;
    // Points the client at the fake server, so the real request code runs without leaving the
    // machine.
    options.moonshot_base = moonshot.baseUrl();
    options.permit_wait = std::chrono::milliseconds(2000);
    options.compress_image = [](const QString&, int, int) -> Result<QByteArray> { return QByteArray("JPEG"); };
    // The upload function below holds a reference to this client. It is declared before the
    // services, so it is destroyed after them and outlives that reference.
    GuardedProviderHttp http(options);
    // Starts from the services the program itself uses and replaces the upload alone, so the other
    // readers take part as they do in normal use.
    ExtractionServices services = ExtractionServices::installed();
    services.fileExtract = std::make_shared<FileExtractUpload>(
        [&](const QString& path, const QString& key, int maxChars) { return http.safe_moonshot_recognize(path, key, maxChars); });
    const QString broken = writeFile(env.path(QStringLiteral("broken.docx")), QByteArray("not a zip at all"));

    // Runs the loader and the content extractor on the same unreadable file, since both can
    // upload. Each has one case with both keys and one with the chat key alone, and the loader has
    // a local one too.
    struct Case {
        const char* name;
        std::function<QString()> run;
        bool uploads;
    } cases[] = {
        { "loader online", [&] {
             DocumentLoadRequest r;
             r.file_path = broken;
             r.api_key = QStringLiteral("sk-chat");
             r.moonshot_key = QStringLiteral("sk-moon");
             return OlderDocumentLoader(services).load_document(r).front().page_content;
         }, true },
        { "loader online with the chat key alone", [&] {
             DocumentLoadRequest r;
             r.file_path = broken;
             r.api_key = QStringLiteral("sk-chat");
             return OlderDocumentLoader(services).load_document(r).front().page_content;
         }, false },
        { "loader local", [&] {
             DocumentLoadRequest r;
             r.file_path = broken;
             r.is_local = true;
             r.api_key = QStringLiteral("sk-chat");
             r.moonshot_key = QStringLiteral("sk-moon");
             return OlderDocumentLoader(services).load_document(r).front().page_content;
         }, false },
        { "content extractor online", [&] {
             ExtractorConfig config;
             config.api_key = QStringLiteral("sk-chat");
             config.moonshot_key = QStringLiteral("sk-moon");
             return ContentExtractor(config, services).extract(broken).text;
         }, true },
        { "content extractor online with the chat key alone", [&] {
             ExtractorConfig config;
             config.api_key = QStringLiteral("sk-chat");
             return ContentExtractor(config, services).extract(broken).text;
         }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only the requests of this case in the log, so the key and deletion checks do not
        // look at earlier ones.
        moonshot.clearLog();
        const QString text = c.run();
        const auto requests = moonshot.requests();
        // Covers the sending, the fetching and the deletion alike. With no requests the loop
        // checks nothing, and the uploads flag below decides whether that is right.
        for (const RecordedRequest& request : requests)
            EXPECT_EQ(request.header("authorization"), "Bearer sk-moon");
        if (!c.uploads) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        // The server sends 300 letters, and a run of 50 is enough to know them, so the check does
        // not depend on how each caller cuts or frames the text.
        EXPECT_TRUE(text.contains(QString(50, QLatin1Char('z')))) << text.toStdString();
        // The path must hold the id that the sending step returned, so deleting some other file
        // would not count.
        const bool deleted = std::any_of(requests.begin(), requests.end(),
            [](const RecordedRequest& r) { return r.method == "DELETE" && r.path == "/v1/files/file-1"; });
        EXPECT_TRUE(deleted);
    }
    // Two of the five cases upload, the loader and the extractor with both keys, so the start line
    // must stand in the log twice. More would mean a second line per upload or one written without
    // an upload.
    QFile log(logger().appLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("🌙 [Moonshot识别-开始] 文件=broken.docx")), 2); // once per upload
}

} // namespace
} // namespace zev::test
