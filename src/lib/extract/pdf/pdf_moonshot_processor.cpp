/*
 * Gets classification text out of PDF and Word documents by way of the Moonshot Files API and its
 * chat model. A PDF is first cut to its leading pages in a temporary file, a Word document goes up
 * as it is; both then pass through uploadAndRead and condenseAndDelete, so upload, read, condense
 * and remote delete run in that order. The client is set up in the constructor alone, and the
 * flows check it before they start. Errors are thrown inside a method's own try block and end
 * there as a log line plus an empty result, so callers see no exception from a flow. The free
 * functions at the end share one processor, kept under a mutex and replaced when the key changes.
 */
#include "extract/pdf/pdf_moonshot_processor.h"

#include "common/atomic_file.h"
#include "common/json_depth.h"
#include "common/text_cut.h"
#include "extract/failure_text.h"
#include "extract/pdf/pdf_document.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "models/guarded_provider_http.h"
#include "models/moonshot_files_api.h"
#include "models/openai_chat_model.h"
#include "models/safe_openai_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <mutex>

namespace zev {

namespace {

// Creation and clean-up both build on this prefix and suffix. If either changes, files made under
// the former pattern are no longer found by any clean-up.
constexpr const char* kPageExtractPrefix = "pdf_extract_";
constexpr const char* kPageExtractSuffix = ".pdf";
constexpr const char* kNoClient = "Moonshot API客户端未初始化";

// Compares case-sensitively, which the name filter of QDir does not do by default:
// "PDF_EXTRACT_1.PDF" gets through the filter but is refused here and so stays on disk.
bool isPageExtractName(const QString& name)
{
    return name.startsWith(QLatin1String(kPageExtractPrefix)) && name.endsWith(QLatin1String(kPageExtractSuffix));
}

// When a file came into being, as the file system reports it; where it keeps no birth time, its last
// status change.
QDateTime creationTime(const QFileInfo& info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

// Deletes the page-extract files of `dir`: every one without `maxAgeMinutes`, else those older than it.
// `scope` heads the summary lines ("" for a processor's own clean-up, "全局" for the module's). The number
// deleted; a folder that cannot be listed is a warning and 0.
int removePageExtractFiles(const QString& dir, std::optional<int> maxAgeMinutes, const QDateTime& now, const QString& scope)
{
    try {
        const QFileInfo folder(dir);
        // Checked before listing because QDir reports a missing or unreadable folder as an empty
        // list, which would look the same as a folder with nothing to clean.
        if (!folder.isDir() || !folder.isReadable()) {
            logger().warning(scope + QStringLiteral("清理临时文件目录失败: ")
                + (folder.exists() ? QStringLiteral("Permission denied: ") : QStringLiteral("No such file or directory: ")) + dir);
            return 0;
        }
        int removed = 0;
        // Hidden and system files are listed too, while symbolic links are left out, so a link
        // with a matching name is never a candidate for deletion.
        const QFileInfoList entries = QDir(dir).entryInfoList(
            { QStringLiteral("%1*%2").arg(QLatin1String(kPageExtractPrefix), QLatin1String(kPageExtractSuffix)) },
            QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            if (!isPageExtractName(entry.fileName()))
                continue;
            if (maxAgeMinutes) {
                const QDateTime created = creationTime(entry);
                // Without a valid time the age is unknown, and the file is kept. The unconditional
                // clean-up does not get here and needs no time at all.
                if (!created.isValid()) {
                    logger().debug(QStringLiteral("无法检查临时文件 ") + entry.absoluteFilePath());
                    continue;
                }
                // The limit itself still counts as young: with 60 minutes a file aged 3600 seconds
                // stays and one aged 3601 goes. A creation time in the future gives a negative age
                // and is kept as well. The product is formed in 64 bits so that a large number of
                // minutes cannot overflow int.
                if (created.secsTo(now) <= qint64(*maxAgeMinutes) * 60)
                    continue;
            }
            // One file that cannot be deleted does not end the loop; it is logged and left out of
            // the count.
            if (QFile::remove(entry.absoluteFilePath()))
                ++removed;
            else
                logger().debug(QStringLiteral("删除临时文件失败: ") + entry.absoluteFilePath());
        }
        if (removed > 0) {
            if (maxAgeMinutes)
                logger().info(scope + QStringLiteral("清理了 %1 个旧临时PDF文件").arg(removed));
            else
                logger().info(scope + QStringLiteral("强制清理了 %1 个临时PDF文件").arg(removed));
        }
        return removed;
    } catch (...) {
        logger().warning(scope + QStringLiteral("清理临时文件目录失败: ") + failureText(std::current_exception()));
        return 0;
    }
}

// The fallback for callers without a processor. PDFMoonshotProcessor::tempDir puts the folder from
// the options ahead of it.
QString systemTempDir(const QString& requested)
{
    return requested.isEmpty() ? private_temp_dir() : requested;
}

// The address of a usable provider, or the reason there is none.
Result<QString> checkedApiBase(const QString& base)
{
    const QUrl url(base);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return Error(QStringLiteral("ValueError"), QStringLiteral("the API base is not an http(s) address: ") + base);
    return base;
}

// Covers U+4E00 to U+9FFF only. Kana, Hangul and ideographs in the extension blocks do not count.
bool isCjkIdeograph(char32_t c)
{
    return c >= 0x4E00 && c <= 0x9FFF;
}

} // namespace

// Each early return leaves m_client empty, which is_available() reports from then on, and also
// skips the clean-up of old page-extract files. The object is still valid: its methods that need
// the client log the lack of it or give an empty result.
PDFMoonshotProcessor::PDFMoonshotProcessor(QString moonshot_api_key, PdfMoonshotOptions options)
    : m_key(std::move(moonshot_api_key))
    , m_options(std::move(options))
{
    try {
        if (m_key.isEmpty()) {
            logger().warning(QStringLiteral("无法初始化Moonshot API客户端：缺少依赖或API密钥"));
            return;
        }
        // An address in the options wins over the shared one, and either must pass the same check
        // before a client is built on it.
        const Result<QString> base = checkedApiBase(m_options.api_base.isEmpty() ? GuardedProviderHttp::shared().options().moonshot_base : m_options.api_base);
        if (!base.ok()) {
            logger().error(QStringLiteral("初始化Moonshot API客户端失败: ") + base.error().text());
            return;
        }
        m_client = std::make_unique<MoonshotFilesApi>(base.value(), m_key);
        logger().info(QStringLiteral("Moonshot API客户端初始化成功"));
    } catch (...) {
        // Covers a throw after the client was made, for example from the log line above, so that
        // the logged failure and is_available() agree.
        m_client.reset();
        logger().error(QStringLiteral("初始化Moonshot API客户端失败: ") + failureText(std::current_exception()));
        return;
    }
    try {
        // Has its own try block so that a failed clean-up cannot cost the processor its working
        // client. The age of 60 minutes spares younger files, which a flow in another process may
        // still be using.
        cleanup_temp_files({}, 60);
    } catch (...) {
        logger().debug(QStringLiteral("初始化时清理临时文件失败: ") + failureText(std::current_exception()));
    }
}

// Defined here because the header only forward-declares MoonshotFilesApi, and unique_ptr needs the
// complete type to delete it.
PDFMoonshotProcessor::~PDFMoonshotProcessor() = default;

// The order of choice is the folder asked for, then the one in the options, then the private
// temporary folder.
QString PDFMoonshotProcessor::tempDir(const QString& requested) const
{
    return requested.isEmpty() ? systemTempDir(m_options.temp_dir) : requested;
}

bool PDFMoonshotProcessor::is_available() const
{
    return m_client != nullptr;
}

// Adds up the trimmed text of up to three pages and compares the sum with 100: pages of 40, 30 and
// 20 characters give 90 and count as scanned, 40, 30 and 30 give 100 and count as text. A document
// without pages sums to 0 and counts as scanned. Since a failure also gives false, false does not
// prove that there is text.
bool PDFMoonshotProcessor::is_scanned_or_image_pdf(const QString& file_path) const
{
    try {
        Result<std::unique_ptr<PdfDocument>> document = PdfDocument::open(file_path);
        if (!document.ok()) {
            logger().error(QStringLiteral("检测PDF类型失败: ") + document.error().text());
            return false;
        }
        PdfDocument& pdf = *document.value();
        qsizetype length = 0;
        for (int page = 0; page < std::min(3, pdf.pageCount()); ++page) {
            // A page's first thousand characters settle the question as well as all of them.
            const Result<QString> text = pdf.pageText(page, 1000);
            // pageText fails as a whole for a page that breaks off partway, so one damaged page
            // among the first three ends the check, even if earlier pages were read.
            if (!text.ok()) {
                logger().error(QStringLiteral("检测PDF类型失败: ") + text.error().text());
                return false;
            }
            length += codePointCount(text.value().trimmed());
        }
        const bool scanned = length < 100;
        logger().info(QStringLiteral("PDF类型检测结果: ") + (scanned ? QStringLiteral("扫描型/图片型") : QStringLiteral("文本型"))
            + QStringLiteral(" PDF，文本长度: ") + QString::number(length));
        return scanned;
    } catch (...) {
        logger().error(QStringLiteral("检测PDF类型失败: ") + failureText(std::current_exception()));
        return false;
    }
}

// Claims a new file name first, then has the pages written over it. Every failure is thrown to the
// one handler below, which logs it and removes what was created.
std::optional<QString> PDFMoonshotProcessor::extract_first_n_pages_to_temp_pdf(const QString& file_path, int max_pages) const
{
    // Declared outside the try block so that the handler can tell whether a file exists that it
    // must remove.
    QString created;
    try {
        Result<std::unique_ptr<PdfDocument>> document = PdfDocument::open(file_path);
        if (!document.ok())
            throw document.error();
        PdfDocument& pdf = *document.value();
        // Clamped to the range from 0 to the page count: 10 asked of a 4-page file gives 4, and a
        // negative number gives 0.
        const int pages = std::max(0, std::min(max_pages, pdf.pageCount()));
        logger().info(QStringLiteral("从PDF中提取前%1页（总页数: %2）").arg(pages).arg(pdf.pageCount()));
        const Result<QString> target = createExclusiveTempFile(QLatin1String(kPageExtractPrefix), QLatin1String(kPageExtractSuffix), tempDir({}));
        if (!target.ok())
            throw target.error();
        // Noted before the pages are saved; otherwise a failed save would leave an empty or
        // partial file behind.
        created = target.value();
        const Status saved = pdf.saveFirstPages(pages, created);
        if (!saved.ok())
            throw saved.error();
        logger().info(QStringLiteral("成功创建临时PDF文件: ") + created);
        return created;
    } catch (...) {
        logger().error(QStringLiteral("提取PDF页面失败: ") + failureText(std::current_exception()));
        if (!created.isEmpty())
            QFile::remove(created); // made by this call alone
        return std::nullopt;
    }
}

// The empty second argument marks the file as the caller's own, so it is not deleted after the
// upload.
std::optional<MoonshotUpload> PDFMoonshotProcessor::upload_file_to_moonshot(const QString& file_path) const
{
    return uploadAndRead(file_path, {});
}

// Uploads, drops the local page extract, then asks for the content by file id. On success the
// remote copy still exists and the caller must delete it; on failure there is no id to hand over.
std::optional<MoonshotUpload> PDFMoonshotProcessor::uploadAndRead(const QString& path, const QString& ownPageExtract) const
{
    if (!m_client) {
        logger().error(QString::fromUtf8(kNoClient));
        return std::nullopt;
    }
    // The page-extract file has served its purpose once it is sent, whatever the answer.
    auto removePageExtract = [&] {
        // The existence test makes a second call harmless: the handler below calls this again, and
        // after a successful first deletion it does nothing.
        if (ownPageExtract.isEmpty() || !QFileInfo::exists(ownPageExtract))
            return;
        logger().debug(QStringLiteral("上传后立即清理临时文件: ") + ownPageExtract);
        if (!QFile::remove(ownPageExtract))
            logger().warning(QStringLiteral("上传后清理临时文件失败: ") + ownPageExtract);
    };
    try {
        logger().info(QStringLiteral("开始上传文件到Moonshot: ") + path);
        const Result<QString> fileId = m_client->uploadFile(path);
        // Comes before the result is checked, so a refused upload also removes the page extract,
        // and before the content is read, so the file does not stay on disk during that request.
        removePageExtract();
        if (!fileId.ok())
            throw fileId.error();
        logger().info(QStringLiteral("文件上传成功，file_id: ") + fileId.value());
        const Result<QString> content = m_client->contentText(fileId.value());
        if (!content.ok()) {
            // Nobody would ever delete a copy whose id never reached a caller.
            delete_moonshot_file(fileId.value());
            throw content.error();
        }
        logger().info(QStringLiteral("文件内容提取成功，内容长度: %1 字符").arg(codePointCount(content.value())));
        return MoonshotUpload { fileId.value(), content.value() };
    } catch (...) {
        // Needed for the case where uploadFile itself throws and the call above was not reached.
        removePageExtract();
        logger().error(QStringLiteral("上传文件到Moonshot失败: ") + failureText(std::current_exception()));
        return std::nullopt;
    }
}

// Turns each failure into false instead of throwing. uploadAndRead relies on this to go on and
// report its own error after the deletion.
bool PDFMoonshotProcessor::delete_moonshot_file(const QString& file_id) const
{
    if (!m_client) {
        logger().error(QString::fromUtf8(kNoClient));
        return false;
    }
    try {
        logger().info(QStringLiteral("开始删除Moonshot服务器文件: ") + file_id);
        const Status deleted = m_client->deleteFile(file_id);
        if (!deleted.ok())
            throw deleted.error();
        logger().info(QStringLiteral("Moonshot服务器文件删除成功: ") + file_id);
        return true;
    } catch (...) {
        logger().error(QStringLiteral("删除Moonshot服务器文件失败 ") + file_id + QStringLiteral(": ") + failureText(std::current_exception()));
        return false;
    }
}

// The ids are not limited to uploads of this processor, so run it only while no flow with the same
// key still needs its remote copy.
int PDFMoonshotProcessor::cleanup_moonshot_server_files() const
{
    if (!m_client)
        return 0;
    try {
        const Result<QStringList> ids = m_client->listFileIds();
        if (!ids.ok()) {
            logger().error(QStringLiteral("获取Moonshot服务器文件列表失败: ") + ids.error().text());
            return 0;
        }
        int deleted = 0;
        // A file that cannot be deleted is passed over: three ids with one failure give 2.
        for (const QString& id : ids.value())
            if (delete_moonshot_file(id))
                ++deleted;
        logger().info(QStringLiteral("清理了 %1 个Moonshot服务器文件").arg(deleted));
        return deleted;
    } catch (...) {
        logger().error(QStringLiteral("获取Moonshot服务器文件列表失败: ") + failureText(std::current_exception()));
        return 0;
    }
}

// Accepts a bare JSON string or an object with a string under "content", "text" or "data", looked
// up in that order. Anything else, plain text included, gives no value, which
// analyze_with_moonshot takes as a sign to try its other ways.
std::optional<QString> PDFMoonshotProcessor::_extract_text_from_json(const QString& content)
{
    try {
        const std::string text = content.trimmed().toStdString();
        // The nesting depth is checked before the parser sees the text, as the content comes from
        // outside.
        if (!jsonNestingWithin(text))
            return std::nullopt;
        // With exceptions turned off, invalid JSON gives a discarded value that is neither string
        // nor object, so it falls through to the empty result.
        const nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
        if (data.is_string())
            return QString::fromStdString(data.get<std::string>());
        if (!data.is_object())
            return std::nullopt;
        // The first key present decides, even when its value is unusable: {"content": null,
        // "text": "abc"} gives nothing, while {"text": "abc"} gives "abc".
        for (const char* key : { "content", "text" }) {
            const auto it = data.find(key);
            if (it != data.end())
                return it->is_string() ? std::optional(QString::fromStdString(it->get<std::string>())) : std::nullopt;
        }
        const auto it = data.find("data");
        if (it != data.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Decides whether content can be used without the chat model. It must have at least 20 characters,
// must not be a JSON object or array, and must hold either enough ideographs or enough words.
bool PDFMoonshotProcessor::_is_valid_extracted_text(const QString& content)
{
    try {
        const QString trimmed = content.trimmed();
        if (codePointCount(trimmed) < 20)
            return false;
        // The bracket alone does not rule the text out: "[1] Introduction" is no valid JSON and
        // goes on to the counts below.
        if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
            const std::string text = trimmed.toStdString();
            if (jsonNestingWithin(text) && nlohmann::json::accept(text))
                return false;
        }
        int ideographs = 0;
        for (const char32_t c : trimmed.toUcs4())
            if (isCjkIdeograph(c))
                ++ideographs;
        // Chinese text has few spaces and would fail the word count, so ideographs are counted
        // first. Eleven are enough; with ten the word count decides.
        if (ideographs > 10)
            return true;
        // The Unicode option lets \s match spaces beyond ASCII, such as the ideographic space
        // U+3000. Being static, the pattern is compiled once.
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        // At least 21 pieces are needed; empty ones are skipped and do not count.
        return trimmed.split(whiteSpace, Qt::SkipEmptyParts).size() > 20;
    } catch (...) {
        return false;
    }
}

// Tries the free ways first and calls the chat model only when both fail. The two shortcuts return
// the text at full length, whereas the model returns a summary.
std::optional<QString> PDFMoonshotProcessor::analyze_with_moonshot(const QString& file_content, const QString&, bool skip_if_valid) const
{
    if (!m_client) {
        logger().error(QString::fromUtf8(kNoClient));
        return std::nullopt;
    }
    try {
        // Text taken from JSON needs at least 21 characters after trimming, but is returned
        // untrimmed. If it is shorter, the steps below work on the raw content, not on the
        // extracted part.
        if (const std::optional<QString> fromJson = _extract_text_from_json(file_content); fromJson && codePointCount(fromJson->trimmed()) > 20) {
            logger().info(QStringLiteral("✅ 从JSON中直接提取文本成功，长度: %1 字符，跳过API调用节省token").arg(codePointCount(*fromJson)));
            return fromJson;
        }
        // Passing false for skip_if_valid turns off this shortcut only; usable text inside JSON is
        // still returned above without a call.
        if (skip_if_valid && _is_valid_extracted_text(file_content)) {
            logger().info(QStringLiteral("✅ 文件内容已是有效文本，长度: %1 字符，跳过API调用节省token").arg(codePointCount(file_content)));
            return file_content;
        }
        logger().info(QStringLiteral("⚠️ 文件内容需要API分析（内容可能是二进制或格式特殊）"));
        OpenAIChatSettings settings;
        settings.model_name = QStringLiteral("moonshot-v1-8k");
        settings.temperature = 0.1;
        settings.max_tokens = 800;
        settings.api_key = m_key;
        // Chat and upload use the same key and the same base address, so an address set in the
        // options applies to both.
        settings.api_base = m_client->apiBase();
        OpenAICompatibleChatModel chat(settings, create_safe_http_client(kApiCallTimeoutS));
        // Only the first 2000 characters go to the model, which bounds the size of the request: of
        // 5000 characters the last 3000 have no influence on the answer.
        const ChatReply reply = chat.invoke(ChatMessages { ChatMessage::user(
            QStringLiteral("请从以下内容中提取关键信息用于文件分类（限500字）：\n\n") + leftCodePoints(file_content, 2000)) });
        logger().info(QStringLiteral("Moonshot API分析完成，结果长度: %1 字符").arg(codePointCount(reply.content)));
        return reply.content;
    } catch (...) {
        logger().error(QStringLiteral("使用Moonshot API分析失败: ") + failureText(std::current_exception()));
        return std::nullopt;
    }
}

std::optional<QString> PDFMoonshotProcessor::condenseAndDelete(const MoonshotUpload& upload, const QString& failureLine,
                                                               const QString& doneLine) const
{
    // Kept outside the try block so that the remote deletion below runs between condensing and
    // judging the result.
    std::optional<QString> result;
    try {
        result = analyze_with_moonshot(upload.content);
    } catch (...) {
        result.reset();
    }
    delete_moonshot_file(upload.file_id); // whatever the condensing gave
    // An empty answer counts as a failure, so callers never receive a present but empty text.
    if (!result || result->isEmpty()) {
        logger().error(failureLine);
        return std::nullopt;
    }
    logger().info(doneLine);
    return result;
}

// Cuts, uploads, condenses and cleans up. The branches only set the result or log; all of them
// meet at the final clean-up, which is why nothing returns from inside the try block.
std::optional<QString> PDFMoonshotProcessor::process_pdf_with_moonshot(const QString& file_path, const QString&, int max_pages) const
{
    if (!is_available()) {
        logger().error(QStringLiteral("PDF Moonshot处理器不可用"));
        return std::nullopt;
    }
    std::optional<QString> pageExtract;
    std::optional<QString> result;
    try {
        logger().info(QStringLiteral("🌙 开始使用Moonshot处理PDF文件: ") + file_path);
        // The type only appears in the log. Both kinds take the same path, and a failed check is
        // logged as a text PDF and does not stop the flow.
        const QString type = is_scanned_or_image_pdf(file_path) ? QStringLiteral("扫描型/图片型") : QStringLiteral("文本型");
        logger().info(QStringLiteral("📄 PDF类型: ") + type + QStringLiteral("，使用Moonshot API统一处理"));
        pageExtract = extract_first_n_pages_to_temp_pdf(file_path, max_pages);
        if (!pageExtract) {
            logger().error(QStringLiteral("创建临时PDF失败"));
        } else if (const std::optional<MoonshotUpload> upload = uploadAndRead(*pageExtract, *pageExtract); !upload) {
            logger().error(QStringLiteral("上传文件到Moonshot失败"));
        } else {
            result = condenseAndDelete(*upload, QStringLiteral("Moonshot分析失败"), QStringLiteral("PDF Moonshot处理完成"));
        }
    } catch (...) {
        logger().error(QStringLiteral("PDF Moonshot处理过程中出错: ") + failureText(std::current_exception()));
        result.reset();
    }
    // Normally the file is already gone by now. This catches what is left when the deletion after
    // the upload failed or was not reached.
    if (pageExtract && QFileInfo::exists(*pageExtract)) {
        logger().debug(QStringLiteral("最终清理临时PDF文件: ") + *pageExtract);
        if (!QFile::remove(*pageExtract))
            logger().warning(QStringLiteral("最终清理临时PDF文件失败: ") + *pageExtract);
    }
    return result;
}

std::optional<QString> PDFMoonshotProcessor::process_word_with_moonshot(const QString& file_path, const QString&) const
{
    if (!is_available()) {
        logger().error(QStringLiteral("Word Moonshot处理器不可用"));
        return std::nullopt;
    }
    try {
        // The document itself is uploaded, so no page extract is named; naming the path here would
        // delete the user's file after the upload.
        const std::optional<MoonshotUpload> upload = uploadAndRead(file_path, {});
        if (!upload) {
            logger().error(QStringLiteral("上传Word文档到Moonshot失败"));
            return std::nullopt;
        }
        return condenseAndDelete(*upload, QStringLiteral("Moonshot分析Word文档失败"), QStringLiteral("Word文档 Moonshot处理完成"));
    } catch (...) {
        logger().error(QStringLiteral("Word Moonshot处理过程中出错: ") + failureText(std::current_exception()));
        return std::nullopt;
    }
}

std::optional<QString> PDFMoonshotProcessor::process_document_with_moonshot(const QString& file_path, const QString& custom_prompt,
                                                                            int max_pages) const
{
    try {
        // Takes what follows the last dot: "Report.Final.DOCX" becomes ".docx". A name without a
        // dot gives an empty extension and ends as unsupported.
        const QString suffix = QFileInfo(file_path).suffix();
        const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
        if (extension == QLatin1String(".pdf"))
            return process_pdf_with_moonshot(file_path, custom_prompt, max_pages);
        if (extension == QLatin1String(".doc") || extension == QLatin1String(".docx"))
            return process_word_with_moonshot(file_path, custom_prompt);
        logger().error(QStringLiteral("不支持的文件类型: ") + extension);
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

void PDFMoonshotProcessor::cleanup_temp_files(const QString& temp_dir, int max_age_minutes) const
{
    // The clock from the options, when set, replaces the system time, so ages can be tested
    // without waiting.
    const QDateTime now = m_options.now ? m_options.now() : QDateTime::currentDateTime();
    removePageExtractFiles(tempDir(temp_dir), max_age_minutes, now, {});
}

// Without an age limit the time is not looked at, hence the empty date. A page extract that a
// running flow has not uploaded yet is deleted too.
void PDFMoonshotProcessor::cleanup_all_temp_files(const QString& temp_dir) const
{
    removePageExtractFiles(tempDir(temp_dir), std::nullopt, {}, {});
}

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<PDFMoonshotProcessor> g_instance; // guarded by g_instanceMutex

} // namespace

// The lock also covers construction, including its folder clean-up, so concurrent callers wait and
// get the same instance. It is released on return and not held during processing. A replaced
// processor lives on until its last holder lets go. Keys used in the order A, B, A build three
// processors, as only the latest is kept.
std::shared_ptr<PDFMoonshotProcessor> get_pdf_moonshot_processor(const QString& moonshot_api_key)
{
    std::lock_guard lock(g_instanceMutex);
    // Only the key is compared: a kept processor without a client is returned again for the same
    // key and is not rebuilt.
    if (!g_instance || g_instance->moonshot_api_key() != moonshot_api_key)
        g_instance = std::make_shared<PDFMoonshotProcessor>(moonshot_api_key);
    return g_instance;
}

std::optional<QString> process_pdf_with_moonshot_api(const QString& file_path, const QString& moonshot_api_key,
                                                     const QString& custom_prompt, int max_pages)
{
    // The temporary shared_ptr lives to the end of this statement, so the processor survives the
    // call even if another thread replaces the kept instance meanwhile.
    return get_pdf_moonshot_processor(moonshot_api_key)->process_pdf_with_moonshot(file_path, custom_prompt, max_pages);
}

std::optional<QString> process_word_with_moonshot_api(const QString& file_path, const QString& moonshot_api_key, const QString& custom_prompt)
{
    return get_pdf_moonshot_processor(moonshot_api_key)->process_word_with_moonshot(file_path, custom_prompt);
}

std::optional<QString> process_document_with_moonshot_api(const QString& file_path, const QString& moonshot_api_key,
                                                          const QString& custom_prompt, int max_pages)
{
    return get_pdf_moonshot_processor(moonshot_api_key)->process_document_with_moonshot(file_path, custom_prompt, max_pages);
}

// Availability is tested first, so without a client the PDF is not even opened.
bool is_pdf_suitable_for_moonshot(const QString& file_path, const QString& moonshot_api_key)
{
    const std::shared_ptr<PDFMoonshotProcessor> processor = get_pdf_moonshot_processor(moonshot_api_key);
    return processor->is_available() && processor->is_scanned_or_image_pdf(file_path);
}

// Needs no key and builds no processor, so it goes by the system time and, for an empty argument,
// straight to the private temporary folder.
int cleanup_moonshot_temp_files(const QString& temp_dir, int max_age_minutes)
{
    return removePageExtractFiles(systemTempDir(temp_dir), max_age_minutes, QDateTime::currentDateTime(), QStringLiteral("全局"));
}

// Takes files of any age, so run it while no PDF flow is working in the same folder.
int cleanup_all_moonshot_temp_files(const QString& temp_dir)
{
    return removePageExtractFiles(systemTempDir(temp_dir), std::nullopt, {}, QStringLiteral("全局"));
}

int cleanup_moonshot_server_files(const QString& moonshot_api_key)
{
    const std::shared_ptr<PDFMoonshotProcessor> processor = get_pdf_moonshot_processor(moonshot_api_key);
    // Checked here as well because the method returns 0 without a log line when the client is
    // absent, which would look like an empty server.
    if (!processor->is_available()) {
        logger().error(QStringLiteral("Moonshot处理器不可用，无法清理服务器文件"));
        return 0;
    }
    return processor->cleanup_moonshot_server_files();
}

} // namespace zev
