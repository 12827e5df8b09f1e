/*
 * Sends chat, image and file requests to model providers and turns their failures into an empty
 * string or a failed result. Image recognition builds a message for the chat call, which sends it
 * through the guarded POST; the file route makes its own exchanges and turns to the chat call only
 * when the extracted text is too short. Each of these steps takes its own network permit, so a
 * caller must not hold one while calling them. Trace numbers come from one shared counter, and
 * nested calls draw their own.
 */
#include "guarded_provider_http.h"

#include "delayed_stack_dump.h"
#include "moonshot_files_api.h"
#include "retrying_exchange.h"

#include "common/secret_scrubber.h"
#include "common/text_cut.h"
#include "foundation/logger.h"

#include <QFileInfo>

#include <atomic>
#include <new>

namespace zev {

using nlohmann::ordered_json;

namespace {

constexpr const char* kImagePrompt =
    "请分析这张图片并回答：1.图片中有哪些文字？（如果没有就说无）2.图片的场景和主要内容是什么？（如风景、人物、建筑、动物、食物、文档等）3.图片的整体主题概括。请详细描述，不要省略。";

std::atomic<int> g_callCounter{0};

QString tagged(const char* prefix, int call)
{
    return QStringLiteral("[%1-%2] ").arg(QString::fromLatin1(prefix)).arg(call);
}

// A text for a trace line: scrubbed first, so a cut never leaves half a secret behind, then cut.
QString tracedAddress(const QString& url, int maxChars)
{
    return leftCodePoints(SecretScrubber::scrub(url), maxChars);
}

// Keys travel as "Authorization: Bearer <key>"; registering them keeps them out of every line and text
// built from a server's answer (a provider may echo the key it rejected).
void registerBearerKeys(const HttpHeaders& headers)
{
    for (const auto& [name, value] : headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) != 0)
            continue;
        // A value "Bearer abc " is trimmed, loses its first 7 characters and is registered as
        // "abc". A value without that prefix is registered whole.
        QString key = QString::fromUtf8(value).trimmed();
        if (key.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
            key = key.mid(7).trimmed();
        SecretScrubber::registerSecret(key);
    }
}

bool hasHeader(const HttpHeaders& headers, const char* name)
{
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

HttpHeaders bearerHeaders(const QString& apiKey)
{
    return {{"Authorization", "Bearer " + apiKey.toUtf8()}};
}

void traceStack(const QString& tag, const Error& error)
{
    logger().error(tag + QStringLiteral("详细异常:\n") + error.describe() + QLatin1Char('\n') + error.backtrace().join(QLatin1Char('\n')));
}

// Bad JSON comes back as an error value instead of an exception, so callers can treat it like a
// transport failure. An empty body counts as bad JSON too.
Result<ordered_json> parseJson(const QByteArray& body)
{
    try {
        return ordered_json::parse(body.constData(), body.constData() + body.size());
    } catch (const std::exception& failure) {
        return Error(QStringLiteral("JSONDecodeError"), QString::fromUtf8(failure.what()));
    }
}

// choices[0].message.content when it is text.
std::optional<QString> replyContent(const ordered_json& data, QString& why)
{
    try {
        // Each at() throws on a missing key, a wrong type or an empty choices list, so every gap
        // in the answer lands in the catch below with its reason in why. The [] operator on a
        // const object would make a missing key undefined behaviour.
        const ordered_json& content = data.at("choices").at(0).at("message").at("content");
        if (!content.is_string()) {
            why = QStringLiteral("content is not text");
            return std::nullopt;
        }
        return QString::fromStdString(content.get<std::string>());
    } catch (const std::exception& failure) {
        why = QString::fromUtf8(failure.what());
        return std::nullopt;
    }
}

QString withoutTrailingSlashes(QString address)
{
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

// Reduces message content to plain text for a model that takes one prompt. A string is returned as
// it is; from a list of parts the text parts are joined with spaces and image parts are dropped;
// other content gives an empty string.
QString messageText(const ordered_json& content)
{
    if (content.is_string())
        return QString::fromStdString(content.get<std::string>());
    if (!content.is_array())
        return {};
    QStringList texts;
    for (const ordered_json& part : content)
        if (part.is_object() && part.value("type", std::string()) == "text" && part.contains("text") && part["text"].is_string())
            texts << QString::fromStdString(part["text"].get<std::string>());
    return texts.join(QLatin1Char(' '));
}

} // namespace

int next_api_call_number()
{
    // The number is the result of the increment itself. A separate read afterwards could return a
    // number another thread has just drawn.
    return ++g_callCounter;
}

int get_api_call_count()
{
    return g_callCounter.load();
}

void _debug_log(const QString& msg)
{
    logger().info(QStringLiteral("[API-DEBUG][Thread-%1] ").arg(currentThreadNumericId()) + msg);
}

GuardedProviderHttp::GuardedProviderHttp(GuardedHttpOptions options)
    : m_options(std::move(options))
{
}

GuardedProviderHttp& GuardedProviderHttp::shared()
{
    static GuardedProviderHttp instance;
    return instance;
}

GuardedPostResult GuardedProviderHttp::safe_requests_post(const QString& url, const HttpHeaders& headers,
                                                          const std::optional<ordered_json>& json_data, int timeout)
{
    const QString tag = tagged("Call", next_api_call_number());
    try {
        registerBearerKeys(headers);
        _debug_log(tag + QStringLiteral("准备发送 POST 请求到 ") + tracedAddress(url, 50) + QStringLiteral("..."));
        _debug_log(tag + QStringLiteral("等待获取全局网络锁..."));
        // The permit lasts until the try block is left, so it also covers parsing and the breaker
        // update. When something throws, it is given back before the catch below runs.
        NetworkPermit permit(global_network_lock(), m_options.permit_wait);
        if (!permit.held()) {
            _debug_log(tag + QStringLiteral("❌ 获取全局网络锁超时！"));
            return {false, std::nullopt, QStringLiteral("获取网络锁超时")};
        }

        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = headers;
        // Without json_data the POST has no body and gets no content type. With it, a Content-Type
        // given by the caller in any letter case is kept and no second one is added.
        if (json_data) {
            // dump() throws on a string that is not valid UTF-8; the catch at the end turns that
            // into a failed result, and nothing is sent.
            request.body = QByteArray::fromStdString(json_data->dump());
            if (!hasHeader(headers, "Content-Type"))
                request.headers.emplace_back("Content-Type", "application/json");
        }
        const Result<HttpResponse> outcome = exchangeWithFreshClient(request, guardedClientSettings(timeout));

        // Collects a transport error or a parse error, so that both share the trace, the breaker
        // check and the return below.
        std::optional<Error> failure;
        if (outcome.ok()) {
            const HttpResponse& response = outcome.value();
            // Any status but 200 is a failure, 204 included. It leaves the host's time-out count
            // alone: a 500 neither adds to it nor clears it.
            if (response.status != 200) {
                const QString answer = leftCodePoints(QString::fromUtf8(response.body), 200);
                return {false, std::nullopt, SecretScrubber::scrub(QStringLiteral("HTTP %1: ").arg(response.status) + answer)};
            }
            Result<ordered_json> data = parseJson(response.body);
            if (data.ok()) {
                record_request_success(_extract_host(url));
                return {true, std::move(data).value(), std::nullopt};
            }
            failure = data.error();
        } else {
            failure = outcome.error();
        }

        const QString errorText = SecretScrubber::scrub(failure->describe());
        traceStack(tag, *failure);
        const QString host = _extract_host(url);
        // Only time-outs count against the host. A refused connection or an answer that is not
        // JSON is traced but leaves the count unchanged, and without a host name there is nothing
        // to count under.
        if (failure->kind() == QLatin1String("Timeout") && !host.isEmpty()) {
            const int count = record_request_timeout(host);
            _debug_log(tag + QStringLiteral("⚠️ 已记录超时 (%1/%2) host=%3").arg(count).arg(kTimeoutTripThreshold).arg(host));
        }
        return {false, std::nullopt, errorText};
    } catch (...) {
        const Error failure = Error::fromCurrentException();
        traceStack(tag, failure);
        return {false, std::nullopt, SecretScrubber::scrub(failure.describe())};
    }
}

QString GuardedProviderHttp::safe_openai_chat_completion(const QString& api_key, const QString& api_base, const QString& model,
                                                         const ordered_json& messages, int max_tokens, int timeout)
{
    const int call = next_api_call_number();
    const QString tag = tagged("Chat", call);
    try {
        SecretScrubber::registerSecret(api_key);
        _debug_log(tag + QStringLiteral("开始 OpenAI Chat 调用，模型: ") + model);
        // The built-in model is answered in the process: this path takes no network permit, and
        // the timeout argument has no effect on it.
        if (api_base.startsWith(QLatin1String("builtin://")))
            return builtinChat(call, messages, max_tokens);

        const QString base = withoutTrailingSlashes(api_base);
        HttpHeaders headers = bearerHeaders(api_key);
        headers.emplace_back("Content-Type", "application/json");
        ordered_json body = ordered_json::object();
        body["model"] = model.toStdString();
        body["messages"] = messages;
        body["max_tokens"] = max_tokens;
        body["temperature"] = 0.1;

        // The POST takes the permit and draws another number, so the lines of "[Chat-8]" may go on
        // as "[Call-9]" for the same request.
        const GuardedPostResult result = safe_requests_post(base + QStringLiteral("/chat/completions"), headers, body, timeout);
        if (!result.success) {
            _debug_log(tag + QStringLiteral("❌ 调用失败: ") + result.error.value_or(QString()));
            return {};
        }
        QString why;
        // Missing data leaves why empty, which the trace below shows as "no answer".
        const std::optional<QString> content = result.data ? replyContent(*result.data, why) : std::nullopt;
        if (!content) {
            _debug_log(tag + QStringLiteral("❌ 解析响应失败: ") + (why.isEmpty() ? QStringLiteral("no answer") : why));
            return {};
        }
        _debug_log(tag + QStringLiteral("✅ 调用成功，返回 %1 字符").arg(codePointCount(*content)));
        // A reply with empty text also ends here, so "" alone does not tell a caller that the call
        // failed.
        return *content;
    } catch (...) {
        traceStack(tag, Error::fromCurrentException());
        return {};
    }
}

QString GuardedProviderHttp::builtinChat(int call, const ordered_json& messages, int max_tokens)
{
    const BuiltinTextGeneration builtin = m_options.builtin.value_or(installedBuiltinTextGeneration());
    // A generation given through the options may have empty members, and calling an empty
    // std::function throws; the installed one has both filled in.
    if (!builtin.is_loaded || !builtin.generate || !builtin.is_loaded())
        return {};
    // Roles are lost here: a system message "A" and a user message "B" become the single prompt
    // "A", newline, "B". Messages without content or with no text in it are skipped.
    QStringList contents;
    if (messages.is_array()) {
        for (const ordered_json& message : messages) {
            if (!message.is_object() || !message.contains("content"))
                continue;
            const QString text = messageText(message["content"]);
            if (!text.isEmpty())
                contents << text;
        }
    }
    try {
        return builtin.generate(contents.join(QLatin1Char('\n')), max_tokens);
    } catch (...) {
        traceStack(tagged("Chat", call), Error::fromCurrentException());
        return {};
    }
}

QString GuardedProviderHttp::safe_online_model_recognize(const QString& image_path, const QString& api_key, const QString& api_base,
                                                         const QString& model_name, int max_chars)
{
    const int call = next_api_call_number();
    const QString tag = tagged("Image", call);
    try {
        SecretScrubber::registerSecret(api_key);
        _debug_log(tag + QStringLiteral("开始图片识别: ") + QFileInfo(image_path).fileName());
        _debug_log(tag + QStringLiteral("模型: ") + model_name + QStringLiteral(", API: ") + tracedAddress(api_base, 30) + QStringLiteral("..."));

        const QString host = _extract_host(api_base);
        // The count read here is the one the guarded POST feeds. Both take the host from the
        // address, and the path added for the chat call does not change it, so they meet at the
        // same entry.
        if (!host.isEmpty() && is_circuit_open(host)) {
            _debug_log(tag + QStringLiteral("⛔ 熔断器开启 (") + host + QStringLiteral(" 连续超时已达阈值)，跳过此次视觉调用"));
            return {};
        }

        const ApiImageCompressor compress = m_options.compress_image ? m_options.compress_image : installedApiImageCompressor();
        // Optional, so that the watch can be ended right after compression, and so that none is
        // started when the process has no error stream.
        std::optional<DelayedStackDump> watchdog;
        if (hasErrorStream())
            watchdog.emplace(m_options.compression_watchdog, m_options.stack_dump);
        const Result<QByteArray> jpeg = compress(image_path, 1024, 70);
        // Ending the watch here keeps the compression limit from running on into the network call
        // below, which may rightly take much longer than 15 s.
        watchdog.reset();
        if (!jpeg.ok()) {
            // A picture that is too large is an expected refusal and gets one warning line; other
            // compression errors are logged with their backtrace.
            if (jpeg.error().kind() == QLatin1String("ImageTooLarge"))
                logger().warning(tag + QStringLiteral("⚠️ 图片未发送: ") + jpeg.error().text());
            else
                traceStack(tag, jpeg.error());
            return {};
        }

        const QByteArray base64 = jpeg.value().toBase64();
        // Base64 turns 3 bytes into 4 characters, so a JPEG of 300000 bytes is sent as 400000
        // characters and shown here as 390.6KB.
        _debug_log(tag + QStringLiteral("图片压缩完成，Base64 大小: %1KB").arg(base64.size() / 1024.0, 0, 'f', 1));
        ordered_json imagePart = {{"type", "image_url"},
                                  {"image_url", {{"url", "data:image/jpeg;base64," + base64.toStdString()}}}};
        ordered_json textPart = {{"type", "text"}, {"text", kImagePrompt}};
        // One user message with two parts, the question first and then the picture inside a data
        // URL, so no separate upload is needed.
        const ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", ordered_json::array({textPart, imagePart})}}});

        // The answer is limited twice: the server is asked for at most 500 tokens, and the text is
        // then cut to max_chars. A time-out in this call is counted by the POST and can open the
        // breaker for later pictures.
        const QString answer = safe_openai_chat_completion(api_key, api_base, model_name, messages, 500, kImageApiCallTimeoutS);
        if (answer.isEmpty()) {
            _debug_log(tag + QStringLiteral("❌ 图片识别返回空结果"));
            return {};
        }
        return leftCodePoints(answer, max_chars);
    } catch (const std::bad_alloc&) {
        // Covers compression, Base64 and the building of the message; the chat call catches its
        // own failures. A single line without a backtrace asks little of memory that has just run
        // out.
        logger().error(tag + QStringLiteral("内存不足，放弃此次图片识别"));
        return {};
    } catch (...) {
        traceStack(tag, Error::fromCurrentException());
        return {};
    }
}

QString GuardedProviderHttp::safe_moonshot_recognize(const QString& image_path, const QString& api_key, int max_chars)
{
    // Drawn outside the worker method, so a failure traced in the catch carries the same number as
    // the worker's own lines.
    const int call = next_api_call_number();
    try {
        SecretScrubber::registerSecret(api_key);
        return moonshotRecognize(call, image_path, api_key, max_chars);
    } catch (...) {
        traceStack(tagged("Moonshot", call), Error::fromCurrentException());
        return {};
    }
}

QString GuardedProviderHttp::moonshotRecognize(int call, const QString& image_path, const QString& api_key, int max_chars)
{
    const QString tag = tagged("Moonshot", call);
    const QString fileName = QFileInfo(image_path).fileName();
    const MoonshotFilesApi files(m_options.moonshot_base, api_key);
    _debug_log(tag + QStringLiteral("开始 Moonshot 图片识别: ") + fileName);

    // 1. Upload.
    _debug_log(tag + QStringLiteral("步骤1: 上传文件..."));
    // Declared outside the block because the id outlives the upload's permit. That permit must be
    // gone before the next step or the cleanup asks for one, or this thread would wait while
    // holding another.
    QString fileId;
    {
        NetworkPermit permit(global_network_lock(), m_options.permit_wait);
        if (!permit.held()) {
            _debug_log(tag + QStringLiteral("❌ 获取网络锁超时（上传）"));
            return {};
        }
        // Set only for errors worth a backtrace. A bad status gets a plain trace line, and an
        // answer without an id just leaves fileId empty; the check after the block ends both
        // cases.
        std::optional<Error> failure;
        const Result<HttpResponse> outcome = files.upload(image_path);
        if (!outcome.ok()) {
            failure = outcome.error();
        } else if (outcome.value().status != 200) {
            _debug_log(tag + QStringLiteral("❌ 文件上传失败: %1").arg(outcome.value().status));
        } else {
            Result<ordered_json> answer = parseJson(outcome.value().body);
            if (!answer.ok()) {
                failure = answer.error();
            } else if (const std::optional<QString> id = fileObjectId(answer.value())) {
                fileId = *id;
                _debug_log(tag + QStringLiteral("✅ 文件上传成功，ID: ") + fileId);
            }
        }
        _debug_log(tag + QStringLiteral("🔓 释放网络锁（上传完成）"));
        if (failure) {
            traceStack(tag, *failure);
            return {};
        }
    }
    if (fileId.isEmpty())
        return {};

    // From here on the remote file is deleted whatever happens.
    struct RemoteFileCleanup {
        // The members refer to the caller's key and to fileId. Locals are destroyed in reverse
        // order, so fileId, declared earlier, is still alive when the cleanup runs and must stay
        // declared before it.
        GuardedProviderHttp* self;
        int call;
        const QString& id;
        const QString& key;
        // Runs after the return value is built, so the caller gets the answer only once the delete
        // has been tried. An exception leaving a destructor would end the process, which is why
        // deleteRemoteFile catches failures of the delete itself.
        ~RemoteFileCleanup() { self->deleteRemoteFile(call, id, key); }
    } cleanup{this, call, fileId, api_key};

    // 2. The extracted content.
    _debug_log(tag + QStringLiteral("步骤2: 获取文件内容..."));
    QString text;
    {
        // Kept in an inner block so that even the early returns give the permit back before the
        // cleanup waits for its own.
        NetworkPermit permit(global_network_lock(), m_options.permit_wait);
        if (!permit.held()) {
            _debug_log(tag + QStringLiteral("❌ 获取网络锁超时（获取内容）"));
            return {};
        }
        const Result<HttpResponse> outcome = files.content(fileId);
        if (!outcome.ok()) {
            traceStack(tag, outcome.error());
            return {};
        }
        // Another status is no reason to stop: text stays empty and the chat in step 3 takes over.
        // A transport error above does end the call with "".
        if (outcome.value().status == 200) {
            const QByteArray& body = outcome.value().body;
            // Parsing with exceptions off yields a discarded value for a body that is not JSON,
            // and such a body is then taken as the text itself. An object gives its "content"
            // string, and without one the text stays empty.
            const ordered_json answer = ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
            if (answer.is_object()) {
                const auto it = answer.find("content");
                if (it != answer.end() && it->is_string())
                    text = QString::fromStdString(it->get<std::string>());
            } else {
                text = QString::fromUtf8(body).trimmed();
            }
        }
    }
    // At least 6 characters must remain after trimming: "  abc  " counts as 3 and goes on to the
    // chat. The trimming serves the count; the text returned is not trimmed here.
    if (codePointCount(text.trimmed()) > 5)
        return leftCodePoints(text, max_chars);

    // 3. A short chat about the file instead.
    _debug_log(tag + QStringLiteral("步骤3: 使用对话模式..."));
    // The chat sees only the file name, not the picture, so its answer is a guess from that name.
    // The outer QString turns the joined pieces into one string before toStdString is called.
    const ordered_json messages = ordered_json::array(
        {{{"role", "user"},
          {"content", QString(QStringLiteral("图片文件 ") + fileName + QStringLiteral(" 无法直接提取文字。请简要描述：1.可能的图片类型 2.建议的分类。限50字内。")).toStdString()}}});
    const QString answer = safe_openai_chat_completion(api_key, m_options.moonshot_base, QStringLiteral("moonshot-v1-8k"), messages, 100, kApiCallTimeoutS);
    return leftCodePoints(answer, max_chars);
}

void GuardedProviderHttp::deleteRemoteFile(int call, const QString& fileId, const QString& api_key)
{
    const QString tag = tagged("Moonshot", call);
    try {
        _debug_log(tag + QStringLiteral("步骤4: 清理远端文件 ") + fileId + QStringLiteral(" ..."));
        NetworkPermit permit(global_network_lock(), m_options.permit_wait);
        if (!permit.held()) {
            _debug_log(tag + QStringLiteral("⚠️ 清理阶段获取网络锁超时，file_id=") + fileId);
            // Nothing tries the delete again, so the remote file stays; the id in the line above
            // is what is left to find it by. The recognized text is not affected.
            return;
        }
        const Result<HttpResponse> outcome = MoonshotFilesApi(m_options.moonshot_base, api_key).remove(fileId);
        if (!outcome.ok()) {
            logger().warning(tag + QStringLiteral("删除Moonshot远端文件失败 ") + fileId + QStringLiteral(": ") + outcome.error().describe());
            return;
        }
        const long status = outcome.value().status;
        // 204 means success without a body, so it counts as deleted just like 200.
        if (status == 200 || status == 204)
            _debug_log(tag + QStringLiteral("✅ 远端文件已删除: ") + fileId);
        else
            _debug_log(tag + QStringLiteral("⚠️ 远端文件删除返回异常状态: %1, file_id=").arg(status) + fileId);
    } catch (...) {
        logger().warning(tag + QStringLiteral("删除Moonshot远端文件失败 ") + fileId + QStringLiteral(": ") + Error::fromCurrentException().describe());
    }
}

int GuardedProviderHttp::beginSafeCall(int timeout)
{
    const int call = next_api_call_number();
    // With a timeout of 30 and the default extra wait this shows 30 + 30000 / 1000 = 60 seconds.
    // The division drops fractions, so an extra wait of 500 ms adds 0 to the text.
    _debug_log(tagged("SafeCall", call) + QStringLiteral("等待获取全局网络锁 (最多 %1 秒)...").arg(timeout + m_options.safe_call_extra_wait.count() / 1000));
    return call;
}

std::chrono::milliseconds GuardedProviderHttp::safeCallWait(int timeout) const
{
    // Widened before multiplying, since an int would overflow above 2147483 seconds. A timeout of
    // 30 gives 30000 + 30000 = 60000 ms by default.
    return std::chrono::milliseconds(static_cast<long long>(timeout) * 1000) + m_options.safe_call_extra_wait;
}

// Traces and returns the error; the throw itself is in safe_api_call, before its function has been
// run.
Error GuardedProviderHttp::safeCallLockTimeout(int call)
{
    _debug_log(tagged("SafeCall", call) + QStringLiteral("❌ 等待 API 锁超时"));
    return Error(QStringLiteral("Timeout"), QStringLiteral("等待 API 锁超时"));
}

void GuardedProviderHttp::traceSafeCallFailure(int call)
{
    // Reads the exception being handled, so this method may only be called from inside a catch
    // block, as safe_api_call does before it rethrows.
    const Error failure = Error::fromCurrentException();
    _debug_log(tagged("SafeCall", call) + QStringLiteral("❌ 调用失败: ") + failure.describe());
    traceStack(tagged("SafeCall", call), failure);
}

GuardedPostResult safe_requests_post(const QString& url, const HttpHeaders& headers, const std::optional<ordered_json>& json_data, int timeout)
{
    // Goes through the shared instance because the bare name here would mean this function again
    // and recurse without end.
    return GuardedProviderHttp::shared().safe_requests_post(url, headers, json_data, timeout);
}

QString safe_openai_chat_completion(const QString& api_key, const QString& api_base, const QString& model, const ordered_json& messages,
                                    int max_tokens, int timeout)
{
    return GuardedProviderHttp::shared().safe_openai_chat_completion(api_key, api_base, model, messages, max_tokens, timeout);
}

QString safe_online_model_recognize(const QString& image_path, const QString& api_key, const QString& api_base, const QString& model_name,
                                    int max_chars)
{
    return GuardedProviderHttp::shared().safe_online_model_recognize(image_path, api_key, api_base, model_name, max_chars);
}

QString safe_moonshot_recognize(const QString& image_path, const QString& api_key, int max_chars)
{
    return GuardedProviderHttp::shared().safe_moonshot_recognize(image_path, api_key, max_chars);
}

} // namespace zev
