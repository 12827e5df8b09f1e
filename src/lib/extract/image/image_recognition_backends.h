#pragma once

#include "extract/extraction_services.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zev {

// The vision settings as the file-extract key rule reads them (the key in clear).
struct VisionSettingsKeyFields {
    bool enabled = false;
    QString api_base;
    QString api_key;
};

// What the image-text pipeline calls beyond itself. Every member may be left empty: an empty function is the
// "absent" answer of that service (no text, circuit closed, vision model not loaded, no settings file), so the
// pipeline runs whatever is installed. Members are called from many worker threads at once.
struct ImageRecognitionBackends {
    // The guarded vision exchange: the compressed image with the fixed questions; empty text on any failure or
    // when the circuit for that host is open.
    std::function<QString(const QString& imagePath, const QString& apiKey, const QString& apiBase,
        const QString& modelName, int maxChars)>
        safe_online_model_recognize;
    // Whether the circuit breaker is open for a network location ("host" or "host:port").
    std::function<bool(const QString& netloc)> is_circuit_open;

    // The built-in vision model: whether it is loaded, and one recognition with a prompt.
    std::function<bool()> vision_model_loaded;
    std::function<QString(const QString& imagePath, const QString& prompt, int maxTokens)> vision_model_recognize;

    // The vision settings file; nothing when it is missing or unreadable.
    std::function<std::optional<VisionSettingsKeyFields>()> read_vision_settings;

    // The file-extract upload; null means the process-wide one installed at call time.
    std::shared_ptr<FileExtractService> fileExtract;

    // Settings: the public API bases used when a record names none, and the domain the settings-file key must
    // belong to.
    QString moonshot_api_base = QStringLiteral("https://api.moonshot.cn/v1");
    QString volcengine_ark_api_base = QStringLiteral("https://ark.cn-beijing.volces.com/api/v3");
    QString moonshot_domain = QStringLiteral("moonshot.cn");
};

} // namespace zev
