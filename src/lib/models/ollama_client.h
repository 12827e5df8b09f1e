#pragma once

#include "chat_model.h"
#include "http_client.h"
#include "local_address.h"

#include <cstdio>
#include <memory>

namespace zev {

// The plain completion client of an Ollama server's own API (POST {base}/api/generate, streamed as one JSON
// object per line). The messages become one prompt; each generated piece is written to the given stream
// (standard output by default) as it arrives, and the reply's content is the whole answer.
class OllamaCompletionClient final : public ChatModel {
public:
    OllamaCompletionClient(QString modelName, double temperature, QString baseUrl = QString::fromLatin1(kLocalOllamaBase),
                           std::FILE* echo = stdout);

    using ChatModel::invoke;
    ChatReply invoke(const ChatMessages& messages, const InvokeOptions& options = {}) override;

    bool hasHttpClient() const override { return true; }
    bool honoursDeadline() const override { return true; }
    void forceClose() noexcept override { m_http->close(); }

    // "System: ...", "Human: ...", "AI: ..." lines; a single user message is sent as it is.
    static QString promptFrom(const ChatMessages& messages);

private:
    const double m_temperature;
    const QString m_baseUrl;
    std::FILE* const m_echo;
    const std::shared_ptr<HttpClient> m_http;
};

} // namespace zev
