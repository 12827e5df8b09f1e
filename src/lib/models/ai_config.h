#pragma once

#include <QString>

#include <optional>

namespace zev {

// The settings of one model connection, fields in their documented order. llm_type "custom" is what every
// caller passes; "builtin" selects the built-in model, "ollama" the plain completion client, anything else
// the OpenAI-compatible chat model. api_key is never written to a log.
struct AIConfig {
    QString llm_type = QStringLiteral("custom");
    QString model_name = QStringLiteral("gpt-3.5-turbo");
    std::optional<QString> api_base;
    std::optional<QString> api_key;
    double temperature = 0.0;
    int max_retries = 1;            // the chat client's own repeats of one request
    int timeout = 60;               // not consulted by the factory: each call passes its own limit
    std::optional<int> max_tokens;  // sent only when set and non-zero; the built-in model ignores it
};

// The server address that selects the built-in text model (compared whole), and its key.
inline constexpr const char* kBuiltinModelAddress = "builtin://local";
inline constexpr const char* kBuiltinModelKey = "builtin";

inline bool isBuiltinModelAddress(const QString& apiBase)
{
    return apiBase == QLatin1String(kBuiltinModelAddress);
}

} // namespace zev
