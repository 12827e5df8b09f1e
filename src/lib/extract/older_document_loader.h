#pragma once

#include "extract/document_loader.h"
#include "extract/extraction_services.h"

#include <optional>

namespace zev {

// The document loader of the text-extraction page, the file search and the older batch routines. Unlike the
// content extractor it keeps no cache and has no error field: a file that can be opened always gives one
// record, with its text or with a text that tells the model (or the reader) how to go on without it; only a
// missing, unreadable or unsupported file gives no record. Keys go only to their own provider: uploads carry
// the file-extract provider's key alone. Thread-safe, keeps nothing between calls; never throws.
class OlderDocumentLoader final : public DocumentLoader {
public:
    // Empty: the installed services, read at each call.
    explicit OlderDocumentLoader(std::optional<ExtractionServices> services = std::nullopt);

    std::vector<DocumentRecord> load_document(const DocumentLoadRequest& request) override;

private:
    std::optional<ExtractionServices> m_services;
};

// The body given for a video whose analysis failed: features of the name, a recommended category by keyword
// or size, and the request not to use vague categories. `failure` is quoted in the text.
QString nameBasedVideoText(const QString& stem, const QString& extension, qint64 sizeBytes, const QString& failure);

} // namespace zev
