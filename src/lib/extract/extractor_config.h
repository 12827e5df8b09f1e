#pragma once

#include <QString>

#include <optional>

namespace zev {

// A model connection record as the job set-up builds it (the vision provider, the file-extract provider).
struct ModelConnectionRecord {
    QString url;
    QString key;
    QString model;
};

// The settings of one content extractor. Handlers read them at call time, so replacing them affects the next
// file, never a running one.
struct ExtractorConfig {
    QString api_key;      // key of the job's chat provider
    QString moonshot_key; // key of the file-extract provider
    bool is_local = false;
    QString image_recognition_method = QStringLiteral("tesseract");
    std::optional<QString> online_model;
    std::optional<QString> api_base;
    std::optional<QString> model_name;
    std::optional<ModelConnectionRecord> doubao_info;
    // The file-extract (Moonshot) provider's record: with a model beginning "kimi-" images are read by
    // that model's vision instead of the upload.
    std::optional<ModelConnectionRecord> moonshot_info;
    bool speed_mode = false;

    // The key of every upload to the file-extract service. It is the Moonshot key alone: the chat provider's
    // key is never sent to another provider, so without a Moonshot key nothing is uploaded.
    QString fileExtractKey() const { return moonshot_key; }

    // The key handed to the image-text pipeline: online it is the file-extract key; in local mode the pipeline
    // uses it for the user's own endpoint at `api_base`, whose key is the job's chat key.
    QString imagePipelineKey() const { return is_local ? api_key : moonshot_key; }
};

// The outcome of one extraction. `error` is absent on success; a result may carry a describing text and an
// error at once (callers use the text only when there is no error).
struct ExtractionResult {
    QString text;
    QString method;
    bool truncated = false;
    std::optional<QString> error;

    bool ok() const { return !error.has_value() && !text.trimmed().isEmpty(); }
};

} // namespace zev
