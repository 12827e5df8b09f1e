/*
 * Runs the Moonshot processor against a local fake server, so that uploads, content answers,
 * deletions and chat calls are checked without a network. A document goes up through the Files
 * API, its content is read back, and the processor then either keeps that content as it is or has
 * the chat model condense it. The fixture hands each processor the fake's base URL, a temporary
 * folder of its own and a clock the test can move. Tests steer the fake through its public fields
 * between calls, then check the return value, the recorded requests, the folder and the
 * application log. Uploads and deletions pile up over a test, so later steps count on from earlier
 * ones.
 */
#include "extract/pdf/pdf_moonshot_processor.h"

#include "extract/pdf/pdf_document.h"
#include "foundation/logger.h"
#include "support/fake_openai_server.h"
#include "support/pdf_fixture.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace zev::test {
namespace {

using json = nlohmann::json;

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Reads the log file anew at each call, so a check sees what earlier steps of the test logged as
// well. A log that cannot be opened gives an empty string, which makes a `contains` check fail
// instead of passing unnoticed.
QString appLog()
{
    QFile file(logger().appLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A Files API that keeps what it was sent: each upload gets the id "file-<n>", its content answer is
// `content` (or `contentStatus`), the list names `listed`, and a DELETE of an id in `undeletable` fails.
class FakeFilesApi {
public:
    // Registers the four Files API routes. The handlers read the status and content fields at each
    // request, so a test can change them after the processor was made and the next call meets the
    // new behaviour.
    FakeFilesApi()
    {
        server.route("POST", "/v1/files", [this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            // A refused upload returns before anything is recorded and so uses up no id: after one
            // refusal the first accepted upload is still "file-1".
            if (uploadStatus != 200)
                return FakeHttpAnswer { uploadStatus, R"({"error":{"message":"rejected"}})" };
            // An upload without a "file" part is recorded as an empty pair. `uploads` and
            // `purposes` thus stay the same length, and the test fails on the empty name instead
            // of on an exception from `at`.
            uploads.push_back(request.form.count("file") ? request.form.at("file") : std::pair<std::string, std::string>());
            purposes.push_back(request.form.count("purpose") ? request.form.at("purpose").second : std::string());
            return FakeHttpAnswer { 200, json { { "id", "file-" + std::to_string(uploads.size()) }, { "object", "file" } }.dump() };
        });
        server.route("GET", "/v1/files/[^/]+/content", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            return FakeHttpAnswer { contentStatus, content };
        });
        server.route("DELETE", "/v1/files/.+", [this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            const std::string id = request.path.substr(request.path.rfind('/') + 1);
            // Recorded before the refusal is decided, so `deleted` lists the deletions asked for,
            // including those answered with 404.
            deleted.push_back(id);
            return undeletable.count(id) ? FakeHttpAnswer { 404, R"({"error":{"message":"no such file"}})" } : FakeHttpAnswer { 200, "{}" };
        });
        server.route("GET", "/v1/files", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            if (listStatus != 200)
                return FakeHttpAnswer { listStatus, "{}" };
            json data = json::array();
            for (const std::string& id : listed)
                data.push_back({ { "id", id }, { "object", "file" } });
            return FakeHttpAnswer { 200, json { { "object", "list" }, { "data", data } }.dump() };
        });
        // The chat model's answer. It differs from the uploaded texts, so a test can tell from the
        // returned text whether the content was kept or condensed.
        server.setDefaultReply(FakeReply::text(u("模型浓缩的内容")));
    }

    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> deletedIds()
    {
        std::lock_guard lock(mutex);
        return deleted;
    }

    FakeOpenAIServer server;
    std::mutex mutex; // guards everything below
    int uploadStatus = 200;
    std::vector<std::pair<std::string, std::string>> uploads; // (file name, bytes)
    std::vector<std::string> purposes;
    int contentStatus = 200;
    // JSON whose "content" has 31 characters, above the 20 from which extracted text is kept, so
    // by default a document is processed without a chat request.
    std::string content = json { { "content", "发票号码：12345，金额：678元，开票日期：二〇二六年三月" } }.dump();
    std::vector<std::string> deleted;
    std::set<std::string> undeletable;
    std::vector<std::string> listed;
    int listStatus = 200;
};

class PdfMoonshotProcessorTest : public ::testing::Test {
protected:
    // Both folders exist before a test body runs, because the tests write files into them before
    // or just after making a processor.
    PdfMoonshotProcessorTest()
    {
        QDir().mkpath(tempDir);
        QDir().mkpath(userDir);
    }

    PdfMoonshotOptions options()
    {
        PdfMoonshotOptions o;
        o.api_base = files.server.baseUrl();
        o.temp_dir = tempDir;
        // Reads the member at each call instead of copying its value, so moving `now` also reaches
        // processors that were made earlier.
        o.now = [this] { return now; };
        return o;
    }

    // Sorted by name, so the result can be compared with a literal list whatever order the file
    // system gives.
    QStringList tempEntries() const { return QDir(tempDir).entryList(QDir::Files, QDir::Name); }

    // Must stay ahead of the two paths: members are initialised in the order of their declaration,
    // and both paths are built from `env`.
    ScopedTestEnvironment env;
    const QString tempDir = env.path(QStringLiteral("tmp"));
    const QString userDir = env.path(QStringLiteral("documents"));
    QDateTime now = QDateTime::currentDateTime();
    FakeFilesApi files;
};

TEST_F(PdfMoonshotProcessorTest, ConstructionSweepsPageExtractFilesOlderThanAnHour)
{
    // Taken before the files are written, so none is older than this moment. At 59 minutes past it
    // they are surely under an hour old, and at 61 minutes they are over it unless writing them
    // took a whole minute.
    const QDateTime madeAt = QDateTime::currentDateTime();
    for (const char* name : { "pdf_extract_0a1b2c3d.pdf", "pdf_extract_99ffee00.pdf", "pdf_extract_x.docx", "report.pdf" })
        writeFile(tempDir + QLatin1Char('/') + QLatin1String(name), "x");
    const QStringList all = tempEntries();

    now = madeAt.addSecs(59 * 60);
    // The sweep runs in the constructor, so making the object is the step under test.
    PDFMoonshotProcessor young(QStringLiteral("sk-moon"), options());
    EXPECT_EQ(tempEntries(), all) << "59 minutes old: kept";

    now = madeAt.addSecs(61 * 60);
    // Made when the files are already old enough to go, so it is the missing key alone that keeps
    // them.
    PDFMoonshotProcessor keyless(QString(), options());
    EXPECT_FALSE(keyless.is_available());
    EXPECT_EQ(tempEntries(), all) << "no key: no client and no clean-up";
    EXPECT_TRUE(appLog().contains(u("无法初始化Moonshot API客户端：缺少依赖或API密钥")));

    // The two files left each match half of the pattern: one has the prefix but ends in ".docx",
    // the other ends in ".pdf" but lacks the prefix. Both halves are needed for a deletion.
    PDFMoonshotProcessor old(QStringLiteral("sk-moon"), options());
    EXPECT_TRUE(old.is_available());
    EXPECT_EQ(tempEntries(), (QStringList { QStringLiteral("pdf_extract_x.docx"), QStringLiteral("report.pdf") }))
        << "61 minutes old: deleted; other names are never touched";
    EXPECT_TRUE(appLog().contains(u("清理了 2 个旧临时PDF文件")));
    EXPECT_TRUE(files.server.requests().empty()) << "construction makes no request";

    // The forced clean-ups ignore the age; the module's variant counts, and answers 0 for a missing folder.
    writeFile(tempDir + QStringLiteral("/pdf_extract_12345678.pdf"), "x");
    writeFile(tempDir + QStringLiteral("/pdf_extract_abcdef01.pdf"), "x");
    // The two files were written a moment ago, so the limit of 60 keeps them. The call below,
    // which takes no limit, removes the same two.
    EXPECT_EQ(cleanup_moonshot_temp_files(tempDir, 60), 0);
    EXPECT_EQ(cleanup_all_moonshot_temp_files(tempDir), 2);
    EXPECT_TRUE(appLog().contains(u("全局强制清理了 2 个临时PDF文件")));
    // A missing folder also answers 0, as a folder with nothing to delete does; only the log line
    // tells the two apart.
    EXPECT_EQ(cleanup_moonshot_temp_files(env.path(QStringLiteral("missing"))), 0);
    EXPECT_TRUE(appLog().contains(u("全局清理临时文件目录失败: ")));
    writeFile(tempDir + QStringLiteral("/pdf_extract_12345678.pdf"), "x");
    old.cleanup_all_temp_files();
    EXPECT_EQ(tempEntries(), (QStringList { QStringLiteral("pdf_extract_x.docx"), QStringLiteral("report.pdf") }));
}

TEST_F(PdfMoonshotProcessorTest, APdfIsUploadedAsAPageExtractOfItsFirstPages)
{
    // One row lies above the ten-page limit and is cut, the other lies below it and must go up
    // whole, without padding.
    const struct {
        int pages;
        int uploadedPages;
    } rows[] = { { 25, 10 }, { 3, 3 } };
    PDFMoonshotProcessor processor(QStringLiteral("sk-moon"), options());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pages);
        QStringList texts;
        for (int page = 1; page <= row.pages; ++page)
            texts << QStringLiteral("Page %1 of the annual report with enough words to count as a text layer").arg(page);
        // The upper-case extension checks that the file type is recognised whatever its case.
        const QString source = writeFile(userDir + QStringLiteral("/report-%1.PDF").arg(row.pages), makePdf(texts));
        // Uploads of earlier rows remain in the list. In the second row `before` is 1, so the new
        // upload is the second and its id is "file-2".
        const std::size_t before = files.uploads.size();

        const std::optional<QString> text = processor.process_document_with_moonshot(source);

        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, u("发票号码：12345，金额：678元，开票日期：二〇二六年三月")) << "taken from the JSON, no chat";
        EXPECT_EQ(files.server.chatRequestCount(), 0);
        ASSERT_EQ(files.uploads.size(), before + 1);
        const auto& [name, bytes] = files.uploads.back();
        EXPECT_TRUE(QString::fromStdString(name).startsWith(QStringLiteral("pdf_extract_"))) << name;
        EXPECT_TRUE(QString::fromStdString(name).endsWith(QStringLiteral(".pdf"))) << name;
        EXPECT_EQ(files.purposes.back(), "file-extract");
        const QString uploaded = writeFile(env.path(QStringLiteral("uploaded.pdf")), QByteArray::fromStdString(bytes));
        // The uploaded bytes are opened as a PDF again, which proves that the extract is a
        // readable document and not just a truncated file.
        auto pdf = PdfDocument::open(uploaded);
        ASSERT_TRUE(pdf.ok()) << pdf.error().describe().toStdString();
        EXPECT_EQ(pdf.value()->pageCount(), row.uploadedPages);
        // Looks at the last uploaded page: for 25 pages that is index 9, which must hold "Page 10
        // ". The blank after the number keeps "Page 1" from matching "Page 10".
        EXPECT_TRUE(pdf.value()->pageText(row.uploadedPages - 1, 1000).valueOr({}).contains(QStringLiteral("Page %1 ").arg(row.uploadedPages)))
            << "pages kept in order";
        EXPECT_EQ(files.deletedIds().back(), "file-" + std::to_string(before + 1)) << "the remote copy is deleted";
        EXPECT_TRUE(tempEntries().isEmpty()) << "the page-extract file is gone: " << tempEntries().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(QFileInfo::exists(source));
    }
}

TEST_F(PdfMoonshotProcessorTest, AUsersDocumentNamedLikeAPageExtractIsNeverDeleted)
{
    // Pins the fault where any uploaded file whose name held "pdf_extract_" was deleted after its upload.
    const QString docx = writeFile(userDir + QStringLiteral("/pdf_extract_x.docx"), "PK user's own document");
    // The harder case: this file lies in the temporary folder itself and its name fits the sweep's
    // pattern. It survives the constructor below only because it is new, and must then survive its
    // own upload too.
    const QString pdfLookalike = writeFile(tempDir + QStringLiteral("/pdf_extract_1a2b3c4d.pdf"), makePdf({ QStringLiteral("mine") }));
    PDFMoonshotProcessor processor(QStringLiteral("sk-moon"), options());

    EXPECT_TRUE(processor.process_word_with_moonshot(docx).has_value());
    // A bare upload leaves the remote copy in place for the caller, so "file-2" is missing from
    // the deletions checked below although two files went up.
    EXPECT_TRUE(processor.upload_file_to_moonshot(pdfLookalike).has_value());

    EXPECT_TRUE(QFileInfo::exists(docx));
    EXPECT_TRUE(QFileInfo::exists(pdfLookalike));
    ASSERT_EQ(files.uploads.size(), 2u);
    EXPECT_EQ(files.uploads[0].first, "pdf_extract_x.docx");
    EXPECT_EQ(files.uploads[0].second, "PK user's own document");
    EXPECT_EQ(files.deletedIds(), (std::vector<std::string> { "file-1" })) << "the Word flow deletes its remote copy";
}

TEST_F(PdfMoonshotProcessorTest, ExtractedContentIsKeptWhenItIsTextAndCondensedOtherwise)
{
    // 2,500 characters, longer than the 2,000 that go into a prompt, so this row also checks the
    // cut.
    const QString longJunk = QString(2500, QLatin1Char('#'));
    // `chat` says whether the model must be asked. Two rows share the same valid Chinese text and
    // differ only in `skipIfValid`, which shows that the flag alone sends good text to the model.
    const struct {
        const char* name;
        std::string content;
        bool skipIfValid;
        const char* expected; // nullptr: nothing
        bool chat;
    } rows[] = {
        { "JSON content of more than 20 characters", json { { "content", "这是一份关于年度预算的会议纪要，共有三项决议。" } }.dump(), true,
            "这是一份关于年度预算的会议纪要，共有三项决议。", false },
        { "JSON text field", json { { "text", "Minutes of the budget meeting, three resolutions" } }.dump(), true,
            "Minutes of the budget meeting, three resolutions", false },
        { "JSON without content, text or a string data", json { { "data", { 1, 2 } }, { "object", "file" } }.dump(), true, "模型浓缩的内容",
            true },
        { "JSON content too short", json { { "content", "短" } }.dump(), true, "模型浓缩的内容", true },
        { "plain Chinese text", "这是一份关于年度预算的会议纪要，共有三项决议，由财务部提交。", true,
            "这是一份关于年度预算的会议纪要，共有三项决议，由财务部提交。", false },
        { "valid text, skip_if_valid off", "这是一份关于年度预算的会议纪要，共有三项决议，由财务部提交。", false, "模型浓缩的内容", true },
        { "binary-looking content", longJunk.toStdString(), true, "模型浓缩的内容", true },
    };
    PDFMoonshotProcessor processor(QStringLiteral("sk-moon"), options());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the request log, so that the count below covers this row only.
        files.server.clearLog();
        const std::optional<QString> text = processor.analyze_with_moonshot(QString::fromStdString(row.content), {}, row.skipIfValid);
        ASSERT_EQ(text.has_value(), row.expected != nullptr);
        if (row.expected) {
            EXPECT_EQ(*text, u(row.expected));
        }
        ASSERT_EQ(files.server.chatRequestCount(), row.chat ? 1 : 0);
        if (!row.chat)
            continue;
        const RecordedRequest chat = files.server.chatRequests()[0];
        EXPECT_EQ(chat.header("authorization"), "Bearer sk-moon");
        const json body = chat.json();
        EXPECT_EQ(body["model"], "moonshot-v1-8k");
        EXPECT_EQ(body["max_tokens"], 800);
        EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.1);
        ASSERT_EQ(body["messages"].size(), 1u);
        EXPECT_EQ(body["messages"][0]["role"], "user");
        const QString prompt = QString::fromStdString(body["messages"][0]["content"].get<std::string>());
        const QString head = u("请从以下内容中提取关键信息用于文件分类（限500字）：\n\n");
        EXPECT_TRUE(prompt.startsWith(head)) << prompt.toStdString();
        // The prompt carries the raw content, not a field taken from it: for the row with the
        // short "content" the model gets the whole JSON object.
        EXPECT_EQ(prompt.mid(head.size()), QString::fromStdString(row.content).left(2000));
    }

    // When the model fails, the result is nothing; the unusable content is not handed back in its
    // place.
    files.server.setDefaultReply(FakeReply::httpError(401));
    EXPECT_FALSE(processor.analyze_with_moonshot(longJunk).has_value());
    EXPECT_TRUE(appLog().contains(u("使用Moonshot API分析失败: ")));
}

TEST_F(PdfMoonshotProcessorTest, TextRules)
{
    // With its padding the row below is 25 characters long, but only these 19 count once the
    // blanks at both ends are gone.
    const QString nineteen = QStringLiteral("abcdefghij klmnopqr"); // 19 characters
    const QString twentyIdeographs = u("一二三四五六七八九十壹贰叁肆伍陆柒捌玖拾");
    // This string and the next are both 20 characters long, so the number of ideographs decides:
    // 11 are enough, 10 are not.
    const QString elevenIdeographsInTwenty = u("一二三四五六七八九十壹 abcdefgh"); // 11 ideographs, 20 characters
    const QString tenIdeographsInTwenty = u("一二三四五六七八九十 abcdefghi");
    // Gives `n` short words without ideographs. 20 of them already make 69 characters, so length
    // is no obstacle and the rows for 20 and 21 words find the limit of the word count: more than
    // 20 are needed.
    auto words = [](int n) {
        QStringList list;
        for (int i = 0; i < n; ++i)
            list << QStringLiteral("w%1").arg(i);
        return list.join(QLatin1Char(' '));
    };
    // The last two rows separate JSON from text that merely begins like it. A complete object is
    // refused despite its 30 words, even behind leading blanks, while a bracket followed by words
    // that do not parse counts as ordinary text.
    const struct {
        QString content;
        bool valid;
    } validity[] = {
        { QString(), false },
        { QStringLiteral("   ") + nineteen + QStringLiteral("  \n"), false },
        { elevenIdeographsInTwenty, true },
        { tenIdeographsInTwenty, false },
        { twentyIdeographs, true },
        { words(20), false },
        { words(21), true },
        { QStringLiteral("  {\"content\": \"") + words(30) + QStringLiteral("\"}"), false },
        { QStringLiteral("[") + words(30) + QStringLiteral(" not json"), true },
    };
    for (const auto& row : validity)
        EXPECT_EQ(PDFMoonshotProcessor::_is_valid_extracted_text(row.content), row.valid) << row.content.toStdString();

    // "content" wins over "text", "data" counts only when it is a string, and a bare JSON string
    // is taken as it is. Length plays no part here: two characters are returned, and it is the
    // analysis that later turns short text away.
    const struct {
        const char* content;
        std::optional<const char*> text;
    } fromJson[] = {
        { R"( {"content": "正文", "text": "别的"} )", "正文" },
        { R"({"text": "正文"})", "正文" },
        { R"({"data": "正文"})", "正文" },
        { R"({"data": ["正文"]})", std::nullopt },
        { R"("正文")", "正文" },
        { R"(["正文"])", std::nullopt },
        { "正文，不是 JSON", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& row : fromJson) {
        const std::optional<QString> text = PDFMoonshotProcessor::_extract_text_from_json(u(row.content));
        // Has to be an ASSERT: the loop body reads `*row.text` whenever `text` is set, which is
        // valid only if both agree.
        ASSERT_EQ(text.has_value(), row.text.has_value()) << row.content;
        if (text) {
            EXPECT_EQ(*text, u(*row.text));
        }
    }
}

TEST_F(PdfMoonshotProcessorTest, FailedStepsGiveNothingAndLeaveNoCopyBehind)
{
    // Two pages without text, so the type check finds a text length of 0 and reports a scanned
    // PDF.
    const QString pdf = writeFile(userDir + QStringLiteral("/scan.pdf"), makePdf({ QString(), QString() }));
    const QString docx = writeFile(userDir + QStringLiteral("/letter.docx"), "PK letter");
    PDFMoonshotProcessor processor(QStringLiteral("sk-moon"), options());

    // The upload is refused.
    files.uploadStatus = 500;
    EXPECT_FALSE(processor.process_pdf_with_moonshot(pdf).has_value());
    EXPECT_TRUE(appLog().contains(u("PDF类型检测结果: 扫描型/图片型 PDF，文本长度: 0")));
    EXPECT_TRUE(appLog().contains(u("上传文件到Moonshot失败: ")));
    EXPECT_TRUE(tempEntries().isEmpty());
    EXPECT_TRUE(files.deletedIds().empty());

    // The content cannot be read: the copy that reached the server is deleted all the same.
    files.uploadStatus = 200;
    files.contentStatus = 404;
    EXPECT_FALSE(processor.process_word_with_moonshot(docx).has_value());
    // The id is "file-1" because the refused upload above was never recorded.
    EXPECT_EQ(files.deletedIds(), (std::vector<std::string> { "file-1" }));

    // The condensing fails: nothing, and the remote file is still deleted.
    files.contentStatus = 200;
    // Neither JSON nor valid text, so the processor has to ask the model, which the next line
    // makes fail.
    files.content = "%%binary%%";
    files.server.setDefaultReply(FakeReply::httpError(401));
    EXPECT_FALSE(processor.process_pdf_with_moonshot(pdf).has_value());
    EXPECT_TRUE(appLog().contains(u("Moonshot分析失败")));
    EXPECT_EQ(files.deletedIds(), (std::vector<std::string> { "file-1", "file-2" }));
    EXPECT_TRUE(tempEntries().isEmpty());

    // Unsupported and unreadable inputs, and a processor without a key, send nothing.
    files.server.clearLog();
    // The upper-case extension appears in lower case in the log line, since the type is compared
    // in that form.
    const QString slides = writeFile(userDir + QStringLiteral("/deck.PPTX"), "PK");
    EXPECT_FALSE(processor.process_document_with_moonshot(slides).has_value());
    EXPECT_TRUE(appLog().contains(u("不支持的文件类型: .pptx")));
    const QString broken = writeFile(userDir + QStringLiteral("/broken.pdf"), "not a pdf");
    // Fails while the page extract is being made, before any upload, so the request log stays
    // empty.
    EXPECT_FALSE(processor.process_pdf_with_moonshot(broken).has_value());
    EXPECT_TRUE(appLog().contains(u("创建临时PDF失败")));
    // A file that cannot be opened is not reported as scanned; false here does not mean that it
    // has a text layer.
    EXPECT_FALSE(processor.is_scanned_or_image_pdf(broken));
    PDFMoonshotProcessor keyless(QString(), options());
    EXPECT_FALSE(keyless.process_pdf_with_moonshot(pdf).has_value());
    EXPECT_FALSE(keyless.process_word_with_moonshot(docx).has_value());
    EXPECT_FALSE(keyless.upload_file_to_moonshot(docx).has_value());
    EXPECT_EQ(keyless.cleanup_moonshot_server_files(), 0);
    EXPECT_TRUE(files.server.requests().empty());
    EXPECT_TRUE(tempEntries().isEmpty());
}

TEST_F(PdfMoonshotProcessorTest, ServerCleanUpDeletesEveryListedFileItCan)
{
    // The last id holds a question mark. Put into the URL unescaped, it would begin a query, and
    // the request would name "file-c" instead.
    files.listed = { "file-a", "file-b", "file-c?x=1" };
    files.undeletable = { "file-b" };
    PDFMoonshotProcessor processor(QStringLiteral("sk-moon"), options());

    // Three files are listed and 2 is returned: only successful deletions count, and the refusal
    // of "file-b" does not keep "file-c?x=1" from being tried.
    EXPECT_EQ(processor.cleanup_moonshot_server_files(), 2);
    std::vector<std::string> paths;
    for (const RecordedRequest& request : files.server.requests())
        if (request.method == "DELETE")
            paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string> { "/v1/files/file-a", "/v1/files/file-b", "/v1/files/file-c?x=1" }))
        << "each id is one path segment, never a query";
    EXPECT_TRUE(appLog().contains(u("删除Moonshot服务器文件失败 file-b: ")));

    // A list that cannot be fetched gives 0, as an empty list would.
    files.listStatus = 404;
    EXPECT_EQ(processor.cleanup_moonshot_server_files(), 0);

    // The module's keyed instance is kept for its key and replaced for another; without a key it cleans nothing.
    const auto first = get_pdf_moonshot_processor(QStringLiteral("sk-one"));
    EXPECT_EQ(get_pdf_moonshot_processor(QStringLiteral("sk-one")), first);
    const auto second = get_pdf_moonshot_processor(QStringLiteral("sk-two"));
    EXPECT_NE(second, first);
    EXPECT_EQ(second->moonshot_api_key(), QStringLiteral("sk-two"));
    EXPECT_EQ(cleanup_moonshot_server_files(QString()), 0);
    EXPECT_TRUE(appLog().contains(u("Moonshot处理器不可用，无法清理服务器文件")));
}

} // namespace
} // namespace zev::test
