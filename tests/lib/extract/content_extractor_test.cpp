#include "extract/content_extractor.h"

#include "foundation/activity_tracker.h"
#include "foundation/folders.h"

#include "common/abandonable_call.h"
#include "common/current_stop.h"
#include "common/text_cut.h"
#include "extract/image/image_recognition_backends.h"
#include "extract/image/image_text_pipeline.h"
#include "models/circuit_breaker.h"
#include "models/guarded_provider_http.h"
#include "support/fake_openai_server.h"
#include "support/pdf_fixture.h"
#include "support/office_fixture.h"
#include "support/compound_file_fixture.h"
#include "support/encoded_text.h"
#include "support/legacy_office_fixture.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::test {

namespace {

// Records every request; answers with a fixed text. Notes whether the image existed while it was asked.
class RecordingPipeline final : public ImageTextPipeline {
public:
    explicit RecordingPipeline(QString answer = {}) : m_answer(std::move(answer)) {}
    ReaderResult recognize_image_with_priority(const ImageRecognitionRequest& request) override
    {
        std::lock_guard lock(m_mutex);
        requests.push_back(request);
        existedDuringCall.push_back(QFileInfo::exists(request.imagePath));
        return { m_answer, QStringLiteral("fake") };
    }
    std::mutex m_mutex;
    std::vector<ImageRecognitionRequest> requests;
    std::vector<bool> existedDuringCall;

private:
    QString m_answer;
};

class RecordingFileExtract final : public FileExtractService {
public:
    explicit RecordingFileExtract(QString answer) : m_answer(std::move(answer)) {}
    QString recognize_image_with_moonshot(const QString& filePath, const QString& apiKey, int maxChars) override
    {
        std::lock_guard lock(m_mutex);
        calls.push_back({ filePath, apiKey, maxChars });
        return m_answer;
    }
    struct Call {
        QString path;
        QString key;
        int maxChars;
    };
    std::mutex m_mutex;
    std::vector<Call> calls;

private:
    QString m_answer;
};

ExtractionServices servicesWith(std::shared_ptr<ImageTextPipeline> pipeline, std::shared_ptr<FileExtractService> fileExtract = nullptr)
{
    ExtractionServices services;
    services.imagePipeline = std::move(pipeline);
    services.fileExtract = fileExtract ? std::move(fileExtract) : std::make_shared<FileExtractServiceNotInstalled>();
    return services;
}

QString writePng(const QString& path, int width, int height, int bands)
{
    VIPS_INIT("test");
    VipsImage* black = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", bands, nullptr), 0);
    EXPECT_EQ(vips_pngsave(black, QFile::encodeName(path).constData(), nullptr), 0);
    g_object_unref(black);
    return path;
}

QStringList pdfPageImagesInTemp()
{
    return QDir(private_temp_dir()).entryList({ QStringLiteral("pdf_page_*") }, QDir::Files);
}


// A pipeline with no step that could answer: no key, no vision model, no endpoint.
class UnableToRecognise final : public ImageTextPipeline {
public:
    ReaderResult recognize_image_with_priority(const ImageRecognitionRequest&) override
    {
        ++asked;
        return { QString(), QStringLiteral("识别失败") };
    }
    bool canRecognize(const ImageRecognitionRequest&) override { return false; }
    std::atomic<int> asked { 0 };
};

const QString kLongAnswer = QStringLiteral("This is what the file-extract service read from the uploaded file, long enough.");

struct EncodedFile {
    const char* name;
    QByteArray bytes;
    QString text; // what reading it gives
};

// Extracts each file, written under its name and `extension`, and checks that it gives its text.
void expectEachRead(const ScopedTestEnvironment& env, const std::vector<EncodedFile>& files, const char* extension, const QString& method)
{
    ContentExtractor extractor;
    for (const EncodedFile& file : files) {
        SCOPED_TRACE(file.name);
        const ExtractionResult result = extractor.extract(writeFile(env.path(QString::fromLatin1(file.name) + QLatin1String(extension)), file.bytes));
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(result.text, file.text);
        EXPECT_EQ(result.method, method);
    }
}

} // namespace

TEST(ContentExtractorTest, CutsTextAtTheLimitCountingCodePoints)
{
    ScopedTestEnvironment env;
    struct Row {
        QString unit;
        int length;
        int maxChars;
        bool speed;
        int expectedLength;
        bool truncated;
    };
    const Row rows[] = {
        { QStringLiteral("a"), 5000, 5000, false, 5000, true },  // exactly the limit counts as cut
        { QStringLiteral("a"), 4999, 5000, false, 4999, false },
        { QStringLiteral("文"), 8000, 5000, true, 1500, true },  // speed mode caps at 1500
        { QStringLiteral("文"), 8000, 600, true, 600, true },    // a smaller limit wins over the cap
        { QStringLiteral("😀"), 30, 20, false, 20, true },       // surrogate pairs are never split
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(index);
        ExtractorConfig config;
        config.speed_mode = row.speed;
        ContentExtractor extractor(config);
        const QString path = writeFile(env.path(QStringLiteral("limit%1.txt").arg(index++)), row.unit.repeated(row.length).toUtf8());
        const ExtractionResult result = extractor.extract(path, row.maxChars);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(codePointCount(result.text), row.expectedLength);
        EXPECT_EQ(result.truncated, row.truncated);
        EXPECT_EQ(result.method, QStringLiteral("direct_read"));
    }
}

TEST(ContentExtractorTest, EachHandlerRunIsAnExtractActivityNamingFileAndHandler)
{
    ScopedTestEnvironment env;
    ContentExtractor extractor{ExtractorConfig{}};
    const QString path = writeFile(env.path(QStringLiteral("notes.txt")), "some plain text");
    ASSERT_TRUE(extractor.extract(path, 100).ok());
    ASSERT_TRUE(extractor.extract(path, 100).ok()); // a cache hit runs no handler
    ActivityTracker::instance().flush();

    QFile log(get_log_paths().log_dir + QStringLiteral("/activity.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const QString detail = QStringLiteral(" | extract | notes.txt | .txt:_extract_text");
    EXPECT_EQ(text.count(QStringLiteral("BEGIN")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("END")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(detail)) << text.toStdString();
}

TEST(ContentExtractorTest, RejectsBadInputWithoutCaching)
{
    ScopedTestEnvironment env;
    ContentExtractor extractor;
    const QString noExt = writeFile(env.path(QStringLiteral("README")), "hello");
    const QString htm = writeFile(env.path(QStringLiteral("page.htm")), "<p>hello</p>");
    const QString blank = writeFile(env.path(QStringLiteral("blank.txt")), "  \n\t ");
    const QString missing = QFileInfo(env.path(QStringLiteral("missing.txt"))).absoluteFilePath();
    struct Row {
        QString path;
        QString text;
        QString method;
        QString error;
    };
    const Row rows[] = {
        { QString(), QString(), QString(), QStringLiteral("Empty file path") },
        { missing, QString(), QString(), QStringLiteral("File not found: ") + missing },
        { noExt, QStringLiteral("Unsupported file type: "), QStringLiteral("none"), QStringLiteral("No handler for extension ") },
        { htm, QStringLiteral("Unsupported file type: .htm"), QStringLiteral("none"), QStringLiteral("No handler for extension .htm") },
        { blank, QString(), QStringLiteral("direct_read"), QStringLiteral("File is empty") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const ExtractionResult result = extractor.extract(row.path);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.text, row.text);
        EXPECT_EQ(result.method, row.method);
        EXPECT_EQ(result.error.value_or(QString()), row.error);
    }
    // Only the blank text file went through a handler, so only it is cached.
    EXPECT_EQ(extractor.cache_size(), 1u);
}

// Pins the fault where a FIFO (or a link to a device) given to the extractor blocked its thread for ever:
// opening a FIFO for reading waits for a writer.
TEST(ContentExtractorTest, FifosAndDevicesAreRefusedWithoutWaiting)
{
    ScopedTestEnvironment env;
    const QString fifo = QFileInfo(env.path(QStringLiteral("pipe.txt"))).absoluteFilePath();
    const QString device = QFileInfo(env.path(QStringLiteral("zero.txt"))).absoluteFilePath();
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(device).constData()), 0);
    for (const QString& path : {fifo, device}) {
        SCOPED_TRACE(path.toStdString());
        auto pending = std::async(std::launch::async, [path] { return ContentExtractor().extract(path); });
        if (pending.wait_for(std::chrono::seconds(600)) != std::future_status::ready) {
            // Unblock the reader so that the test ends, then fail.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            FAIL() << "the extraction waits on a file that is not regular";
        }
        const ExtractionResult result = pending.get();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error.value_or(QString()), QStringLiteral("Not a regular file: ") + path);
    }
}

// Pins the fault where no caller handed the file-extract provider's record to the image-text pipeline, so a
// "kimi-" model was never used to read images. Through the real guarded vision exchange to a local server.
TEST(ContentExtractorTest, AKimiFileExtractModelReadsImagesByVisionOthersUpload)
{
    ScopedTestEnvironment env;
    reset_circuit_breaker();
    FakeOpenAIServer server;
    const QString seen = QStringLiteral("一张发票的照片，抬头写着某某公司，金额一千二百元，日期是去年十月。");
    server.setDefaultReply(FakeReply::text(seen));
    GuardedHttpOptions options;
    options.compress_image = [](const QString&, int, int) -> Result<QByteArray> { return QByteArray("JPEG-BYTES"); };
    auto http = std::make_shared<GuardedProviderHttp>(options);
    const QString image = writePng(env.path(QStringLiteral("invoice.png")), 8, 8, 3);

    const struct {
        const char* model;
        bool byVision;
    } cases[] = {{"kimi-k2.5", true}, {"moonshot-v1-8k", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        server.clearLog();
        auto fileExtract = std::make_shared<RecordingFileExtract>(kLongAnswer);
        ImageRecognitionBackends backends;
        backends.safe_online_model_recognize = [http](const QString& path, const QString& key, const QString& base,
                                                      const QString& model, int maxChars) {
            return http->safe_online_model_recognize(path, key, base, model, maxChars);
        };
        backends.fileExtract = fileExtract;
        ExtractorConfig config;
        config.moonshot_key = QStringLiteral("moonshot-key");
        config.moonshot_info = ModelConnectionRecord{server.baseUrl(), QStringLiteral("moonshot-key"), QString::fromUtf8(c.model)};
        ContentExtractor extractor(config, servicesWith(std::make_shared<OCROptimizer>(backends), fileExtract));

        const ExtractionResult result = extractor.extract(image);
        ASSERT_TRUE(result.ok()) << result.error.value_or(QString()).toStdString();
        if (c.byVision) {
            EXPECT_EQ(result.text, seen);
            EXPECT_EQ(result.method, QStringLiteral("ocr:Kimi视觉(kimi-k2.5)"));
            ASSERT_EQ(server.chatRequestCount(), 1);
            EXPECT_EQ(server.chatRequests()[0].json()["model"], "kimi-k2.5");
            EXPECT_EQ(server.chatRequests()[0].header("authorization"), "Bearer moonshot-key");
            EXPECT_TRUE(fileExtract->calls.empty());
        } else {
            EXPECT_EQ(result.text, kLongAnswer);
            EXPECT_EQ(server.chatRequestCount(), 0);
            ASSERT_EQ(fileExtract->calls.size(), 1u);
        }
    }
}

TEST(ContentExtractorTest, UpperCaseExtensionUsesTheSameHandler)
{
    ScopedTestEnvironment env;
    ContentExtractor extractor;
    const ExtractionResult result = extractor.extract(writeFile(env.path(QStringLiteral("NOTES.TXT")), "some notes"));
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.text, QStringLiteral("some notes"));
    EXPECT_TRUE(extractor.supports(QStringLiteral("x.PDF")));
    EXPECT_EQ(ContentExtractor::supported_extensions().size(), 39);
}

TEST(ContentExtractorTest, CacheHitIgnoresTheLimitAndARewriteMisses)
{
    ScopedTestEnvironment env;
    ContentExtractor extractor;
    const QString path = writeFile(env.path(QStringLiteral("a.txt")), QByteArray(100, 'x'));
    EXPECT_EQ(extractor.extract(path, 5000).text.size(), 100);
    // A different limit still answers from the cache.
    EXPECT_EQ(extractor.extract(path, 10).text.size(), 100);
    writeFile(path, QByteArray(200, 'y'));
    const ExtractionResult again = extractor.extract(path, 5000);
    EXPECT_EQ(again.text, QString(200, QLatin1Char('y')));
    extractor.clear_cache();
    EXPECT_EQ(extractor.cache_size(), 0u);
}

TEST(ContentExtractorTest, CacheKeepsTheLast500Files)
{
    ScopedTestEnvironment env;
    auto pipeline = std::make_shared<RecordingPipeline>(QStringLiteral("words in the picture"));
    ContentExtractor extractor(std::nullopt, servicesWith(pipeline));
    QStringList paths;
    for (int i = 0; i < 501; ++i)
        paths << writeFile(env.path(QStringLiteral("img%1.png").arg(i)), "not really an image");
    for (const QString& path : paths)
        ASSERT_TRUE(extractor.extract(path).ok());
    EXPECT_EQ(extractor.cache_size(), 500u);
    EXPECT_EQ(pipeline->requests.size(), 501u);
    extractor.extract(paths.last());
    EXPECT_EQ(pipeline->requests.size(), 501u); // still cached
    extractor.extract(paths.first());
    EXPECT_EQ(pipeline->requests.size(), 502u); // evicted, so extracted again
}

TEST(ContentExtractorTest, OfficeFallbackUploadsOnlyOnlineWithAMoonshotKey)
{
    ScopedTestEnvironment env;
    const QString docx = writeFile(env.path(QStringLiteral("broken.docx")), "this is not a zip package");
    struct Row {
        bool isLocal;
        QString moonshotKey;
        QString apiKey;
        bool uploads;
    };
    const Row rows[] = {
        { false, QStringLiteral("ms-key"), QStringLiteral("chat-key"), true },
        { true, QStringLiteral("ms-key"), QStringLiteral("chat-key"), false },
        { false, QString(), QStringLiteral("chat-key"), false }, // the chat key never goes to another provider
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.isLocal);
        auto fileExtract = std::make_shared<RecordingFileExtract>(kLongAnswer);
        ExtractorConfig config;
        config.is_local = row.isLocal;
        config.moonshot_key = row.moonshotKey;
        config.api_key = row.apiKey;
        ContentExtractor extractor(config, servicesWith(std::make_shared<RecordingPipeline>(), fileExtract));
        const ExtractionResult result = extractor.extract(docx);
        if (row.uploads) {
            ASSERT_EQ(fileExtract->calls.size(), 1u);
            EXPECT_EQ(fileExtract->calls[0].key, QStringLiteral("ms-key"));
            EXPECT_EQ(result.method, QStringLiteral("Moonshot API"));
            EXPECT_TRUE(result.ok());
        } else {
            EXPECT_TRUE(fileExtract->calls.empty());
            EXPECT_EQ(result.text, QStringLiteral("Office file: broken.docx"));
            EXPECT_EQ(result.method, QStringLiteral("filename_only"));
            EXPECT_EQ(result.error.value_or(QString()), QStringLiteral("Could not extract Office file content"));
        }
    }
}

// Pins the fault where a password-protected .xlsx reached the classifier as 115 characters of advice to
// install spreadsheet components, a success, and a protected .doc or .ppt as the advice of its reader: an
// Office file saved with a password fails with the protection named, so the classifier goes by the file's name,
// and it is not uploaded, even online with a key. Also pins the fault where an Office file that no reader could
// read passed its reader's advice, or in local mode a placeholder, off as its content: it fails as a protected
// file does, with an error that says no reader could read it.
TEST(ContentExtractorTest, AnOfficeFileNoReaderReadsOrAPasswordProtectsFailsAndGoesByItsName)
{
    ScopedTestEnvironment env;
    auto fileExtract = std::make_shared<RecordingFileExtract>(kLongAnswer);
    ExtractorConfig config;
    config.moonshot_key = QStringLiteral("ms-key");
    ContentExtractor extractor(config, servicesWith(std::make_shared<RecordingPipeline>(), fileExtract));

    const ExtractionResult unread = extractor.extract(writeFile(env.path(QStringLiteral("broken.xlsx")), "garbage"));
    EXPECT_FALSE(unread.ok());
    EXPECT_EQ(unread.error.value_or(QString()), QStringLiteral("ValueError: no reader could read the .xlsx file"));
    EXPECT_EQ(unread.text, QStringLiteral("Office file: broken.xlsx"));
    EXPECT_EQ(unread.method, QStringLiteral("filename_only"));
    EXPECT_TRUE(fileExtract->calls.empty());

    for (const auto& [name, reason] : { std::pair { "工资表.xlsx", "the .xlsx workbook is password-protected" },
             std::pair { "contract.docx", "the .docx document is password-protected" },
             std::pair { "board.pptx", "the .pptx presentation is password-protected" },
             std::pair { "合同.doc", "the .doc document is password-protected" },
             std::pair { "review.ppt", "the .ppt presentation is password-protected" } }) {
        SCOPED_TRACE(name);
        const QString target = env.path(QString::fromUtf8(name));
        const QString path = target.endsWith(QLatin1String(".doc")) ? writeWordDocumentRecords(target, kWord97Ident, kFibEncrypted)
            : target.endsWith(QLatin1String(".ppt")) ? writePresentationRecords(target, { kEncryptedDocumentToken })
                                                     : writePasswordEncryptedPackage(target);
        ASSERT_FALSE(path.isEmpty());
        const ExtractionResult result = extractor.extract(path);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error.value_or(QString()), QStringLiteral("PermissionError: ") + QString::fromUtf8(reason));
        EXPECT_EQ(result.text, QStringLiteral("Office file: ") + QString::fromUtf8(name));
        EXPECT_EQ(result.method, QStringLiteral("filename_only"));
    }
    EXPECT_TRUE(fileExtract->calls.empty());

    // A legacy file in local mode that nothing reads: the same error, nothing uploaded.
    config.is_local = true;
    extractor.setConfig(config);
    const ExtractionResult local = extractor.extract(writeFile(env.path(QStringLiteral("old.ppt")), QByteArray(64, '\0')));
    EXPECT_FALSE(local.ok());
    EXPECT_EQ(local.error.value_or(QString()), QStringLiteral("ValueError: no reader could read the .ppt file"));
    EXPECT_EQ(local.text, QStringLiteral("Office file: old.ppt"));
    EXPECT_TRUE(fileExtract->calls.empty());
}

TEST(ContentExtractorTest, ReadsThePdfTextLayer)
{
    ScopedTestEnvironment env;
    auto pipeline = std::make_shared<RecordingPipeline>();
    ContentExtractor extractor(std::nullopt, servicesWith(pipeline));
    const QString path = writeFile(env.path(QStringLiteral("report.pdf")),
        makePdf({ QStringLiteral("Quarterly report of the northern sales region, first page"),
            QStringLiteral("Second page with the detailed figures of every branch office") }));
    const ExtractionResult result = extractor.extract(path);
    ASSERT_TRUE(result.ok()) << result.error.value_or(QString()).toStdString();
    EXPECT_TRUE(result.text.contains(QStringLiteral("Quarterly report of the northern sales region")));
    EXPECT_TRUE(result.text.contains(QStringLiteral("detailed figures")));
    EXPECT_EQ(result.method, QStringLiteral("mupdf_text_layer"));
    EXPECT_TRUE(pipeline->requests.empty());
}

// Pins the faults where one page MuPDF could not read (a newsletter's inline images of no width on page 4)
// dropped the whole text layer and the file was described by its page count, and where a PDF with a
// password to open it was described as a file of 0 pages.
TEST(ContentExtractorTest, APdfPageThatCannotBeReadCostsThatPageOnly)
{
    ScopedTestEnvironment env;
    const QString first = QStringLiteral("The spring newsletter of the county library opens with its reading club.");
    const QString before = QStringLiteral("Opening hours change in May, as the notice below explains.");
    const QString after = QStringLiteral("This line is drawn after the broken image.");
    const QString third = QStringLiteral("The last page lists the volunteers who organised the book sale.");
    const QByteArray brokenImage = QByteArray(kZeroWidthInlineImage) + '\n';
    const struct {
        const char* name;
        QByteArray pdf;
        QStringList read;    // in the text, in this order
        QString description; // where nothing is read: how the text starts
        QString error;       // ... and the error
    } files[] = {
        { "page 2 of 3 breaks off at an image",
            makeContentStreamsPdf({ showTextOperators(first), showTextOperators(before) + brokenImage + showTextOperators(after, 100),
                showTextOperators(third) }),
            { first, before, third }, {}, {} },
        { "page 2 of 3 breaks at its first object",
            makeContentStreamsPdf({ showTextOperators(first), brokenImage + showTextOperators(after), showTextOperators(third) }),
            { first, third }, {}, {} },
        { "page 3 of 3 is missing from the page tree",
            makeContentStreamsPdf({ showTextOperators(first), showTextOperators(third) }, 3), { first, third }, {}, {} },
        { "the only page breaks before its text", makeContentStreamsPdf({ brokenImage + showTextOperators(after) }), {},
            QStringLiteral("PDF: broken.pdf | 1 pages | "),
            QStringLiteral("Could not extract text content (unreadable: page 1: cannot read page text: image width is zero (or "
                           "less))") },
        { "a password to open it", encryptedPdf(makePdf({ first }), "secret", "owner"), {},
            QStringLiteral("PDF file: broken.pdf"), QStringLiteral("All PDF extraction methods failed") },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ExtractorConfig config;
        config.is_local = true;
        ContentExtractor extractor(config, servicesWith(std::make_shared<UnableToRecognise>()));
        const ExtractionResult result = extractor.extract(writeFile(env.path(QStringLiteral("broken.pdf")), file.pdf));
        if (file.read.isEmpty()) {
            EXPECT_FALSE(result.ok());
            EXPECT_TRUE(result.text.startsWith(file.description)) << result.text.toStdString();
            EXPECT_EQ(result.error.value_or(QString()), file.error);
            EXPECT_EQ(result.method, file.description.startsWith(QStringLiteral("PDF file: ")) ? QStringLiteral("filename_only")
                                                                                                 : QStringLiteral("pdf_metadata"));
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error.value_or(QString()).toStdString();
        EXPECT_EQ(result.method, QStringLiteral("mupdf_text_layer"));
        qsizetype at = 0;
        for (const QString& text : file.read) {
            at = result.text.indexOf(text, at);
            EXPECT_GE(at, 0) << text.toStdString() << " not in order in: " << result.text.toStdString();
            if (at < 0)
                break;
        }
        EXPECT_FALSE(result.text.contains(after)) << result.text.toStdString();
    }
}

TEST(ContentExtractorTest, ScannedPdfPagesGoToThePipelineAsTemporaryJpegs)
{
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8()); // a private folder of its own: other tests' pages come and go
    const QStringList before = pdfPageImagesInTemp();
    auto pipeline = std::make_shared<RecordingPipeline>(QStringLiteral("  text seen on the scanned page  "));
    ContentExtractor extractor(std::nullopt, servicesWith(pipeline));
    const QString path = writeFile(env.path(QStringLiteral("scan.pdf")), makePdf({ QString(), QString() }));
    const ExtractionResult result = extractor.extract(path, 900);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.method, QStringLiteral("mupdf_render+ocr"));
    EXPECT_EQ(result.text, QStringLiteral("text seen on the scanned page\n\ntext seen on the scanned page"));
    ASSERT_EQ(pipeline->requests.size(), 2u);
    for (size_t i = 0; i < pipeline->requests.size(); ++i) {
        const ImageRecognitionRequest& request = pipeline->requests[i];
        EXPECT_TRUE(pipeline->existedDuringCall[i]);
        EXPECT_FALSE(QFileInfo::exists(request.imagePath)); // deleted by its creator
        EXPECT_TRUE(QFileInfo(request.imagePath).fileName().contains(QRegularExpression(QStringLiteral("^pdf_page_[0-9a-f]{8}\\.jpg$"))));
        EXPECT_EQ(request.maxChars, 300); // a third of the limit
        EXPECT_FALSE(request.doubaoInfo.has_value());
    }
    EXPECT_EQ(pdfPageImagesInTemp(), before);
}

TEST(ContentExtractorTest, ScannedPdfIsUploadedOnlyOnline)
{
    ScopedTestEnvironment env;
    const QString path = writeFile(env.path(QStringLiteral("scan.pdf")), makePdf({ QString() }));
    for (bool isLocal : { true, false }) {
        SCOPED_TRACE(isLocal);
        auto pipeline = std::make_shared<RecordingPipeline>(); // recognises nothing
        auto fileExtract = std::make_shared<RecordingFileExtract>(kLongAnswer);
        ExtractorConfig config;
        config.is_local = isLocal;
        config.moonshot_key = QStringLiteral("ms-key");
        ContentExtractor extractor(config, servicesWith(pipeline, fileExtract));
        const ExtractionResult result = extractor.extract(path);
        EXPECT_EQ(pipeline->requests.size(), 1u);
        if (isLocal) {
            EXPECT_TRUE(fileExtract->calls.empty());
            EXPECT_TRUE(result.text.startsWith(QStringLiteral("PDF: scan.pdf | 1 pages | ")));
            EXPECT_EQ(result.method, QStringLiteral("pdf_metadata"));
            EXPECT_EQ(result.error.value_or(QString()), QStringLiteral("Could not extract text content"));
        } else {
            // The page image is uploaded first (its answer is the page text).
            ASSERT_FALSE(fileExtract->calls.empty());
            EXPECT_TRUE(fileExtract->calls[0].path.contains(QStringLiteral("pdf_page_")));
            EXPECT_TRUE(result.ok());
        }
    }
}

TEST(ContentExtractorTest, DescribesAnImageFromItsHeaderWhenNothingIsRecognised)
{
    ScopedTestEnvironment env;
    ContentExtractor extractor(std::nullopt, servicesWith(std::make_shared<RecordingPipeline>()));
    const QString png = writePng(env.path(QStringLiteral("photo.png")), 32, 16, 4);
    const ExtractionResult result = extractor.extract(png);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.text, QStringLiteral("Image info:\n- Filename: photo.png\n- Size: 32x16 px\n- Format: PNG\n- Color mode: RGBA"));

    const ExtractionResult broken = extractor.extract(writeFile(env.path(QStringLiteral("broken.jpg")), "no image here"));
    EXPECT_EQ(broken.text, QStringLiteral("Image file: broken.jpg"));
    EXPECT_EQ(broken.method, QStringLiteral("filename_only"));
    EXPECT_TRUE(broken.error.value_or(QString()).startsWith(QStringLiteral("Image processing failed: ")));
}

TEST(ContentExtractorTest, VideoWithoutTheAnalysisIsDescribedByName)
{
    ScopedTestEnvironment env;
    ExtractionServices services = servicesWith(std::make_shared<RecordingPipeline>());
    services.videoAnalysis = nullptr;
    ContentExtractor extractor(std::nullopt, services);
    const ExtractionResult result = extractor.extract(writeFile(env.path(QStringLiteral("Clip.MP4")), "video bytes"));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.text, QStringLiteral("Video file: Clip.MP4"));
    EXPECT_EQ(result.error.value_or(QString()), QStringLiteral("video_processor module not available"));
}

TEST(ContentExtractorTest, HtmlDropsScriptsAndSplitsAtDoubleSpaces)
{
    ScopedTestEnvironment env;
    ContentExtractor extractor;
    const QString path = writeFile(env.path(QStringLiteral("page.html")),
        "<html><head><style>p{}</style><script>var x=1;</script></head>"
        "<body><p>  Hello  world </p>\n<div>caf&eacute;</div></body></html>");
    const ExtractionResult result = extractor.extract(path);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.text, QStringLiteral("Hello\nworld\ncafé"));
    const ExtractionResult empty = extractor.extract(writeFile(env.path(QStringLiteral("empty.html")), "<script>x()</script>"));
    EXPECT_EQ(empty.error.value_or(QString()), QStringLiteral("HTML has no visible text"));
}

TEST(ContentExtractorTest, TimeoutGivesUpWaitingAndTheExtractionCarriesOn)
{
    ScopedTestEnvironment env;
    // Holds the extraction until the test releases it. On a busy machine the time-out may come before the
    // extraction even reaches this step: the stop it was told must still be the one it sees here.
    struct BlockingPipeline final : ImageTextPipeline {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool release = false;
        bool finished = false;
        std::stop_token stop; // the extraction's, as the image steps see it
        ReaderResult recognize_image_with_priority(const ImageRecognitionRequest&) override
        {
            std::unique_lock lock(mutex);
            stop = currentStopToken();
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            finished = true;
            changed.notify_all();
            return { QStringLiteral("late words"), QStringLiteral("fake") };
        }
    };
    auto pipeline = std::make_shared<BlockingPipeline>();
    auto extractor = std::make_unique<ContentExtractor>(std::nullopt, servicesWith(pipeline));
    const QString path = writeFile(env.path(QStringLiteral("slow.png")), "x");
    const ExtractionResult result = extractor->extract_with_timeout(path, 5000, 0.05);
    EXPECT_EQ(result.text, QStringLiteral("File: slow.png"));
    EXPECT_EQ(result.method, QStringLiteral("timeout"));
    EXPECT_EQ(result.error.value_or(QString()), QStringLiteral("Extraction timed out after 0.05s"));
    extractor.reset(); // the background extraction keeps what it needs alive
    {
        std::unique_lock lock(pipeline->mutex);
        ASSERT_TRUE(pipeline->changed.wait_for(lock, std::chrono::seconds(600), [&] { return pipeline->entered; }))
            << "the abandoned extraction never reached the image step";
        EXPECT_TRUE(pipeline->stop.stop_requested()) << "the abandoned extraction was not told to stop";
        pipeline->release = true;
        pipeline->changed.notify_all();
        EXPECT_TRUE(pipeline->changed.wait_for(lock, std::chrono::seconds(600), [&] { return pipeline->finished; }));
    }
    EXPECT_TRUE(AbandonedCalls::waitUntilNone(std::chrono::seconds(600)));

    ContentExtractor quick;
    const ExtractionResult done = quick.extract_with_timeout(writeFile(env.path(QStringLiteral("q.txt")), "quick"), 5000, 600);
    EXPECT_EQ(done.text, QStringLiteral("quick"));
}

// Pins the faults where a PDF was not bounded as a whole: its text layer had no time limit (nested forms kept
// it busy for ever), every page render had a limit of its own, and after the first render ran out the next
// page was rendered anyway. One budget for the whole file ends it: as a time-out that names the file, or with
// the pages already read. The budget is many times what the quick passes (a text page, a scanned page's render)
// cost on this machine now, measured first; the slow pages never end or take minutes.
TEST(ContentExtractorTest, APdfThatUsesUpItsTimeEndsAsATimeOutOrWithThePagesAlreadyRead)
{
    ScopedTestEnvironment env;
    const QString words = QStringLiteral("Quarterly report of the northern sales region, first page");
    std::chrono::milliseconds quickPasses {};
    {
        const ScopedPdfTimeBudget unhurried(std::chrono::minutes(10));
        const QByteArray quick[] = { makePdfPages({ PdfPageContent { words } }), makePdfPages({ PdfPageContent() }, QSize(595, 842)) };
        for (const QByteArray& pdf : quick) {
            auto pipeline = std::make_shared<RecordingPipeline>(QStringLiteral("Words read from a rendered page"));
            ContentExtractor extractor(std::nullopt, servicesWith(pipeline));
            const QString path = writeFile(env.path(QStringLiteral("quick.pdf")), pdf);
            QElapsedTimer timer;
            timer.start();
            ASSERT_TRUE(extractor.extract(path).ok());
            quickPasses += std::chrono::milliseconds(timer.elapsed());
        }
    }
    const auto limit = std::max<std::chrono::milliseconds>(std::chrono::seconds(3), 20 * quickPasses);
    const ScopedPdfTimeBudget budget(limit);
    const struct {
        const char* name;
        QByteArray pdf;
        QString method;
        QString text;
        size_t recognised; // pages handed to recognition
    } files[] = {
        { "a page of 32 nested forms", makePdfPages({ nestedFormsPage(32) }), QStringLiteral("timeout"),
            QStringLiteral("File: slow.pdf"), 0 },
        { "a text page, then a page of 32 nested forms", makePdfPages({ { words }, nestedFormsPage(32) }),
            QStringLiteral("mupdf_text_layer"), words, 0 },
        { "a scanned page, then two pages whose render takes minutes",
            makePdfPages({ PdfPageContent(), repeatedImagePage(), repeatedImagePage() }, QSize(595, 842)),
            QStringLiteral("mupdf_render+ocr"), QStringLiteral("Words read from a rendered page"), 1 },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        auto pipeline = std::make_shared<RecordingPipeline>(QStringLiteral("Words read from a rendered page"));
        ContentExtractor extractor(std::nullopt, servicesWith(pipeline));
        const QString path = writeFile(env.path(QStringLiteral("slow.pdf")), file.pdf);
        QElapsedTimer timer;
        timer.start();
        const ExtractionResult result = extractor.extract(path);
        EXPECT_LT(timer.elapsed(), 10 * limit.count()) << "the quick passes took " << quickPasses.count() << " ms";
        EXPECT_EQ(result.method, file.method);
        EXPECT_EQ(result.text.trimmed(), file.text);
        EXPECT_EQ(pipeline->requests.size(), file.recognised);
        if (file.method == QLatin1String("timeout"))
            EXPECT_TRUE(result.error.value_or(QString()).contains(QStringLiteral("slow.pdf")));
        else
            EXPECT_FALSE(result.error);
    }
}

// Pins the fault where an extraction given up on went on: nested forms kept its thread at a full core and
// growing for as long as the program ran. Told to stop, it ends at once, and its outcome is not cached.
TEST(ContentExtractorTest, AnAbandonedExtractionIsToldToStopAndEndsAtOnce)
{
    ScopedTestEnvironment env;
    const ScopedPdfTimeBudget budget(std::chrono::minutes(10));
    auto pipeline = std::make_shared<RecordingPipeline>();
    ContentExtractor extractor(std::nullopt, servicesWith(pipeline));
    const QString path = writeFile(env.path(QStringLiteral("nested.pdf")), makePdfPages({ nestedFormsPage(32) }));
    const ExtractionResult result = extractor.extract_with_timeout(path, 5000, 0.3);
    EXPECT_EQ(result.method, QStringLiteral("timeout"));
    EXPECT_TRUE(AbandonedCalls::waitUntilNone(std::chrono::seconds(120))) << "the abandoned extraction went on"; // it never ends by itself
    EXPECT_EQ(extractor.cache_size(), 0u);
    EXPECT_TRUE(pipeline->requests.empty());
}

TEST(ContentExtractorTest, DynamicTimeoutFollowsExtensionAndSize)
{
    ScopedTestEnvironment env;
    constexpr qint64 MiB = 1048576;
    struct Row {
        QString name;
        qint64 size;
        int expected;
    };
    const Row rows[] = {
        { QStringLiteral("a.txt"), 10, 5 },
        { QStringLiteral("a.docx"), 10, 10 },
        { QStringLiteral("a.zip"), 10, 10 },       // unlisted extension
        { QStringLiteral("a.xls"), 10, 12 },
        { QStringLiteral("a.pdf"), 10, 15 },
        { QStringLiteral("a.mp4"), 10, 30 },       // 60 s base, capped at 30
        { QStringLiteral("b.pdf"), 11 * MiB, 19 }, // 15 * 1.3
        { QStringLiteral("b.mp4"), 60 * MiB, 60 }, // 90 capped at 60
        { QStringLiteral("c.mp4"), 150 * MiB, 90 },
        { QStringLiteral("c.txt"), 250 * MiB, 12 }, // 5 * 2.5
        { QStringLiteral("d.txt"), 11 * MiB, 6 },   // 6.5 rounded down
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString path = env.path(row.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(row.size)); // sparse: no real disk use
        file.close();
        EXPECT_EQ(ContentExtractor::_get_dynamic_timeout(path), row.expected);
    }
    EXPECT_EQ(ContentExtractor::_get_dynamic_timeout(env.path(QStringLiteral("missing.txt"))), 15);
}

// Fault pinned: every text file was decoded as UTF-8, so UTF-16 came back with a NUL between its letters and
// GBK or Big5 lost every Chinese character.
TEST(ContentExtractorTest, TextFilesAreReadInTheirOwnEncoding)
{
    ScopedTestEnvironment env;
    const QString chinese = QStringLiteral("本季度销售报告：华东地区的销售额比去年同期增长了百分之十二，主要来自新开设的门店和线上渠道。");
    const QString traditional = QStringLiteral("本季度銷售報告：華東地區的銷售額比去年同期增長了百分之十二，主要來自新開設的門市與網路通路。");
    const QString latin = QStringLiteral("Résumé des activités de l'été, préparé pour la réunion générale.");
    const QString ascii = QStringLiteral("Quarterly sales report of the eastern region, prepared for the board.");
    expectEachRead(env, {
        { "utf-8", chinese.toUtf8(), chinese },
        { "utf-8 with mark", QByteArray("\xEF\xBB\xBF") + chinese.toUtf8(), chinese },
        { "utf-16le with mark", QByteArray("\xFF\xFE") + encodeText(chinese, "UTF-16LE"), chinese },
        { "utf-16be with mark", QByteArray("\xFE\xFF") + encodeText(latin, "UTF-16BE"), latin },
        { "utf-16le without mark", encodeText(ascii, "UTF-16LE"), ascii }, // NUL bytes, yet valid UTF-8
        { "gbk", encodeText(chinese, "GBK"), chinese },
        { "big5", encodeText(traditional, "Big5"), traditional },
        { "cp1252", encodeText(latin, "windows-1252"), latin },
        // The UTF-32LE mark begins with the UTF-16LE one: taken for UTF-16 it gave a NUL after every character.
        { "utf-32le with mark", QByteArray("\xFF\xFE\0\0", 4) + encodeText(chinese, "UTF-32LE"), chinese },
        { "utf-32be with mark", QByteArray("\0\0\xFE\xFF", 4) + encodeText(latin, "UTF-32BE"), latin }, // no U+FEFF left
        // One stray byte in UTF-8 made the charset detector name a single-byte encoding for the whole file.
        { "utf-8 with a stray byte", chinese.left(10).toUtf8() + '\xFF' + chinese.mid(10).toUtf8(), chinese },
    }, ".txt", QStringLiteral("direct_read"));
    // Fault pinned: ISO-2022-JP, all ASCII bytes with escapes between its character sets, was read as ASCII
    // with the escapes kept (2% of its words). It reads as iconv reads it, also where ICU's own table gives
    // Windows' full-width forms (the wave dash, the minus sign).
    const QString japanese = QStringLiteral("会議の議事録：第三四半期の予算を確認しました。Budget review, Q3 2024.\n"
                                            "次回は十月です。期間は１〜５日、差は−３、記号‖¢£¬。");
    const QByteArray jis = iconvEncode(japanese, "ISO-2022-JP");
    ASSERT_EQ(iconvDecode(jis, "ISO-2022-JP"), japanese);
    expectEachRead(env, { { "iso-2022-jp", jis, japanese } }, ".txt", QStringLiteral("direct_read"));
    // ANSI colour escapes of a log are no ISO-2022 text.
    const QByteArray coloured = "\x1B[31mERROR\x1B[0m disk full\n\x1B[32mOK\x1B[0m retried\n";
    expectEachRead(env, { { "coloured log", coloured, QString::fromLatin1(coloured) } }, ".log", QStringLiteral("direct_read"));

    // The limit still counts characters of the decoded text.
    ContentExtractor extractor;
    const QString cut = extractor.extract(writeFile(env.path(QStringLiteral("cut.txt")), QByteArray("\xFF\xFE") + encodeText(chinese, "UTF-16LE")), 5).text;
    EXPECT_EQ(cut, chinese.left(5));
}

// Fault pinned: an RTF file reached the model as its source: a Word document's font and style tables filled the
// first 5,000 characters, and Chinese came as \'c4\'e3 escapes.
TEST(ContentExtractorTest, RtfFilesAreReadAsTheTextTheyShow)
{
    ScopedTestEnvironment env;
    const QString chinese = QStringLiteral("会议纪要：第三季度预算调整");
    QByteArray escapes;
    for (const char byte : encodeText(chinese, "GBK"))
        escapes += "\\'" + QByteArray::number(static_cast<unsigned char>(byte), 16);
    const QByteArray styles = "{\\stylesheet" + QByteArray("{\\s1\\ql\\f0\\fs22 Style;}").repeated(400) + "}";
    expectEachRead(env, {
        { "wordpad", "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\\pard\\f0 " + escapes + "\\par}",
            chinese + QLatin1Char('\n') },
        { "word", "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times;}}" + styles + "\\pard Team\\rquote s plan\\par}",
            QStringLiteral("Team’s plan\n") },
        { "plain text under an rtf name", QByteArray("Notes {kept} as written"), QStringLiteral("Notes {kept} as written") },
    }, ".rtf", QStringLiteral("direct_read"));
}

// Fault pinned: pages were read as UTF-8 whatever they declared, so a GBK or Big5 page lost every Chinese
// character and a UTF-16 page came back as its own markup; and cells without white space between them ran
// together into one number.
TEST(ContentExtractorTest, HtmlPagesAreReadInTheirOwnEncoding)
{
    ScopedTestEnvironment env;
    const QString chinese = QStringLiteral("本季度销售报告：华东地区的销售额比去年同期增长了百分之十二。");
    const QString traditional = QStringLiteral("本季度銷售報告：華東地區的銷售額比去年同期增長了百分之十二。");
    auto page = [](const char* head, const QString& body) -> QString {
        return QStringLiteral("<html><head>") + QString::fromLatin1(head) + QStringLiteral("</head><body><p>") + body
            + QStringLiteral("</p><table><tr><td>21</td><td>6</td><td>160</td></tr></table></body></html>");
    };
    const QString cells = QStringLiteral("\n21 6 160");
    expectEachRead(env, {
        { "utf-8", page("<meta charset=\"utf-8\">", chinese).toUtf8(), chinese + cells },
        { "gbk", encodeText(page("<meta charset=\"gbk\">", chinese), "GBK"), chinese + cells },
        { "big5", encodeText(page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">", traditional), "Big5"),
            traditional + cells },
        { "utf-16be with mark", "\xFE\xFF" + encodeText(page("<meta charset=\"utf-16\">", chinese), "UTF-16BE"), chinese + cells },
    }, ".html", QStringLiteral("gumbo_html"));
}

// Fault pinned: a scanned PDF was rendered page by page for a pipeline that had no step to read the pages.
TEST(ContentExtractorTest, ScannedPagesAreNotRenderedWhenNothingCanReadThem)
{
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    const QString path = writeFile(env.path(QStringLiteral("scan.pdf")), makePdf({ QString(), QString() }));
    auto pipeline = std::make_shared<UnableToRecognise>();
    ExtractorConfig config;
    config.is_local = true;
    ContentExtractor extractor(config, servicesWith(pipeline));
    const ExtractionResult result = extractor.extract(path);
    EXPECT_EQ(pipeline->asked.load(), 0);
    EXPECT_EQ(result.method, QStringLiteral("pdf_metadata"));
    EXPECT_TRUE(QDir(private_temp_dir()).entryList({ QStringLiteral("pdf_page_*") }).isEmpty());

    // Online with a file-extract key the page images can still be uploaded: they are rendered.
    config.is_local = false;
    config.moonshot_key = QStringLiteral("ms-key");
    auto fileExtract = std::make_shared<RecordingFileExtract>(QStringLiteral("text read from the page image"));
    ContentExtractor online(config, servicesWith(pipeline, fileExtract));
    EXPECT_EQ(online.extract(path).method, QStringLiteral("mupdf_render+ocr"));
    ASSERT_FALSE(fileExtract->calls.empty());
    EXPECT_TRUE(fileExtract->calls[0].path.contains(QStringLiteral("pdf_page_")));
}

// Fault pinned: a reader's correctly read short text was replaced by a stand-in naming only the file.
TEST(ContentExtractorTest, ShortTextOfTheReaderBeatsTheNameOnlyStandIn)
{
    ScopedTestEnvironment env;
    const QString docx = writeWordPackage(env.path(QStringLiteral("note.docx")), { QStringLiteral("Test") });
    const QString xlsx = writeWorkbookPackage(env.path(QStringLiteral("grid.xlsx")),
        { { QStringLiteral("S"), { { "1", "2", "3" }, { "4", "5", "6" }, { "7", "8", "9" } } } });
    const QString pdf = writeFile(env.path(QStringLiteral("drawing.pdf")), makePdf({ QStringLiteral("Datum plane") }));
    struct Case {
        QString path;
        QString text;
        QString method;
        QString onlineMethod; // a PDF's page images go up before the whole file
    };
    const Case cases[] = {
        { docx, QStringLiteral("Test"), QStringLiteral("docx-reader"), QStringLiteral("Moonshot API") },
        { xlsx, QStringLiteral("工作表: S\n1 2 3\n4 5 6\n7 8 9"), QStringLiteral("table-reader"), QStringLiteral("Moonshot API") },
        { pdf, QStringLiteral("Datum plane"), QStringLiteral("mupdf_text_layer"), QStringLiteral("mupdf_render+ocr") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Local: no later step can be tried, so the short text is the content.
        ExtractorConfig local;
        local.is_local = true;
        const ExtractionResult read = ContentExtractor(local, servicesWith(std::make_shared<UnableToRecognise>())).extract(c.path);
        EXPECT_TRUE(read.ok()) << read.error.value_or(QString()).toStdString();
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.method, c.method);

        // Online with a key, 50 characters or fewer still send the file to the file-extract service first.
        ExtractorConfig online;
        online.moonshot_key = QStringLiteral("ms-key");
        auto fileExtract = std::make_shared<RecordingFileExtract>(kLongAnswer);
        const ExtractionResult uploaded = ContentExtractor(online, servicesWith(std::make_shared<UnableToRecognise>(), fileExtract)).extract(c.path);
        EXPECT_EQ(uploaded.method, c.onlineMethod);
        EXPECT_EQ(fileExtract->calls.size(), 1u);
    }
}

} // namespace zev::test
