#pragma once

#include "chat_model.h"
#include "connection_test_result.h"
#include "http_client.h"

#include <QString>

#include <memory>
#include <optional>

namespace zev {

// The older one-model factory, used by the file search's scanner and the older batch pipeline. Types:
// "openai" (the provider's public address), "ollama" (the plain completion client), "custom" (needs
// api_base; "builtin://local" gives the built-in model), "builtin". Throws zev::Error (kind ValueError):
// "使用custom类型时必须提供api_base", "内置本地模型未加载或不可用: " + cause, "不支持的LLM类型: " + type.
ChatModelPtr create_llm(const QString& llm_type = QStringLiteral("openai"), const QString& model_name = QStringLiteral("gpt-3.5-turbo"),
                        const std::optional<QString>& api_base = std::nullopt,
                        const std::optional<QString>& api_key = std::nullopt, double temperature = 0);

// The settings page's one-shot test of a user-named OpenAI-compatible server: one attempt, the failure's own
// text (without its kind) on failure. Never throws.
ConnectionTestResult test_custom_api(const QString& api_base, const QString& api_key,
                                     const QString& model_name = QStringLiteral("gpt-3.5-turbo"));

// A new HTTP client with the chat models' settings, shared with nothing.
std::shared_ptr<HttpClient> _create_thread_safe_http_client();

} // namespace zev
