#include "extract/file_extract_upload.h"

#include "foundation/logger.h"
#include "models/guarded_provider_http.h"

#include <QFileInfo>

namespace zev {

FileExtractUpload::FileExtractUpload(Exchange exchange)
    : m_exchange(exchange ? std::move(exchange) : [](const QString& filePath, const QString& apiKey, int maxChars) {
        return safe_moonshot_recognize(filePath, apiKey, maxChars);
    })
{
}

QString FileExtractUpload::recognize_image_with_moonshot(const QString& filePath, const QString& apiKey, int maxChars)
{
    try {
        logger().info(QStringLiteral("🌙 [Moonshot识别-开始] 文件=") + QFileInfo(filePath).fileName() + QStringLiteral(", max_chars=")
            + QString::number(maxChars));
        return m_exchange(filePath, apiKey, maxChars);
    } catch (...) {
        return {};
    }
}

} // namespace zev
