#include "extract/older_document_loader.h"

#include "extract/failure_text.h"
#include "extract/text/html_text.h"
#include "extract/image/image_library.h"
#include "extract/office_file_name_text.h"
#include "extract/pdf/pdf_document.h"
#include "extract/pdf/pdf_moonshot_processor.h"
#include "extract/readers/document_readers.h"
#include "extract/text/text_decoding.h"
#include "extract/text/text_file_content.h"

#include "common/atomic_file.h"
#include "foundation/folders.h"
#include "common/error.h"
#include "common/text_cut.h"
#include "foundation/common.h"
#include "foundation/image_lock.h"
#include "foundation/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <ctime>
#include <mutex>
#include <sys/stat.h>

namespace zev {

namespace {

const QSet<QString> kOffice { ".ppt", ".pptx", ".doc", ".docx", ".xls", ".xlsx" };
const QSet<QString> kImages { ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tiff", ".webp" };
const QSet<QString> kVideos { ".mp4", ".avi", ".mov", ".mkv", ".flv", ".wmv", ".webm", ".m4v", ".mpg", ".mpeg" };
const QSet<QString> kTexts { ".txt", ".md", ".rtf", ".log", ".ini", ".csv", ".json", ".xml", ".yaml", ".yml" };

const QString kPdfRendererHint = QStringLiteral("安装PDF渲染组件 MuPDF（Debian: sudo apt install libmupdf-dev）");

bool longerThan(const QString& text, int count)
{
    return codePointCount(text.trimmed()) > count;
}

QString ctimeText(time_t when)
{
    char buffer[64] = {};
    ::ctime_r(&when, buffer);
    return QString::fromLocal8Bit(buffer).trimmed();
}

// One call: its request, the services and the derived names and keys.
struct LoadCall {
    const DocumentLoadRequest& request;
    const ExtractionServices& services;
    QString path;
    QString ext;  // lower case, with its dot
    QString stem; // keeps its case

    bool online() const { return !request.is_local; }
    // Only the file-extract provider's own key is ever uploaded to it.
    QString fileExtractKey() const { return request.moonshot_key.value_or(QString()); }
    // The pipeline's key: online the file-extract key (its settings-file rule applies when empty); locally the
    // key of the user's own endpoint, which is the chat key.
    QString pipelineKey() const { return request.is_local ? request.api_key : fileExtractKey(); }
    QString fileName() const { return stem + ext; }

    ImageRecognitionRequest pipelineRequest(const QString& image, int maxChars) const
    {
        ImageRecognitionRequest r;
        r.imagePath = image;
        r.maxChars = maxChars;
        r.apiKey = pipelineKey();
        r.isLocal = request.is_local;
        r.imageRecognitionMethod = request.image_recognition_method;
        r.onlineModel = request.online_model;
        r.apiBase = request.api_base;
        r.modelName = request.model_name;
        r.moonshotInfo = request.moonshot_info;
        return r;
    }

    QString office();
    QString image();
    QString video();
    QString text();
    QString pdf();
    QString html();
    QString ebook(bool epub);

    // The PDF steps share one open of the file, and with it the file's time budget; each reports a failed
    // open in its own words.
    using OpenedPdf = Result<std::unique_ptr<PdfDocument>>;
    // The text layer when it holds more than 50 characters; shorter text goes to `shortText`. A page pass
    // that runs out of the file's time ends the reading, its failure in `timedOut`.
    std::optional<QString> pdfTextLayer(const OpenedPdf& opened, QString& shortText, std::optional<Error>& timedOut);
    // The page entries, and whether any page gave text (rather than only placeholders). Once the file's time
    // is used up no further page is started.
    struct RenderedPages {
        QString body;
        bool recognised = false;
    };
    std::optional<RenderedPages> pdfRenderedPages(const OpenedPdf& opened);
    QString pdfDescription(const OpenedPdf& opened);
};

QString classificationCut(const QString& text, int cut)
{
    const qsizetype length = codePointCount(text);
    QString body = leftCodePoints(text, cut);
    if (length > cut)
        body += QStringLiteral("\n\n[注：完整文档共 %1 字符，此处仅显示前 %2 字符用于分类]").arg(length).arg(cut);
    return body;
}

QString LoadCall::office()
{
    logger().info(QStringLiteral("📄 检测到 Office 文件 ") + ext + QStringLiteral("，优先使用本地库提取文本"));
    const int limit = request.max_chars;
    const ReaderServices readers = ReaderServices::withFileExtract(services.fileExtract);
    ReaderResult read;
    try {
        if (ext == QStringLiteral(".docx"))
            read = extract_docx_content(path, limit);
        else if (ext == QStringLiteral(".xlsx"))
            read = extract_xlsx_content(path, limit, readers);
        else if (ext == QStringLiteral(".doc"))
            read = extract_doc_content(path, limit, request.is_local, fileExtractKey(), readers);
        else if (ext == QStringLiteral(".xls"))
            read = extract_xls_content(path, limit, request.is_local, fileExtractKey(), readers);
        else if (ext == QStringLiteral(".pptx"))
            read = extract_pptx_content(path, limit, request.api_key, request.is_local, fileExtractKey(), readers);
        else
            read = extract_ppt_content(path, limit, request.api_key, request.is_local, fileExtractKey(), readers);
    } catch (...) {
        logger().warning(QStringLiteral("⚠️ 本地库提取文本出错: ") + failureText(std::current_exception()));
    }
    if (read.unreadable)
        return unreadableOfficeText(fileName(), ext, *read.unreadable);
    if (longerThan(read.text, 50)) {
        const int cut = request.speed_mode ? 1500 : 3500;
        logger().info(QStringLiteral("✅ 本地库提取成功 (") + read.method + QStringLiteral(")，内容长度: ")
            + QString::number(codePointCount(read.text)) + QStringLiteral(" 字符，前100字符: ") + leftCodePoints(read.text, 100));
        return classificationCut(read.text, cut);
    }

    const QString key = fileExtractKey();
    if (online() && !key.isEmpty()) {
        logger().info(QStringLiteral("⚠️ 本地库提取文本失败或内容过少，尝试使用 Moonshot API 识别"));
        try {
            // Building the client sweeps page-extract files that ended processes left behind.
            const PDFMoonshotProcessor client(key);
            const QString answer = services.fileExtract->recognize_image_with_moonshot(path, key, 10000);
            if (longerThan(answer, 50)) {
                logger().info(QStringLiteral("✅ Moonshot API 成功识别 ") + ext + QStringLiteral(" 文件，内容长度: ")
                    + QString::number(codePointCount(answer)) + QStringLiteral(" 字符"));
                return classificationCut(answer, 3500);
            }
            logger().warning(QStringLiteral("⚠️ Moonshot API 返回内容为空或过短，将使用文件名进行分类"));
        } catch (...) {
            logger().error(QStringLiteral("⚠️ Moonshot API 识别 Office 文件失败: ") + failureText(std::current_exception()));
        }
    }

    // The last resort, as in the content extractor: short text the reader did read says more than the name.
    if (!read.blank()) {
        logger().info(QStringLiteral("使用本地库提取的 %1 个字符 (%2)").arg(codePointCount(read.text)).arg(read.method));
        return classificationCut(read.text, request.speed_mode ? 1500 : 3500);
    }
    logger().warning(QStringLiteral("⚠️ 无法提取 ") + ext + QStringLiteral(" 文件内容，将使用文件名进行分类"));
    return officeFileNameText(fileName(), ext, OfficeNameReason::NothingRead);
}

QString LoadCall::image()
{
    const int limit = request.max_chars;
    try {
        ImageRecognitionRequest r = pipelineRequest(path, limit);
        r.doubaoInfo = request.doubao_info;
        const ReaderResult recognised = services.imagePipeline->recognize_image_with_priority(r);
        if (!recognised.text.trimmed().isEmpty()) {
            const QString rule(60, QLatin1Char('='));
            const qsizetype length = codePointCount(recognised.text);
            logger().info(rule + QStringLiteral("\n📷 [图片识别结果] 文件=") + QFileInfo(path).fileName() + QStringLiteral("\n📷 [识别方式] ")
                + recognised.method + QStringLiteral("\n📷 [识别内容长度] ") + QString::number(length) + QStringLiteral(" 字符\n📷 [识别内容全文] ")
                + leftCodePoints(recognised.text, 1000) + (length > 1000 ? QStringLiteral("...(截断)") : QString()) + QLatin1Char('\n') + rule);
            return recognised.text;
        }
        logger().warning(QStringLiteral("⚠️ OCR优化器未能识别图片，将使用降级方案"));
    } catch (...) {
        logger().warning(QStringLiteral("❌ OCR优化器调用失败: ") + failureText(std::current_exception()) + QStringLiteral("，将使用降级方案"));
    }

    QString body;
    QString way;
    Result<ImageHeader> header = [&] {
        std::lock_guard lock(image_lock());
        return readImageHeader(path);
    }();
    if (header) {
        const ImageHeader& h = header.value();
        body = QStringLiteral("图片信息:\n- 文件名: ") + fileName() + QStringLiteral("\n- 尺寸: ") + QString::number(h.width) + QLatin1Char('x')
            + QString::number(h.height) + QStringLiteral("像素\n- 格式: ") + h.format + QStringLiteral("\n- 颜色模式: ") + h.mode;
        way = QStringLiteral("基本图片信息提取");
    } else {
        logger().error(QStringLiteral("提取图片基本信息也失败: ") + header.error().text());
        body = QStringLiteral("这是一个图片文件: ") + fileName();
        way = QStringLiteral("默认描述");
    }
    body = leftCodePoints(body, limit);
    logger().info(QStringLiteral("图片文件识别完成 - 文件路径: ") + path + QStringLiteral(", 识别方式: ") + way + QStringLiteral(", 识别内容: ")
        + leftCodePoints(body, 100));
    return body;
}

QString LoadCall::video()
{
    try {
        if (!services.videoAnalysis)
            throw Error(QStringLiteral("ImportError"), QStringLiteral("视频分析模块不可用"));
        if (!services.videoAnalysis->is_installed()) {
            logger().warning(QStringLiteral("ffmpeg未安装，视频分类功能不可用。请在设置中下载安装ffmpeg"));
            return QStringLiteral("视频文件: ") + fileName()
                + QStringLiteral("\n(需要安装ffmpeg才能进行内容分析)\n\n请在个人设置中点击'视频处理插件'按钮下载安装ffmpeg");
        }
        const VideoAnalysisResult analysis = services.videoAnalysis->analyze_video(path, 5);
        // A failed analysis carries only its failure text: the name-based text serves the model better.
        if (!analysis.failure.isEmpty())
            throw Error(QStringLiteral("RuntimeError"), analysis.failure);
        if (analysis.summary.isEmpty())
            throw Error(QStringLiteral("KeyError"), QStringLiteral("summary"));
        QString body = analysis.summary;
        if (!analysis.frame_analyses.empty()) {
            body += QStringLiteral("\n\n【关键帧详细分析】");
            int number = 1;
            for (const VideoFrameAnalysis& frame : analysis.frame_analyses)
                body += QStringLiteral("\n关键帧") + QString::number(number++) + QStringLiteral(": ") + frame.content;
        }
        return leftCodePoints(body, qsizetype(request.max_chars) * 2);
    } catch (...) {
        const QString failure = failureText(std::current_exception());
        logger().error(QStringLiteral("视频内容提取失败: ") + failure);
        const QFileInfo info(path);
        if (info.exists())
            return nameBasedVideoText(stem, ext, info.size(), failure);
        logger().error(QStringLiteral("视频降级分析也失败: 无法读取文件大小"));
        return QStringLiteral("【视频文件】\n文件名: ") + fileName()
            + QStringLiteral("\n\n由于技术原因无法分析视频内容，但请不要将其归类为\"未分类项目\"。\n"
                             "建议根据文件名创建合适的分类，如\"个人记录\"或\"生活片段\"。");
    }
}

QString LoadCall::text()
{
    const int limit = request.speed_mode ? std::min(request.max_chars, 2000) : request.max_chars;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("OSError"), file.errorString());
    // In the file's own encoding, as the content extractor reads it (an RTF document as the text it shows);
    // a large log is never read whole.
    Result<QString> decoded = readTextFileContent(file, ext, limit);
    if (!decoded)
        throw decoded.error();
    return leftCodePoints(decoded.value(), limit);
}

std::optional<QString> LoadCall::pdfTextLayer(const OpenedPdf& opened, QString& shortText, std::optional<Error>& timedOut)
{
    try {
        if (!opened)
            throw opened.error();
        PdfDocument& document = *opened.value();
        const int count = document.pageCount();
        const int pages = request.speed_mode ? std::min(1, count) : std::min(5, count);
        if (request.speed_mode)
            logger().info(QStringLiteral("⚡ [快速模式] PDF共 %1 页，仅读取第1页").arg(count));
        else
            logger().info(QStringLiteral("📖 PDF共 %1 页，读取前 %2 页").arg(count).arg(pages));
        QString text;
        for (int i = 0; i < pages && codePointCount(text) < request.max_chars; ++i) {
            // Only the characters still missing are collected: a page of millions of glyphs costs what they cost.
            Result<PdfPageText> page = document.pageTextAsFarAsReadable(i, request.max_chars - codePointCount(text));
            if (!page && page.error().kind() == QStringLiteral("Timeout")) {
                logger().error(QStringLiteral("PDF文本层读取超时: ") + page.error().text());
                timedOut = page.error();
                break;
            }
            // A damaged page costs that page, or its rest, never the pages around it.
            if (!page) {
                logger().warning(QStringLiteral("PDF第%1页无法读取，已跳过: %2").arg(i + 1).arg(page.error().text()));
                continue;
            }
            if (page.value().brokeOff)
                logger().warning(QStringLiteral("PDF第%1页读到无法解析的对象为止，保留此前的 %2 个字符: %3")
                                     .arg(i + 1)
                                     .arg(codePointCount(page.value().text))
                                     .arg(page.value().brokeOff->text()));
            if (!page.value().text.isEmpty())
                text += page.value().text + QStringLiteral("\n\n");
        }
        if (longerThan(text, 50))
            return leftCodePoints(text, request.max_chars);
        shortText = leftCodePoints(text.trimmed(), request.max_chars);
        logger().warning(QStringLiteral("⚠️ PDF文本层仅提取到 %1 个字符，可能包含图片或扫描内容").arg(codePointCount(text.trimmed())));
    } catch (...) {
        logger().error(QStringLiteral("PDF文本层读取失败: ") + failureText(std::current_exception()));
    }
    return std::nullopt;
}

std::optional<LoadCall::RenderedPages> LoadCall::pdfRenderedPages(const OpenedPdf& opened)
{
    QStringList entries;
    bool anyPageText = false;
    try {
        if (!opened)
            throw opened.error();
        PdfDocument& document = *opened.value();
        const int count = document.pageCount();
        const int pages = request.speed_mode ? std::min(1, count) : std::min(3, count);
        if (request.speed_mode)
            logger().info(QStringLiteral("⚡ [快速模式] PDF OCR 仅处理第1页（共 %1 页）").arg(count));
        const int pageLimit = request.max_chars / 3;
        for (int i = 0; i < pages; ++i) {
            const QString number = QString::number(i + 1);
            const QString heading = QStringLiteral("--- PDF第") + number + QStringLiteral("页 ---\n");
            logger().info(QStringLiteral("正在处理PDF第") + number + QStringLiteral("页..."));
            QString imagePath;
            try {
                auto rendered = document.renderPage(i, 1.2f);
                if (!rendered)
                    throw rendered.error();
                {
                    std::lock_guard lock(image_lock());
                    auto jpeg = encodeJpeg(rendered.value(), 80);
                    if (!jpeg)
                        throw jpeg.error();
                    auto created = createPrivateTempFile(QStringLiteral("pdf_page_"), QStringLiteral(".jpg"));
                    if (!created)
                        throw created.error();
                    imagePath = created.value();
                    QFile out(imagePath);
                    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(jpeg.value()) != jpeg.value().size())
                        throw Error(QStringLiteral("OSError"), QStringLiteral("无法写入页面图片: ") + out.errorString());
                }
                QString pageText;
                const ReaderResult recognised = services.imagePipeline->recognize_image_with_priority(pipelineRequest(imagePath, pageLimit));
                if (!recognised.text.trimmed().isEmpty()) {
                    pageText = recognised.text;
                    logger().info(QStringLiteral("PDF第") + number + QStringLiteral("页识别成功: ") + recognised.method);
                } else {
                    logger().warning(QStringLiteral("PDF第") + number + QStringLiteral("页所有OCR方法均失败"));
                }
                if (pageText.trimmed().isEmpty() && online() && !request.api_key.isEmpty()) {
                    try {
                        if (!services.vision) {
                            logger().info(QStringLiteral("PDF第") + number + QStringLiteral("页多模态AI服务未配置"));
                        } else if (services.vision->is_available()) {
                            logger().info(QStringLiteral("PDF第") + number + QStringLiteral("页尝试使用多模态AI"));
                            const VisionRecognition answer = services.vision->recognize_image_smart(
                                imagePath, QStringLiteral("请详细识别这张图片中的所有文字内容，包括中文和英文。"));
                            if (answer.ok && longerThan(answer.text, 10)) {
                                pageText = answer.text;
                                logger().info(QStringLiteral("PDF第") + number + QStringLiteral("页使用多模态AI识别成功，成本: $")
                                    + QString::number(answer.cost, 'f', 4));
                            } else {
                                logger().info(QStringLiteral("PDF第") + number + QStringLiteral("页多模态AI识别失败或结果为空"));
                            }
                        }
                    } catch (...) {
                        logger().warning(QStringLiteral("PDF第") + number + QStringLiteral("页多模态AI识别失败: ") + failureText(std::current_exception()));
                    }
                }
                const QString key = fileExtractKey();
                if (pageText.trimmed().isEmpty() && online() && !key.isEmpty()) {
                    logger().info(QStringLiteral("PDF第") + number + QStringLiteral("页尝试使用Moonshot API作为备用"));
                    try {
                        const QString answer = services.fileExtract->recognize_image_with_moonshot(imagePath, key, pageLimit);
                        if (longerThan(answer, 10))
                            pageText = answer;
                        else
                            logger().warning(QStringLiteral("PDF第") + number + QStringLiteral("页Moonshot API返回内容为空或过短"));
                    } catch (...) {
                        logger().error(QStringLiteral("PDF第") + number + QStringLiteral("页使用Moonshot API失败: ") + failureText(std::current_exception()));
                    }
                }
                if (pageText.trimmed().isEmpty()) {
                    logger().warning(QStringLiteral("PDF第") + number + QStringLiteral("页未能识别出任何文本"));
                    entries << heading + QStringLiteral("[无法识别文本内容]");
                } else {
                    entries << heading + pageText.trimmed();
                    anyPageText = true;
                }
            } catch (...) {
                const QString failure = failureText(std::current_exception());
                logger().error(QStringLiteral("处理PDF第") + number + QStringLiteral("页时出错: ") + failure);
                entries << heading + QStringLiteral("[处理页面时出错: ") + failure + QLatin1Char(']');
            }
            // The page image belongs to this call alone (created exclusively): it goes once its page is done.
            if (!imagePath.isEmpty() && !QFile::remove(imagePath) && QFileInfo::exists(imagePath))
                logger().warning(QStringLiteral("无法删除临时文件 ") + imagePath + QStringLiteral("，可能被其他进程占用"));
            if (document.outOfTime())
                break;
        }
    } catch (...) {
        const QString failure = failureText(std::current_exception());
        logger().error(QStringLiteral("PDF页面渲染失败: ") + failure);
        const QString lowered = failure.toLower();
        if (lowered.contains(QStringLiteral("permission denied")) || lowered.contains(QStringLiteral("access is denied"))
            || lowered.contains(QStringLiteral("operation not permitted"))) {
            logger().warning(QStringLiteral("检测到文件权限问题，可能是临时文件清理时的权限限制"));
            logger().info(QStringLiteral("建议解决方案:"));
            logger().info(QStringLiteral("• 确保程序有足够的文件操作权限"));
            logger().info(QStringLiteral("• 关闭可能占用临时文件的其他程序"));
            logger().info(QStringLiteral("• 重新运行程序"));
        }
    }
    if (entries.isEmpty())
        return std::nullopt;
    return RenderedPages{leftCodePoints(entries.join(QStringLiteral("\n\n")), request.max_chars), anyPageText};
}

QString LoadCall::pdfDescription(const OpenedPdf& opened)
{
    try {
        if (!opened)
            throw opened.error();
        const int count = opened.value()->pageCount();
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            throw Error::fromErrno(errno, path);
        return QStringLiteral("PDF文件基本信息:\n文件名: ") + fileName() + QStringLiteral("\n页数: ") + QString::number(count)
            + QStringLiteral("\n大小: ") + QString::number(double(st.st_size) / 1024.0, 'f', 2) + QStringLiteral(" KB\n创建时间: ")
            + ctimeText(st.st_ctime) + QStringLiteral("\n修改时间: ") + ctimeText(st.st_mtime)
            + QStringLiteral("\n\n🔧 无法提取内容，建议解决方案:\n1. ") + kPdfRendererHint
            + QStringLiteral("\n2. 如果是加密PDF，请先解密\n3. 检查PDF文件是否完整且未损坏\n4. 尝试用其他PDF阅读器打开查看内容");
    } catch (...) {
        return QStringLiteral("无法提取PDF内容：") + failureText(std::current_exception())
            + QStringLiteral("\n\n这可能是一个损坏的PDF文件或需要特殊工具处理的图片型PDF。\n\n🔧 建议解决方案:\n1. 检查PDF文件是否完整且未损坏\n2. ")
            + kPdfRendererHint + QStringLiteral("\n3. 如果是加密PDF，请先解密\n4. 尝试用其他PDF阅读器打开查看内容");
    }
}

QString LoadCall::pdf()
{
    logger().info(QStringLiteral("📄 开始处理PDF文件: ") + path);
    const OpenedPdf opened = PdfDocument::open(path);
    QString shortText;
    std::optional<Error> timedOut;
    if (std::optional<QString> text = pdfTextLayer(opened, shortText, timedOut))
        return *text;
    if (timedOut) {
        // The file has had its time: its pages are not rendered.
        if (!shortText.isEmpty())
            return shortText;
        return QStringLiteral("无法提取PDF内容：") + timedOut->text()
            + QStringLiteral("\n\n该PDF文件的页面无法在时限内读取，请根据文件名进行分类。");
    }
    const std::optional<RenderedPages> pages = pdfRenderedPages(opened);
    if (pages && pages->recognised)
        return pages->body;
    // The last resort, as in the content extractor: the text layer's own short text says more about the
    // file than page placeholders or a description.
    if (!shortText.isEmpty()) {
        logger().info(QStringLiteral("PDF页面未识别出文本，使用文本层的 %1 个字符").arg(codePointCount(shortText)));
        return shortText;
    }
    if (pages)
        return pages->body;
    return pdfDescription(opened);
}

QString LoadCall::html()
{
    try {
        Result<QString> visible = readVisibleHtmlFile(path);
        if (!visible)
            throw visible.error();
        return leftCodePoints(visible.value(), request.max_chars);
    } catch (...) {
        const QString failure = failureText(std::current_exception());
        logger().error(QStringLiteral("处理HTML文件时出错: ") + failure);
        return QStringLiteral("无法提取HTML内容: ") + failure;
    }
}

QString LoadCall::ebook(bool epub)
{
    const ReaderResult read = epub ? extract_epub_content(path, request.max_chars) : extract_mobi_content(path, request.max_chars);
    if (!read.text.isEmpty())
        return read.text;
    logger().warning((epub ? QStringLiteral("EPUB文件内容提取失败: ") : QStringLiteral("MOBI文件内容提取失败: ")) + path);
    return QStringLiteral("电子书文件: ") + fileName() + QStringLiteral("\n无法提取内容，请根据文件名进行分类。");
}

} // namespace

QString nameBasedVideoText(const QString& stem, const QString& extension, qint64 sizeBytes, const QString& failure)
{
    struct Keyword {
        const char* word;
        const char* category;
    };
    static const Keyword keywords[] = {
        { "会议", "工作会议" }, { "项目", "工作项目" }, { "演示", "演示展示" }, { "教程", "教育培训" },
        { "课程", "教育培训" }, { "学习", "教育培训" }, { "旅游", "旅行记录" }, { "旅行", "旅行记录" },
        { "vlog", "个人生活" }, { "生活", "个人生活" }, { "聚会", "个人生活" },
    };
    static const QRegularExpression monthDay(QStringLiteral("\\d{1,2}月\\d{1,2}日"), QRegularExpression::UseUnicodePropertiesOption);

    QStringList features;
    if (monthDay.match(stem).hasMatch())
        features << QStringLiteral("包含日期信息（可能是按日期记录的个人视频）");
    QString category;
    const QString lowered = stem.toLower();
    for (const Keyword& keyword : keywords) {
        const QString word = QString::fromUtf8(keyword.word);
        if (lowered.contains(word.toLower())) {
            category = QString::fromUtf8(keyword.category);
            features << QStringLiteral("检测到关键词\"") + word + QStringLiteral("\"，建议分类为：") + category;
            break;
        }
    }

    QString body = QStringLiteral("【视频文件智能分类】\n\n文件名: ") + stem + extension + QStringLiteral("\n文件大小: ")
        + QString::number(double(sizeBytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB\n\n【分析说明】\n由于视频内容提取失败（错误: ") + failure
        + QStringLiteral("），系统无法识别视频画面内容。\n但系统已基于文件名和元数据进行了智能分析：\n\n");
    if (!features.isEmpty())
        body += QStringLiteral("文件名特征：\n- ") + features.join(QStringLiteral("\n- ")) + QStringLiteral("\n\n");
    if (!category.isEmpty())
        body += QStringLiteral("【推荐分类】") + category + QStringLiteral("\n\n");
    else if (sizeBytes < 10485760)
        body += QStringLiteral("【推荐分类】个人记录/短视频（基于文件较小）\n\n");
    else
        body += QStringLiteral("【推荐分类】个人记录/生活片段（基于无明显特征）\n\n");
    body += QStringLiteral("【重要提示】\n请不要将此视频归类为\"未分类项目\"或\"视频文件\"等模糊分类。\n建议根据上述推荐分类或文件名含义创建具体的分类。");
    return body;
}

OlderDocumentLoader::OlderDocumentLoader(std::optional<ExtractionServices> services)
    : m_services(std::move(services))
{
}

std::vector<DocumentRecord> OlderDocumentLoader::load_document(const DocumentLoadRequest& request)
{
    const QString path = request.file_path;
    const QString name = QFileInfo(path).fileName();
    const QString ext = file_extension(name).toLower();
    const QString stem = name.left(name.size() - ext.size());
    try {
        const QFileInfo info(path);
        if (!info.exists()) {
            logger().error(QStringLiteral("文件不存在: ") + path);
            return {};
        }
        // The probe: one byte. Only a regular file (after following links) is read: a FIFO would block for ever.
        {
            if (!info.isFile()) {
                logger().error(QStringLiteral("文件读取测试失败: ") + path + QStringLiteral(", 错误: 不是普通文件"));
                return {};
            }
            QFile probe(path);
            if (!probe.open(QIODevice::ReadOnly)) {
                if (probe.error() == QFileDevice::PermissionsError)
                    logger().error(QStringLiteral("没有权限读取文件: ") + path);
                else
                    logger().error(QStringLiteral("文件读取测试失败: ") + path + QStringLiteral(", 错误: ") + probe.errorString());
                return {};
            }
            char byte;
            if (probe.read(&byte, 1) < 0) {
                logger().error(QStringLiteral("文件读取测试失败: ") + path + QStringLiteral(", 错误: ") + probe.errorString());
                return {};
            }
        }

        const ExtractionServices services = m_services ? *m_services : ExtractionServices::installed();
        LoadCall call { request, services, path, ext, stem };
        QString body;
        if (kOffice.contains(ext))
            body = call.office();
        else if (kImages.contains(ext))
            body = call.image();
        else if (kVideos.contains(ext))
            body = call.video();
        else if (kTexts.contains(ext))
            body = call.text();
        else if (ext == QStringLiteral(".pdf"))
            body = call.pdf();
        else if (ext == QStringLiteral(".html"))
            body = call.html();
        else if (ext == QStringLiteral(".epub"))
            body = call.ebook(true);
        else if (ext == QStringLiteral(".mobi") || ext == QStringLiteral(".azw3"))
            body = call.ebook(false);
        else {
            logger().info(QStringLiteral("不支持的文件类型: ") + ext);
            logger().error(QStringLiteral("加载文件 ") + stem + QStringLiteral(" 时出错: 不支持的文件类型: ") + ext);
            return {};
        }
        return { DocumentRecord { documentRecordHeader(path) + body } };
    } catch (...) {
        logger().error(QStringLiteral("加载文件 ") + stem + QStringLiteral(" 时出错: ") + failureText(std::current_exception()));
        return {};
    }
}

} // namespace zev
