/*
 * Turns a prepared image and a question into the HTTP request of one vision provider and reads the
 * reply back into a ProviderAnswer. callByKey picks the method for a provider key; that method
 * hands callProvider a lambda which receives the key, the base64 image, the prepared path and the
 * prompt. The multimodal and doubao lambdas share one body builder and post through
 * _safe_requests_post, while the others post through directPost. Wenxin first trades its stored
 * key pair for an access token. A lambda reports failure as an answer with zero cost, or by
 * throwing into callProvider. The lambdas capture locals by reference, so they must run before the
 * method returns.
 */
#include "extract/multimodal_ai_service.h"

#include "common/secret_scrubber.h"
#include "foundation/logger.h"
#include "models/http_client.h"

#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

// The vision service's requests to each provider: its request body, its answer and its cost.

namespace zev {

namespace {

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// Keeps the directory out of the start lines: "/a/b/cat.png" is logged as "cat.png".
QString baseName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Gives the answer as compact one-line text for messages. The replace handler swaps invalid UTF-8
// for the replacement character; with the default strict handler, dump would throw while an error
// is being reported.
QString dumpAnswer(const nlohmann::json& answer)
{
    return QString::fromStdString(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The MIME type of the data URL, by the sent file's extension.
QString dataUrlMimeType(const QString& path)
{
    // Lower-casing lets "photo.PNG" match "png" below.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // "jpg" needs its own case because the MIME subtype is "jpeg", so the suffix can't be pasted
    // in as it is for the next group.
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    // For these four the extension is also the subtype: "webp" gives "image/webp".
    if (suffix == QLatin1String("png") || suffix == QLatin1String("gif") || suffix == QLatin1String("bmp")
        || suffix == QLatin1String("webp"))
        return QStringLiteral("image/") + suffix;
    // A missing or different extension, such as "tiff", is declared as JPEG.
    return QStringLiteral("image/jpeg");
}

// The "multimodal" and "doubao" request body: the image part first, no token limit, no temperature.
nlohmann::json openAiVisionBody(const QString& model, const QString& dataUrl, const QString& prompt)
{
    // The array calls are spelled out because nlohmann guesses between array and object when it
    // meets a bare braced list; "messages" and "content" have to be arrays even with a single
    // item.
    return {{"model", model.toStdString()},
            {"messages",
             nlohmann::json::array({{{"role", "user"},
                                     {"content",
                                      nlohmann::json::array({{{"type", "image_url"}, {"image_url", {{"url", dataUrl.toStdString()}}}},
                                                             {{"type", "text"}, {"text", prompt.toStdString()}}})}}})}};
}

// The first choice's message content; throws when the answer has none.
QString firstChoiceContent(const nlohmann::json& answer)
{
    // Each at() throws on a missing key or index, and get throws when the content is null or not a
    // string, so callers must be ready for an exception even after hasChoices has said yes.
    return QString::fromStdString(answer.at("choices").at(0).at("message").at("content").get<std::string>());
}

// Tests the shape without throwing: find gives end() for a missing key and also when the answer
// isn't an object at all. An empty array counts as no choices, which keeps at(0) in
// firstChoiceContent within range.
bool hasChoices(const nlohmann::json& answer)
{
    const auto choices = answer.find("choices");
    return choices != answer.end() && choices->is_array() && !choices->empty();
}

// A direct provider request: one client with one 60 s limit, no slots, no breaker.
Result<HttpResponse> directPost(const QString& url, Headers headers, const nlohmann::json& body, int timeout)
{
    // The client is local to the call, so recognitions running on several threads don't work on
    // the same client object.
    HttpClientSettings settings;
    settings.connect_timeout_s = timeout;
    settings.read_timeout_s = timeout;
    settings.write_timeout_s = timeout;
    HttpClient client(settings);
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    // dump is strict about UTF-8 here and throws on bad bytes. The bodies built below take their
    // variable text from QString::toStdString, which produces UTF-8; raw bytes added to a body
    // would need encoding first.
    request.body = QByteArray::fromStdString(body.dump());
    request.read_limit_s = timeout;
    request.idle_read_limit = std::chrono::seconds(timeout);
    return client.send(request);
}

// Reads one counter from "usage" for the price. When the object or the field is missing or not a
// number, 500 stands in, so the caller charges half of its rate per 1000 tokens instead of
// nothing.
int tokensOr500(const nlohmann::json& answer, const char* field)
{
    const auto usage = answer.find("usage");
    if (usage == answer.end() || !usage->is_object())
        return 500;
    const auto tokens = usage->find(field);
    return tokens != usage->end() && tokens->is_number() ? tokens->get<int>() : 500;
}

} // namespace

ProviderAnswer MultimodalAIService::recognize_image_with_openai_compatible(const QString& image_path, const QString& prompt)
{
    // Holding this snapshot for the whole method keeps the logged model and address the same as
    // those sent, even if reload_config swaps the settings meanwhile. The shared pointer also
    // keeps the values alive while the lambda uses them.
    const auto settings = snapshot();
    const QString start = QStringLiteral("🖼️ [多模态识别-开始] 文件=") + baseName(image_path) + QStringLiteral(", 模型=")
        + settings->model_name + QStringLiteral(", API=") + settings->api_base;
    return callProvider(
        QStringLiteral("multimodal"), start, QStringLiteral("未设置多模态AI API密钥"), QStringLiteral("多模态AI图片识别失败: "),
        image_path, prompt, [&](const QString& key, const QString& base64, const QString& prepared, const QString& text) -> ProviderAnswer {
            // A base ending in "/v1" and one ending in "/v1/" both lead to "/v1/chat/completions",
            // without a doubled slash.
            const QString url = settings->api_base.endsWith(QLatin1Char('/')) ? settings->api_base + QStringLiteral("chat/completions")
                                                                              : settings->api_base + QStringLiteral("/chat/completions");
            // The type comes from the prepared file, not from image_path, because the base64 text
            // belongs to the prepared one.
            const QString dataUrl = QStringLiteral("data:") + dataUrlMimeType(prepared) + QStringLiteral(";base64,") + base64;
            const SafePostAnswer answer = _safe_requests_post(
                url, {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key.toUtf8()}},
                openAiVisionBody(settings->model_name, dataUrl, text), m_config.timeout);
            // The order of these checks matters: once nothing() is false and error_status is
            // empty, json must hold a value, and only then may it be dereferenced below.
            if (answer.nothing()) {
                logger().error(QStringLiteral("多模态AI API请求失败或超时"));
                return {false, QStringLiteral("API请求失败或超时"), 0.0};
            }
            if (answer.error_status) {
                logger().error(QStringLiteral("多模态AI API请求失败: ") + QString::number(*answer.error_status));
                // The server's own text is passed on because a user-chosen endpoint can fail in
                // ways a status number doesn't explain. It is scrubbed first, as a server may echo
                // parts of the request.
                return {false, QStringLiteral("HTTP错误: ") + QString::number(*answer.error_status) + QStringLiteral(" - ")
                                   + SecretScrubber::scrub(answer.error_text),
                        0.0};
            }
            // A 200 reply can still carry an error object instead of choices. Testing here puts
            // the server's answer into the message, where firstChoiceContent would only give a
            // JSON exception.
            if (!hasChoices(*answer.json)) {
                const QString dumped = SecretScrubber::scrub(dumpAnswer(*answer.json));
                logger().error(QStringLiteral("多模态AI API返回错误: ") + dumped);
                return {false, QStringLiteral("API错误: ") + dumped, 0.0};
            }
            const QString content = firstChoiceContent(*answer.json);
            logger().info(QStringLiteral("多模态AI图片识别成功"));
            // The user's own endpoint has no row in the provider table, so a flat 0.01 is charged
            // instead of a price from the config.
            return {true, content, 0.01};
        });
}

ProviderAnswer MultimodalAIService::recognize_image_with_doubao(const QString& image_path, const QString& prompt)
{
    // The row supplies the address, model and price used below, so a config given to the
    // constructor has to keep an entry under this key. The same holds for the other table
    // providers.
    const MultimodalProviderRow& row = *m_config.find(QStringLiteral("doubao"));
    return callProvider(
        QStringLiteral("doubao"), QStringLiteral("🖼️ [豆包识别-开始] 文件=") + baseName(image_path),
        QStringLiteral("未设置火山引擎豆包API密钥"), QStringLiteral("火山引擎豆包图片识别失败: "), image_path, prompt,
        [&](const QString& key, const QString& base64, const QString& prepared, const QString& text) -> ProviderAnswer {
            const QString dataUrl = QStringLiteral("data:") + dataUrlMimeType(prepared) + QStringLiteral(";base64,") + base64;
            // The doubao row's api_base is the complete request address; unlike for the other
            // providers, no path is appended.
            const SafePostAnswer answer = _safe_requests_post(
                row.api_base, {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key.toUtf8()}},
                openAiVisionBody(row.model, dataUrl, text), m_config.timeout);
            if (answer.nothing()) {
                logger().error(QStringLiteral("火山引擎豆包API请求失败或超时"));
                return {false, QStringLiteral("API请求失败或超时"), 0.0};
            }
            if (answer.error_status) {
                logger().error(QStringLiteral("火山引擎豆包API请求失败: ") + QString::number(*answer.error_status));
                // Only the status is returned, without the body text that the multimodal call
                // adds.
                return {false, QStringLiteral("HTTP错误: ") + QString::number(*answer.error_status), 0.0};
            }
            if (!hasChoices(*answer.json)) {
                const QString dumped = SecretScrubber::scrub(dumpAnswer(*answer.json));
                logger().error(QStringLiteral("火山引擎豆包API返回错误: ") + dumped);
                return {false, QStringLiteral("API错误: ") + dumped, 0.0};
            }
            const QString content = firstChoiceContent(*answer.json);
            logger().info(QStringLiteral("火山引擎豆包图片识别成功"));
            // The price is per image alone; token counts in the reply are not read.
            return {true, content, row.cost_per_image};
        });
}

ProviderAnswer MultimodalAIService::recognize_image_with_claude(const QString& image_path, const QString& prompt)
{
    const MultimodalProviderRow& row = *m_config.find(QStringLiteral("claude"));
    return callProvider(
        QStringLiteral("claude"), QStringLiteral("🖼️ [Claude识别-开始] 文件=") + baseName(image_path),
        QStringLiteral("未设置Claude API密钥"), QStringLiteral("Claude图片识别失败: "), image_path, prompt,
        [&](const QString& key, const QString& base64, const QString&, const QString& text) -> ProviderAnswer {
            // The media type is fixed to image/jpeg and the prepared path goes unused, so the
            // base64 data must be JPEG for the declaration to hold. max_tokens caps the length of
            // the description.
            const nlohmann::json body = {
                {"model", row.model.toStdString()},
                {"max_tokens", 1000},
                {"messages",
                 nlohmann::json::array(
                     {{{"role", "user"},
                       {"content", nlohmann::json::array({{{"type", "text"}, {"text", text.toStdString()}},
                                                          {{"type", "image"},
                                                           {"source",
                                                            {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", base64.toStdString()}}}}})}}})}};
            const Result<HttpResponse> sent = directPost(
                row.api_base + QStringLiteral("/v1/messages"),
                {{"Content-Type", "application/json"}, {"x-api-key", key.toUtf8()}, {"anthropic-version", "2023-06-01"}}, body,
                m_config.timeout);
            // No reply arrived, so the failure leaves as an exception. Here the key travels in a
            // header, not in the address.
            if (!sent)
                throw sent.error();
            if (sent.value().status != 200) {
                const QString message = QStringLiteral("Claude API错误: ") + QString::number(sent.value().status) + QStringLiteral(" - ")
                    + SecretScrubber::scrub(QString::fromUtf8(sent.value().body));
                logger().error(message);
                return {false, message, 0.0};
            }
            // parse throws on a 200 body that isn't JSON, and the at() chain throws when the first
            // content item has no text; neither case produces a successful answer.
            const nlohmann::json answer = nlohmann::json::parse(sent.value().body.toStdString());
            const QString content = QString::fromStdString(answer.at("content").at(0).at("text").get<std::string>());
            const int tokens = tokensOr500(answer, "output_tokens");
            // Only output tokens are priced, plus the fixed image price. With 250 tokens this is
            // 0.25 times the rate per 1000; the divisor 1000.0 matters, since integer division
            // would make it 0.
            return {true, content, tokens / 1000.0 * row.cost_per_1k_tokens + row.cost_per_image};
        });
}

ProviderAnswer MultimodalAIService::recognize_image_with_gpt4_vision(const QString& image_path, const QString& prompt)
{
    const MultimodalProviderRow& row = *m_config.find(QStringLiteral("gpt4_vision"));
    return callProvider(
        QStringLiteral("gpt4_vision"), QStringLiteral("🖼️ [GPT4V识别-开始] 文件=") + baseName(image_path),
        QStringLiteral("未设置OpenAI API密钥"), QStringLiteral("GPT-4 Vision图片识别失败: "), image_path, prompt,
        [&](const QString& key, const QString& base64, const QString&, const QString& text) -> ProviderAnswer {
            // The text comes before the image here, the reverse of openAiVisionBody, and this body
            // also sets a token cap and a detail level, so the two builders aren't
            // interchangeable.
            const nlohmann::json body = {
                {"model", row.model.toStdString()},
                {"messages",
                 nlohmann::json::array(
                     {{{"role", "user"},
                       {"content", nlohmann::json::array(
                                       {{{"type", "text"}, {"text", text.toStdString()}},
                                        {{"type", "image_url"},
                                         {"image_url", {{"url", "data:image/jpeg;base64," + base64.toStdString()}, {"detail", "high"}}}}})}}})},
                {"max_tokens", 1000}};
            const Result<HttpResponse> sent = directPost(row.api_base + QStringLiteral("/chat/completions"),
                                                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key.toUtf8()}},
                                                         body, m_config.timeout);
            if (!sent)
                throw sent.error();
            if (sent.value().status != 200) {
                const QString message = QStringLiteral("OpenAI API错误: ") + QString::number(sent.value().status) + QStringLiteral(" - ")
                    + SecretScrubber::scrub(QString::fromUtf8(sent.value().body));
                logger().error(message);
                return {false, message, 0.0};
            }
            const nlohmann::json answer = nlohmann::json::parse(sent.value().body.toStdString());
            const QString content = firstChoiceContent(answer);
            // This price uses total_tokens, so the prompt and image tokens count too, unlike the
            // Claude price, which counts output alone.
            const int tokens = tokensOr500(answer, "total_tokens");
            return {true, content, tokens / 1000.0 * row.cost_per_1k_tokens + row.cost_per_image};
        });
}

ProviderAnswer MultimodalAIService::recognize_image_with_gemini(const QString& image_path, const QString& prompt)
{
    const MultimodalProviderRow& row = *m_config.find(QStringLiteral("gemini_pro"));
    return callProvider(
        QStringLiteral("gemini_pro"), QStringLiteral("🖼️ [Gemini识别-开始] 文件=") + baseName(image_path),
        QStringLiteral("未设置Gemini API密钥"), QStringLiteral("Gemini图片识别失败: "), image_path, prompt,
        [&](const QString& key, const QString& base64, const QString&, const QString& text) -> ProviderAnswer {
            const nlohmann::json body = {
                {"contents", nlohmann::json::array({{{"parts", nlohmann::json::array(
                                                                  {{{"text", text.toStdString()}},
                                                                   {{"inline_data", {{"mime_type", "image/jpeg"}, {"data", base64.toStdString()}}}}})}}})},
                {"generationConfig", {{"maxOutputTokens", 1000}, {"temperature", 0.1}}}};
            // The key travels in the query string, so it is percent-encoded: "a+b&c" becomes
            // "a%2Bb%26c". Unencoded, the "&" would end the parameter early.
            const QString url = row.api_base + QStringLiteral("/models/") + row.model + QStringLiteral(":generateContent?key=")
                + QString::fromLatin1(QUrl::toPercentEncoding(key));
            const Result<HttpResponse> sent = directPost(url, {{"Content-Type", "application/json"}}, body, m_config.timeout);
            // The address holds the key and a transport error may quote the address, so the text
            // is scrubbed before it is thrown on. The error kind is kept.
            if (!sent)
                throw Error(sent.error().kind(), SecretScrubber::scrub(sent.error().text()));
            if (sent.value().status != 200) {
                const QString message = QStringLiteral("Gemini API错误: ") + QString::number(sent.value().status) + QStringLiteral(" - ")
                    + SecretScrubber::scrub(QString::fromUtf8(sent.value().body));
                logger().error(message);
                return {false, message, 0.0};
            }
            const nlohmann::json answer = nlohmann::json::parse(sent.value().body.toStdString());
            const QString content = QString::fromStdString(
                answer.at("candidates").at(0).at("content").at("parts").at(0).at("text").get<std::string>());
            // No token count is read; each successful image costs the row's fixed price.
            return {true, content, row.cost_per_image};
        });
}

// Exchanges the stored "API_KEY:SECRET_KEY" pair for an access token. An empty string is the
// single sign of failure; the reason goes to the log and no exception gets out. Nothing is cached,
// so each wenxin recognition makes this request before its own.
QString MultimodalAIService::_get_wenxin_access_token()
{
    try {
        const QString key = api_key(QStringLiteral("wenxin"));
        if (key.isEmpty()) {
            logger().error(QStringLiteral("未设置文心一言API密钥"));
            return {};
        }
        // Splits at the first colon, so "id:se:cret" gives "id" and "se:cret"; a secret may
        // contain colons, an id may not.
        const qsizetype colon = key.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            logger().error(QStringLiteral("文心一言API密钥格式错误，应为 'API_KEY:SECRET_KEY'"));
            return {};
        }
        const QString clientId = key.left(colon);
        const QString clientSecret = key.mid(colon + 1);
        // Both halves are registered before they enter the address, so that the scrub calls
        // further down know them when an error text or answer repeats them.
        SecretScrubber::registerSecret(clientId);
        SecretScrubber::registerSecret(clientSecret);
        QUrl url(m_config.wenxin_oauth_url);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("client_credentials"));
        // Encoding beforehand matters for "+": QUrlQuery leaves it as it is, and a server reading
        // form data would take it for a space. As "%2B" it arrives intact.
        query.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(QUrl::toPercentEncoding(clientId)));
        query.addQueryItem(QStringLiteral("client_secret"), QString::fromLatin1(QUrl::toPercentEncoding(clientSecret)));
        url.setQuery(query);
        HttpClientSettings settings;
        // The token request has its own 30 s limits, separate from m_config.timeout, so a wenxin
        // recognition can wait for this request and then for the chat request.
        settings.connect_timeout_s = 30;
        settings.read_timeout_s = 30;
        HttpClient client(settings);
        HttpRequest request;
        request.url = url.toString(QUrl::FullyEncoded);
        request.read_limit_s = 30;
        const Result<HttpResponse> sent = client.send(request);
        if (!sent)
            throw Error(sent.error().kind(), SecretScrubber::scrub(sent.error().text()));
        if (sent.value().status != 200) {
            logger().error(QStringLiteral("文心一言API请求失败: ") + QString::number(sent.value().status));
            return {};
        }
        const nlohmann::json answer = nlohmann::json::parse(sent.value().body.toStdString());
        const auto token = answer.find("access_token");
        // A 200 reply may describe an error instead of giving a token. An empty token is refused
        // as well, because callers read an empty string as failure.
        if (token == answer.end() || !token->is_string() || token->get<std::string>().empty()) {
            logger().error(QStringLiteral("获取文心一言访问令牌失败: ") + SecretScrubber::scrub(dumpAnswer(answer)));
            return {};
        }
        const QString value = QString::fromStdString(token->get<std::string>());
        // The token later becomes part of the chat address, so it is registered before it is
        // handed out.
        SecretScrubber::registerSecret(value);
        logger().info(QStringLiteral("成功获取文心一言访问令牌"));
        return value;
    } catch (...) {
        // fromCurrentException needs the exception still being handled, so it must stay inside
        // this catch block. It covers both the transport error thrown above and JSON errors from
        // parse.
        logger().error(QStringLiteral("获取文心一言访问令牌失败: ") + SecretScrubber::scrub(Error::fromCurrentException().text()));
        return {};
    }
}

ProviderAnswer MultimodalAIService::recognize_image_with_wenxin(const QString& image_path, const QString& prompt)
{
    const MultimodalProviderRow& row = *m_config.find(QStringLiteral("wenxin"));
    return callProvider(
        QStringLiteral("wenxin"), QStringLiteral("🖼️ [文心一言识别-开始] 文件=") + baseName(image_path),
        QStringLiteral("未设置文心一言API密钥"), QStringLiteral("文心一言图片识别失败: "), image_path, prompt,
        [&](const QString&, const QString& base64, const QString&, const QString& text) -> ProviderAnswer {
            // The key passed in is left unnamed because the chat request needs a token, and
            // _get_wenxin_access_token reads the stored pair itself.
            const QString token = _get_wenxin_access_token();
            // The detailed cause has already been logged by the token method, so only a general
            // message is returned and no chat request is sent.
            if (token.isEmpty())
                return {false, QStringLiteral("获取文心一言访问令牌失败"), 0.0};
            const nlohmann::json body = {
                {"messages", nlohmann::json::array(
                                 {{{"role", "user"},
                                   {"content", nlohmann::json::array({{{"type", "text"}, {"text", text.toStdString()}},
                                                                      {{"type", "image"}, {"image", base64.toStdString()}}})}}})}};
            // The token sits in the query string, hence the encoding here and the scrubbed copy of
            // a transport error below.
            const QString url = row.api_base + QStringLiteral("/chat/eb-instant?access_token=")
                + QString::fromLatin1(QUrl::toPercentEncoding(token));
            const Result<HttpResponse> sent = directPost(url, {{"Content-Type", "application/json"}}, body, m_config.timeout);
            if (!sent)
                throw Error(sent.error().kind(), SecretScrubber::scrub(sent.error().text()));
            if (sent.value().status != 200) {
                const QString message = QStringLiteral("文心一言API错误: ") + QString::number(sent.value().status) + QStringLiteral(" - ")
                    + SecretScrubber::scrub(QString::fromUtf8(sent.value().body));
                logger().error(message);
                return {false, message, 0.0};
            }
            const nlohmann::json answer = nlohmann::json::parse(sent.value().body.toStdString());
            const auto result = answer.find("result");
            const QString content = result != answer.end() && result->is_string() ? QString::fromStdString(result->get<std::string>())
                                                                                   : QString();
            return {true, content, row.cost_per_image};
        });
}

// Maps a provider key to its method by exact, case-sensitive comparison. The names must match
// those the methods pass to callProvider and look up in the table; "multimodal" is the one without
// a row. A new provider needs a branch here, otherwise it ends in the failed answer at the bottom,
// which costs nothing and throws nothing.
ProviderAnswer MultimodalAIService::callByKey(const QString& providerKey, const QString& image_path, const QString& prompt)
{
    if (providerKey == QLatin1String("multimodal"))
        return recognize_image_with_openai_compatible(image_path, prompt);
    if (providerKey == QLatin1String("claude"))
        return recognize_image_with_claude(image_path, prompt);
    if (providerKey == QLatin1String("gpt4_vision"))
        return recognize_image_with_gpt4_vision(image_path, prompt);
    if (providerKey == QLatin1String("gemini_pro"))
        return recognize_image_with_gemini(image_path, prompt);
    if (providerKey == QLatin1String("wenxin"))
        return recognize_image_with_wenxin(image_path, prompt);
    if (providerKey == QLatin1String("doubao"))
        return recognize_image_with_doubao(image_path, prompt);
    return {false, QStringLiteral("未知的服务商: ") + providerKey, 0.0};
}

} // namespace zev
