#pragma once

#include "extract/extraction_services.h"

#include <functional>

namespace zev {

// The file-extract upload every reader, the content extractor and the image-recognition order reach: the
// whole file goes to the file-extract provider's Files API, the text it reads comes back and the remote copy
// is deleted. Logs the start of each upload once. Thread-safe; never throws.
class FileExtractUpload final : public FileExtractService {
public:
    using Exchange = std::function<QString(const QString& filePath, const QString& apiKey, int maxChars)>;
    // Default: the guarded provider exchange of the process.
    explicit FileExtractUpload(Exchange exchange = {});

    QString recognize_image_with_moonshot(const QString& filePath, const QString& apiKey, int maxChars) override;

private:
    Exchange m_exchange;
};

} // namespace zev
