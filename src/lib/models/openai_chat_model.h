#pragma once

#include "chat_model.h"
#include "http_client.h"

#include <memory>
#include <optional>

namespace zev {

// The largest answer body a chat call accepts; a larger one fails the call (a model file download has a
// streaming path of its own).
inline constexpr qsizetype kMaxChatAnswerBytes = qsizetype(8) << 20;

// The client layer's default server when a connection names none.
inline constexpr const char* kDefaultOpenAIBase = "https://api.openai.com/v1";

struct OpenAIChatSettings {
    QString model_name = QStringLiteral("gpt-3.5-turbo");
    double temperature = 0.0;
    QString api_key;
    QString api_base = QString::fromLatin1(kDefaultOpenAIBase);
    int max_retries = 1;               // the client's own repeats of a failed exchange
    std::optional<int> max_tokens;     // sent only when set and non-zero
};

// A chat model of an OpenAI-compatible server: POST {api_base}/chat/completions with the key as a bearer
// token. Its own retry repeats an exchange that could not connect or met a gateway answer (502, 503, 504),
// at most max_retries times, never past the call's deadline. Failure texts: "Connection error: ..." (ConnectionError, also after
// forceClose), "Request timeout: ..." (Timeout), "SSL error: ..." (SSLError), "Proxy connection error:
// ..." (ProxyError), "Error code: {status} - {body on one line}" (HTTPError), JSONDecodeError for an answer
// that is not JSON or nests deeper than kMaxJsonDepth, ValueError for one above kMaxChatAnswerBytes. The key is registered with the secret scrubber, so no text it produces shows it.
class OpenAICompatibleChatModel final : public ChatModel {
public:
    OpenAICompatibleChatModel(OpenAIChatSettings settings, std::shared_ptr<HttpClient> httpClient);

    using ChatModel::invoke;
    ChatReply invoke(const ChatMessages& messages, const InvokeOptions& options = {}) override;
    nlohmann::ordered_json invokeStructured(const ChatMessages& messages, const StructuredOutputSpec& outputSpec,
                                            const InvokeOptions& options = {}) override;

    bool hasHttpClient() const override { return true; }
    bool honoursDeadline() const override { return true; }
    void forceClose() noexcept override;
    const std::shared_ptr<HttpClient>& http_client() const { return m_http; }

    const OpenAIChatSettings& settings() const { return m_settings; }
    QString completionsUrl() const;
    // The base address joined with "/chat/completions", never with a doubled "/".
    static QString joinCompletionsUrl(const QString& apiBase);

private:
    nlohmann::ordered_json requestBody(const ChatMessages& messages) const;
    ChatReply exchange(const nlohmann::ordered_json& body, const InvokeOptions& options);

    const OpenAIChatSettings m_settings;
    const std::shared_ptr<HttpClient> m_http;
};

} // namespace zev
