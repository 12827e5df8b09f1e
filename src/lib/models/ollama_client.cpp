/*
 * Sends a chat as one prompt to an Ollama server and assembles the reply from a stream of JSON
 * lines. Received bytes gather in a buffer, complete lines are cut from it, and each line adds to
 * the answer, records an error or ends the stream. Failures leave invoke as thrown Error values.
 */
#include "ollama_client.h"

#include "common/secret_scrubber.h"

#include <QStringList>

#include <nlohmann/json.hpp>

namespace zev {

OllamaCompletionClient::OllamaCompletionClient(QString modelName, double temperature, QString baseUrl, std::FILE* echo)
    : m_temperature(temperature)
    , m_baseUrl(std::move(baseUrl))
    , m_echo(echo)
    , m_http(std::make_shared<HttpClient>())
{
    set_model_name(modelName);
}

QString OllamaCompletionClient::promptFrom(const ChatMessages& messages)
{
    // A lone user message needs no label to tell speakers apart.
    if (messages.size() == 1 && messages.front().role == QLatin1String("user"))
        return messages.front().content;
    QStringList lines;
    for (const auto& m : messages) {
        // A role other than system or assistant is labelled Human.
        const QString label = m.role == QLatin1String("system") ? QStringLiteral("System")
            : m.role == QLatin1String("assistant")              ? QStringLiteral("AI")
                                                                 : QStringLiteral("Human");
        lines << label + QStringLiteral(": ") + m.content;
    }
    return lines.join(QLatin1Char('\n'));
}

ChatReply OllamaCompletionClient::invoke(const ChatMessages& messages, const InvokeOptions& options)
{
    QString base = m_baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const nlohmann::ordered_json body = {{"model", model_name().toStdString()},
                                         {"prompt", promptFrom(messages).toStdString()},
                                         {"stream", true},
                                         {"options", {{"temperature", m_temperature}}}};

    QString answer;
    std::string pending;
    QString streamError;
    auto takeLine = [&](const std::string& line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            return true;
        // Parsing without exceptions lets a line that is not a JSON object be passed over while
        // the stream goes on.
        const auto piece = nlohmann::json::parse(line, nullptr, false);
        if (piece.is_discarded() || !piece.is_object())
            return true;
        if (piece.contains("error")) {
            streamError = QString::fromStdString(piece["error"].is_string() ? piece["error"].get<std::string>() : piece["error"].dump());
            return false;
        }
        const std::string token = piece.value("response", "");
        if (!token.empty()) {
            answer += QString::fromStdString(token);
            if (m_echo) {
                std::fwrite(token.data(), 1, token.size(), m_echo);
                std::fflush(m_echo);
            }
        }
        // False after the piece marked done makes on_data end the transfer without waiting for the
        // server to close.
        return !piece.value("done", false);
    };

    HttpRequest request;
    request.url = base + QStringLiteral("/api/generate");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    // The caller's minimum can only lengthen the model's own limit, never shorten it.
    request.read_limit_s = std::max(request_timeout(), options.minimum_read_limit_s.value_or(0));
    request.deadline = options.deadline;
    request.on_data = [&](const char* data, size_t size) {
        // A chunk may end anywhere, even inside a character. The chunks {"response":"He and llo"}
        // plus a newline are parsed as one line, once the newline arrives.
        pending.append(data, size);
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!takeLine(line))
                return false;
        }
        return true;
    };

    Result<HttpResponse> sent = m_http->send(request);
    if (!sent.ok())
        throw sent.error();
    // The last line may come without a newline and would otherwise be lost; for a failed request
    // this can also be the plain error text used below.
    const std::string rest = pending;
    if (!rest.empty())
        takeLine(rest);
    const long status = sent.value().status;
    // An error reported inside the stream fails the call even under status 200, and the message
    // then shows that status.
    if (status >= 400 || !streamError.isEmpty()) {
        const QString detail = streamError.isEmpty() ? QString::fromStdString(rest).simplified() : streamError;
        throw Error(QStringLiteral("HTTPError"), QStringLiteral("Error code: %1 - %2").arg(status).arg(SecretScrubber::scrub(detail)));
    }
    ChatReply reply;
    reply.content = answer;
    return reply;
}

} // namespace zev
