/*
 * Binds a key, base and time-out to guarded chat completions, and builds the HTTP client and chat
 * model for callers that need those instead; in both factories the caller's time-out becomes the
 * client's read limit.
 */
#include "safe_openai_client.h"

#include "retrying_exchange.h"

namespace zev {

SafeOpenAIClient::SafeOpenAIClient(QString api_key, QString api_base, int timeout)
    : m_apiKey(std::move(api_key))
    , m_apiBase(std::move(api_base))
    , m_timeout(timeout)
{
}

QString SafeOpenAIClient::chat_completion(const nlohmann::ordered_json& messages, const QString& model, int max_tokens) const
{
    return safe_openai_chat_completion(m_apiKey, m_apiBase, model, messages, max_tokens, m_timeout);
}

std::shared_ptr<HttpClient> create_safe_http_client(int timeout)
{
    return std::make_shared<HttpClient>(guardedClientSettings(timeout));
}

std::shared_ptr<OpenAICompatibleChatModel> create_safe_openai_client(const QString& api_key, const QString& api_base, int timeout)
{
    OpenAIChatSettings settings;
    settings.api_key = api_key;
    settings.api_base = api_base;
    // Transport retries are off in this client, so a repeat can come only from the model.
    settings.max_retries = 1;
    return std::make_shared<OpenAICompatibleChatModel>(settings, create_safe_http_client(timeout));
}

} // namespace zev
