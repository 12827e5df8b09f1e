/*
 * Runs chat calls against an OpenAI-compatible server. invoke and invokeStructured both build
 * their JSON with requestBody and pass it to exchange, which sends it, repeats certain failures
 * and turns the answer into a ChatReply; the structured form adds a response format and parses the
 * reply's text afterwards. Failures are thrown as Error values. The HTTP client is shared with
 * whoever supplied it, and once it is closed exchange makes no further repeat.
 */
#include "openai_chat_model.h"

#include "common/json_depth.h"
#include "common/secret_scrubber.h"
#include "common/text_cut.h"
#include "model_pauses.h"

#include <chrono>

namespace zev {

namespace {

// Status 500 is not among these, so here it fails the call at once, unlike in
// exchangeWithFreshClient.
bool isGatewayStatus(long status)
{
    return status == 502 || status == 503 || status == 504;
}

QString oneLine(const QByteArray& body)
{
    QString text = QString::fromUtf8(body);
    // The pair goes first, so a Windows line break becomes one space instead of two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text = text.trimmed();
    if (codePointCount(text) > 2000)
        text = leftCodePoints(text, 2000) + QStringLiteral("...");
    return SecretScrubber::scrub(text);
}

QString jsonText(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // The parts [{"type":"text","text":"Hel"},{"type":"image_url"},{"type":"text","text":"lo"}]
    // give Hello; a part of another type is passed over.
    if (value.is_array()) { // content given as parts
        QString joined;
        for (const auto& part : value)
            if (part.is_object() && part.value("type", "") == "text")
                joined += QString::fromStdString(part.value("text", ""));
        return joined;
    }
    // Null content, or another type that is neither text nor a list, gives an empty reply rather
    // than an error.
    return QString();
}

} // namespace

OpenAICompatibleChatModel::OpenAICompatibleChatModel(OpenAIChatSettings settings, std::shared_ptr<HttpClient> httpClient)
    : m_settings(std::move(settings))
    , m_http(httpClient ? std::move(httpClient) : std::make_shared<HttpClient>())
{
    set_model_name(m_settings.model_name);
    set_max_retries(m_settings.max_retries);
    // The model's time limit starts out as the client's read timeout, and exchange reads it back
    // for each call.
    set_request_timeout(m_http->settings().read_timeout_s);
    SecretScrubber::registerSecret(m_settings.api_key);
}

QString OpenAICompatibleChatModel::joinCompletionsUrl(const QString& apiBase)
{
    // Spaces are trimmed before the emptiness test, so a blank address also selects the default
    // server. An address ending in /v1// gives /v1/chat/completions.
    QString base = apiBase.trimmed();
    if (base.isEmpty())
        base = QString::fromLatin1(kDefaultOpenAIBase);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/chat/completions");
}

QString OpenAICompatibleChatModel::completionsUrl() const
{
    return joinCompletionsUrl(m_settings.api_base);
}

void OpenAICompatibleChatModel::forceClose() noexcept
{
    // An exception leaving a noexcept function would end the process, so it is dropped here.
    try {
        m_http->close();
    } catch (...) {
    }
}

nlohmann::ordered_json OpenAICompatibleChatModel::requestBody(const ChatMessages& messages) const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : messages)
        list.push_back({{"role", m.role.toStdString()}, {"content", m.content.toStdString()}});
    nlohmann::ordered_json body = {{"model", model_name().toStdString()}, {"messages", list},
                                   {"temperature", m_settings.temperature}, {"stream", false}};
    // Zero means no limit was chosen, so the field is left out and the server's default applies.
    if (m_settings.max_tokens && *m_settings.max_tokens != 0)
        body["max_tokens"] = *m_settings.max_tokens;
    return body;
}

ChatReply OpenAICompatibleChatModel::invoke(const ChatMessages& messages, const InvokeOptions& options)
{
    return exchange(requestBody(messages), options);
}

nlohmann::ordered_json OpenAICompatibleChatModel::invokeStructured(const ChatMessages& messages, const StructuredOutputSpec& outputSpec,
                                                                   const InvokeOptions& options)
{
    nlohmann::ordered_json body = requestBody(messages);
    body["response_format"] = outputSpec.responseFormat();
    const ChatReply reply = exchange(body, options);
    // The reply's text must satisfy the spec; when parsing fails, its error is thrown to the
    // caller and the exchange is not repeated.
    Result<nlohmann::ordered_json> record = outputSpec.parse(reply.content);
    if (!record.ok())
        throw record.error();
    return std::move(record).value();
}

ChatReply OpenAICompatibleChatModel::exchange(const nlohmann::ordered_json& body, const InvokeOptions& options)
{
    HttpRequest request;
    request.url = completionsUrl();
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", "ZevorurUD"}};
    // Without a key the header is left out altogether, so a server that asks for none sees no
    // empty bearer token.
    if (!m_settings.api_key.isEmpty())
        request.headers.emplace_back("Authorization", "Bearer " + m_settings.api_key.toUtf8());
    request.body = QByteArray::fromStdString(body.dump());
    request.read_limit_s = std::max(request_timeout(), options.minimum_read_limit_s.value_or(0));
    request.deadline = options.deadline;
    // A repeat that could only start after the deadline is not made: the call has run out of time.
    const auto pauseBeforeRepeat = [&options](std::chrono::milliseconds pause) {
        // With 400 ms left and a pause of 500 ms the call fails now instead of sleeping past its
        // deadline.
        if (options.deadline && std::chrono::steady_clock::now() + pause >= *options.deadline)
            throw deadlinePassedError();
        ModelPauses::sleep(PauseKind::ClientRetry, pause);
    };

    // The answer is collected here, not by the client, so that a server that never stops sending cannot
    // fill the memory: past kMaxChatAnswerBytes the transfer ends and the call fails.
    QByteArray received;
    bool tooLarge = false;
    request.on_data = [&received, &tooLarge](const char* data, size_t size) {
        // Tested before appending, so the buffer never grows past the limit: exactly 8388608 bytes
        // are accepted, and the chunk that would add one more ends the transfer.
        if (received.size() + qsizetype(size) > kMaxChatAnswerBytes) {
            tooLarge = true;
            return false;
        }
        received.append(data, qsizetype(size));
        return true;
    };

    // This counts repeats, not attempts: with 1 the request is sent at most twice, and with 2 the
    // pauses are 500 ms and then 1000 ms.
    const int repeats = max_retries();
    for (int attempt = 0;; ++attempt) {
        // Both are captured by on_data, so what a failed attempt left behind must be cleared or it
        // would mix with the next answer.
        received.clear();
        tooLarge = false;
        Result<HttpResponse> sent = m_http->send(request);
        // Read after the send, so a forceClose during the exchange also rules out a repeat.
        const bool last = attempt >= repeats || m_http->isClosed();
        if (!sent.ok()) {
            // Both the kind and the text must point to the connection; an error of another kind,
            // such as Timeout, is thrown at once.
            const bool couldRepeat = sent.error().kind() == QLatin1String("ConnectionError")
                && sent.error().text().contains(QLatin1String("connect"), Qt::CaseInsensitive);
            if (last || !couldRepeat)
                throw sent.error();
            pauseBeforeRepeat(std::chrono::milliseconds(500 * (attempt + 1)));
            continue;
        }
        // Comes before the status test, so an oversized gateway answer is not repeated. The shift
        // turns 8388608 bytes into the 8 shown in the message.
        if (tooLarge)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("The server's answer is larger than %1 MiB (HTTP status %2)")
                                                          .arg(kMaxChatAnswerBytes >> 20)
                                                          .arg(sent.value().status));
        HttpResponse& response = sent.value();
        // on_data kept the bytes here, so they are put into the response before its body is read
        // below.
        response.body = std::move(received);
        if (response.status >= 400) {
            if (!last && isGatewayStatus(response.status)) {
                pauseBeforeRepeat(std::chrono::milliseconds(500 * (attempt + 1)));
                continue;
            }
            throw Error(QStringLiteral("HTTPError"),
                        QStringLiteral("Error code: %1 - %2").arg(response.status).arg(oneLine(response.body)));
        }
        // The depth is checked on the raw text, before the parser builds a tree from it.
        if (!jsonNestingWithin(std::string_view(response.body.constData(), size_t(response.body.size()))))
            throw Error(QStringLiteral("JSONDecodeError"),
                        QStringLiteral("The server's answer nests deeper than %1 levels").arg(kMaxJsonDepth));
        const auto parsed = nlohmann::ordered_json::parse(response.body.toStdString(), nullptr, false);
        if (parsed.is_discarded())
            throw Error(QStringLiteral("JSONDecodeError"),
                        QStringLiteral("The server's answer is not JSON: ") + leftCodePoints(oneLine(response.body), 200));
        // The order matters: element 0 may be read only once the list is known to exist and not to
        // be empty.
        if (!parsed.is_object() || !parsed.contains("choices") || !parsed["choices"].is_array() || parsed["choices"].empty()
            || !parsed["choices"][0].is_object())
            throw Error(QStringLiteral("ValueError"),
                        QStringLiteral("The server's answer holds no choices: ") + leftCodePoints(oneLine(response.body), 200));
        const auto& choice = parsed["choices"][0];
        ChatReply reply;
        // A choice without message content still succeeds, with an empty reply; the finish reason
        // below may tell the caller why.
        if (choice.contains("message") && choice["message"].is_object() && choice["message"].contains("content"))
            reply.content = jsonText(choice["message"]["content"]);
        if (choice.contains("finish_reason") && choice["finish_reason"].is_string())
            reply.response_metadata["finish_reason"] = choice["finish_reason"];
        // The server's own name for the model is recorded, which may differ from the one
        // requested.
        if (parsed.contains("model"))
            reply.response_metadata["model_name"] = parsed["model"];
        if (parsed.contains("usage"))
            reply.response_metadata["token_usage"] = parsed["usage"];
        return reply;
    }
}

} // namespace zev
