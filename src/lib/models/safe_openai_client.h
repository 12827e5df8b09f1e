#pragma once

#include "guarded_provider_http.h"
#include "http_client.h"
#include "openai_chat_model.h"

#include <memory>

namespace zev {

// A stored key, base and time-out for guarded chat completions. Any thread; never throws.
class SafeOpenAIClient final {
public:
    SafeOpenAIClient(QString api_key, QString api_base, int timeout = kApiCallTimeoutS);

    // The reply text, "" on any failure (see GuardedProviderHttp::safe_openai_chat_completion).
    QString chat_completion(const nlohmann::ordered_json& messages, const QString& model, int max_tokens = 200) const;

private:
    QString m_apiKey;
    QString m_apiBase;
    int m_timeout;
};

// An HTTP client for the chat-model client layer with the guarded calls' settings: connect 10 s, read
// `timeout` s, no transport retries, HTTP/1.1, one connection, nothing kept alive.
std::shared_ptr<HttpClient> create_safe_http_client(int timeout = kApiCallTimeoutS);

// A chat model of the OpenAI-compatible server at `api_base` on such a client, repeating a failed exchange
// once on its own.
std::shared_ptr<OpenAICompatibleChatModel> create_safe_openai_client(const QString& api_key, const QString& api_base,
                                                                     int timeout = kApiCallTimeoutS);

} // namespace zev
