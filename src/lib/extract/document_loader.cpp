#include "extract/document_loader.h"

#include "extract/content_extractor.h"
#include "extract/failure_text.h"
#include "foundation/common.h"
#include "foundation/logger.h"

#include <QFileInfo>

#include <mutex>

namespace zev {

namespace {

std::mutex g_installedMutex;
std::shared_ptr<DocumentLoader> g_installed; // guarded by g_installedMutex; null: the default

ExtractorConfig extractorConfigFor(const DocumentLoadRequest& request)
{
    ExtractorConfig config;
    config.api_key = request.api_key;
    // Only the file-extract provider's own key is ever uploaded to it (see ExtractorConfig::fileExtractKey).
    config.moonshot_key = request.moonshot_key.value_or(QString());
    config.is_local = request.is_local;
    config.image_recognition_method = request.image_recognition_method;
    config.online_model = request.online_model;
    config.api_base = request.api_base;
    config.model_name = request.model_name;
    config.doubao_info = request.doubao_info;
    config.speed_mode = request.speed_mode;
    return config;
}

} // namespace

std::shared_ptr<DocumentLoader> DocumentLoader::installed()
{
    std::lock_guard lock(g_installedMutex);
    if (!g_installed)
        g_installed = std::make_shared<ContentExtractorDocumentLoader>();
    return g_installed;
}

void DocumentLoader::install(std::shared_ptr<DocumentLoader> loader)
{
    std::lock_guard lock(g_installedMutex);
    g_installed = std::move(loader);
}

QString documentRecordHeader(const QString& file_path)
{
    const QString name = QFileInfo(file_path).fileName();
    const QString stem = name.left(name.size() - file_extension(name).size());
    return QStringLiteral("文件名：") + stem + QStringLiteral("\n\n");
}

ContentExtractorDocumentLoader::ContentExtractorDocumentLoader(std::optional<ExtractionServices> services)
    : m_services(std::move(services))
{
}

std::vector<DocumentRecord> ContentExtractorDocumentLoader::load_document(const DocumentLoadRequest& request)
{
    try {
        if (!ContentExtractor::supported_extensions().contains(file_extension(request.file_path).toLower())) {
            logger().error(QStringLiteral("加载文件 ") + QFileInfo(request.file_path).fileName() + QStringLiteral(" 时出错: 不支持的文件类型: ")
                + file_extension(request.file_path).toLower());
            return {};
        }
        ContentExtractor extractor(extractorConfigFor(request), m_services ? *m_services : ExtractionServices::installed());
        const ExtractionResult result = extractor.extract(request.file_path, request.max_chars);
        if (result.text.trimmed().isEmpty()) {
            logger().error(QStringLiteral("加载文件 ") + QFileInfo(request.file_path).fileName() + QStringLiteral(" 时出错: ")
                + result.error.value_or(QStringLiteral("no text")));
            return {};
        }
        return { DocumentRecord { documentRecordHeader(request.file_path) + result.text } };
    } catch (...) {
        logger().error(QStringLiteral("加载文件 ") + QFileInfo(request.file_path).fileName() + QStringLiteral(" 时出错: ")
            + failureText(std::current_exception()));
        return {};
    }
}

} // namespace zev
