#pragma once

#include "common/result.h"

#include <QString>

#include <optional>

namespace zev {

// The vision settings file (multimodal_settings.json in the home dot-folder): the user's own
// OpenAI-compatible vision endpoint and an optional spending limit. This is its one reader and writer; the
// image-text pipeline, the vision service and the vision settings dialog all go through it.
struct MultimodalSettings {
    bool enabled = false;
    QString api_base;
    QString api_key; // in clear; stored protected
    QString model;
    std::optional<double> monthly_limit; // "budget.monthly_limit" when the file holds one
};

// The file's path in the home dot-folder.
QString multimodal_settings_path();

// The file's settings; nothing when the file does not exist; an error when it cannot be read, is no JSON
// object or holds a key that cannot be unprotected. The clear key is registered with the secret scrubber.
// Never throws.
Result<std::optional<MultimodalSettings>> read_multimodal_settings(const QString& path = multimodal_settings_path());

// Writes {"multimodal": {"enabled", "api_base", "api_key", "model"}} as the whole file (indent 2, non-ASCII
// kept), the key protected, replaced atomically with mode 0600; creates the folder. The spending limit is
// not written. Never throws.
Status write_multimodal_settings(const MultimodalSettings& settings, const QString& path = multimodal_settings_path());

} // namespace zev
