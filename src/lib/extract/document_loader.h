#pragma once

#include "extract/extraction_services.h"
#include "extract/extractor_config.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace zev {

// What one call of the document loader is asked for (the text-extraction page and the search scanner fill
// it; the defaults are the loader's own).
struct DocumentLoadRequest {
    QString file_path;
    int max_chars = 5000;
    QString api_key{};
    bool is_local = false;
    QString image_recognition_method = QStringLiteral("tesseract");
    std::optional<QString> online_model{};
    std::optional<QString> api_base{};
    std::optional<QString> model_name{};
    std::optional<QString> moonshot_key{};
    std::optional<ModelConnectionRecord> doubao_info{};
    bool speed_mode = false;
    std::optional<ModelConnectionRecord> moonshot_info{};
};

// One record of what the loader gives: "文件名：" + the file's stem + "\n\n" + the body.
struct DocumentRecord {
    QString page_content;
};

// Turns one file into document records: one record when the file could be read (its text, or a text that
// describes why its content could not be read), none when the file is missing, cannot be read or is of a
// kind no reader handles. Blocking, possibly for long; called from worker threads, several at once.
// Implementations should not throw; callers still guard against it.
class DocumentLoader {
public:
    virtual ~DocumentLoader() = default;
    virtual std::vector<DocumentRecord> load_document(const DocumentLoadRequest& request) = 0;

    // The process-wide loader; until start-up installs another, the older document loader.
    static std::shared_ptr<DocumentLoader> installed();
    static void install(std::shared_ptr<DocumentLoader> loader); // null restores the default
};

// The header every record starts with: "文件名：" + stem + "\n\n".
QString documentRecordHeader(const QString& file_path);

} // namespace zev
