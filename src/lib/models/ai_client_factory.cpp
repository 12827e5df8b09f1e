/*
 * Sends chat messages to a language model and returns the cleaned reply, keeping one model object
 * for each pair of factory and calling thread. A call checks the stop token, takes the thread's
 * model and invokes it, directly when it is local and under a time limit otherwise. After a
 * time-out or a retriable failure the model is closed and dropped, so the next attempt builds
 * another. The retry decision rests on the text of the failure, so the wording of error messages
 * matters here. The connection test runs its own loop with a fresh model for each attempt.
 */
#include "ai_client_factory.h"

#include "http_client.h"
#include "local_address.h"
#include "local_model_access.h"
#include "model_pauses.h"
#include "ollama_client.h"
#include "openai_chat_model.h"
#include "response_cleaning.h"

#include "common/abandonable_call.h"
#include "common/secret_scrubber.h"
#include "foundation/logger.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cmath>
#include <unordered_map>

namespace zev {

namespace {

// The atomic increment gives factories made at the same moment on different threads different
// identities.
std::atomic<quint64> g_nextFactoryId{1};

// Each thread's chat models, one per factory identity. Destroyed with the thread.
std::unordered_map<quint64, ChatModelPtr>& threadSlots()
{
    // Being thread-local, the map needs no lock. The returned reference must not be handed to
    // another thread.
    thread_local std::unordered_map<quint64, ChatModelPtr> slots;
    return slots;
}

QString secondsText(double seconds)
{
    return QString::number(seconds);
}

Error hardTimeoutError(double seconds)
{
    // callWithRetry() recognises the hard limit by comparing with this exact text, so the error
    // must be built here on both sides, from the same number of seconds.
    return Error(QStringLiteral("Timeout"), QStringLiteral("AI调用超时 (") + secondsText(seconds) + QStringLiteral("秒)"));
}

// "429" counts only as a number of its own: a port such as 42937 in a connection failure's text is no
// rate limit.
bool namesStatus429(const QString& text)
{
    static const QRegularExpression status429(QStringLiteral(R"((?<!\d)429(?!\d))"));
    return status429.match(text).hasMatch();
}

bool isRateLimitText(const QString& text)
{
    return namesStatus429(text) || text.toLower().contains(QLatin1String("rate limit"));
}

bool isRetriableText(const QString& text)
{
    // Only the failure's text is searched, not its kind. The hard limit's own text holds none of
    // these words, which is why callWithRetry() tests for it separately.
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("connection"))
        || lower.contains(QLatin1String("ssl")) || isRateLimitText(text);
}

QString optionalText(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("None");
}

// Runs a model that honours deadlines on the calling thread: its transfer ends at the deadline by itself,
// and a failure at or after the deadline is the hard limit's. The model is force-closed then, as a stuck
// call would be, so its connection is not reused.
ReplyWithMeta callUntilDeadline(const ChatModelPtr& model, const ChatMessages& messages, InvokeOptions options,
                                std::chrono::steady_clock::duration limit, double timeout_seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    options.deadline = deadline;
    try {
        const ChatReply reply = model->invoke(messages, options);
        return ReplyWithMeta{reply.content, AIClientFactory::_extract_finish_reason(reply)};
    } catch (...) {
        const Error failure = Error::fromCurrentException();
        // The clock is consulted as well because a transfer cut off at the limit may report some
        // other failure. It is consulted only on failure: a reply that arrives late is still
        // returned. An earlier failure passes on with the model left open.
        if (isDeadlinePassedError(failure) || std::chrono::steady_clock::now() >= deadline) {
            AIClientFactory::_force_close_llm_client(model);
            throw hardTimeoutError(timeout_seconds);
        }
        throw failure;
    }
}

} // namespace

QString currentThreadName()
{
    // The object name comes first, so a named main thread logs its own name. The application
    // object is tested because this may be called before one exists.
    QThread* thread = QThread::currentThread();
    if (thread && !thread->objectName().isEmpty())
        return thread->objectName();
    if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
        return QStringLiteral("MainThread");
    return QStringLiteral("Thread-%1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

AIClientFactory::AIClientFactory(AIConfig config, ChatModelMaker maker, std::stop_token stop)
    : m_config(std::move(config))
    , m_maker(std::move(maker))
    , m_stop(std::move(stop))
    , m_id(g_nextFactoryId.fetch_add(1))
{
    // Registered before this factory can make a call, so that the log lines scrubbed later can
    // have the key removed.
    if (m_config.api_key)
        SecretScrubber::registerSecret(*m_config.api_key);
}

AIClientFactory::~AIClientFactory()
{
    // Only the destroying thread's slot can be reached; other threads' slots end with their threads and,
    // keyed by an identity never reused, are never handed to another factory.
    threadSlots().erase(m_id);
}

bool AIClientFactory::is_local() const
{
    if (m_config.llm_type == QLatin1String("builtin"))
        return true;
    // The address decides only for the "custom" type. Any other type except "builtin" is treated
    // as online even with the built-in model's address.
    return m_config.llm_type == QLatin1String("custom") && m_config.api_base && isBuiltinModelAddress(*m_config.api_base);
}

ChatModelPtr AIClientFactory::createChatModel(const AIConfig& config)
{
    // This is the same test as in is_local() and must stay in step with it: callWithRetry()
    // applies no time limit when is_local() holds, so an online model built for such a
    // configuration would run without one.
    const bool builtin = config.llm_type == QLatin1String("builtin")
        || (config.llm_type == QLatin1String("custom") && config.api_base && isBuiltinModelAddress(*config.api_base));
    if (builtin)
        return create_local_llm(config.temperature);
    if (config.llm_type == QLatin1String("ollama"))
        return std::make_shared<OllamaCompletionClient>(config.model_name, config.temperature);

    OpenAIChatSettings settings;
    settings.model_name = config.model_name;
    settings.temperature = config.temperature;
    settings.api_key = config.api_key.value_or(QString());
    settings.max_retries = config.max_retries;
    // An absent limit and a limit of 0 both leave the settings' own default in place.
    if (config.max_tokens && *config.max_tokens != 0)
        settings.max_tokens = config.max_tokens;
    if (config.api_base && !config.api_base->isEmpty()) {
        settings.api_base = *config.api_base;
        // The address test only chooses whether to log; no setting depends on it here.
        if (isLocalOllamaAddress(settings.api_base))
            logger().debug(QStringLiteral("[AIClient] 本地模型服务地址，请求直接连接，不经代理"));
    }
    // The model serves one thread's calls one after another: its connection is kept from one call to
    // the next, and a failed or force-closed one is replaced by a new model.
    HttpClientSettings http;
    http.max_keepalive_connections = 1;
    return std::make_shared<OpenAICompatibleChatModel>(settings, std::make_shared<HttpClient>(http));
}

ChatModelPtr AIClientFactory::get_or_create()
{
    auto& slots = threadSlots();
    auto it = slots.find(m_id);
    if (it != slots.end() && it->second)
        return it->second;
    ChatModelPtr model = m_maker ? m_maker(m_config) : createChatModel(m_config);
    // The slot is written only after this check. If creation throws or yields nothing, the slot
    // stays without a model and the thread's next call tries again.
    if (!model)
        throw Error(QStringLiteral("RuntimeError"), QStringLiteral("无法创建LLM实例"));
    slots[m_id] = model;
    logger().info(SecretScrubber::scrub(QStringLiteral("[AIClient] 线程 ") + currentThreadName()
                                        + QStringLiteral(" 创建了独立LLM实例 | 类型=") + m_config.llm_type
                                        + QStringLiteral(", 模型=") + m_config.model_name + QStringLiteral(", API地址=")
                                        + optionalText(m_config.api_base)));
    return model;
}

void AIClientFactory::invalidate()
{
    auto& slots = threadSlots();
    auto it = slots.find(m_id);
    if (it == slots.end())
        return;
    // The model is taken out and its slot erased before the close, so the next get_or_create()
    // builds a new one however the close goes. The local pointer keeps the model alive until then.
    ChatModelPtr model = std::move(it->second);
    slots.erase(it);
    if (!model)
        return;
    _force_close_llm_client(model);
    logger().info(QStringLiteral("[AIClient] 线程 ") + currentThreadName() + QStringLiteral(" 已销毁LLM实例"));
}

void AIClientFactory::_force_close_llm_client(const ChatModelPtr& model) noexcept
{
    if (!model)
        return;
    // Stop callbacks call this, on the thread that raises the stop, possibly while invoke() is
    // running on another. An exception leaving such a callback would end the process, so failures
    // are swallowed.
    try {
        if (model->hasHttpClient())
            model->forceClose();
    } catch (...) {
    }
}

bool AIClientFactory::_is_local_llm(const ChatModelPtr& model)
{
    return model && model->isBuiltinAdapter();
}

std::optional<QString> AIClientFactory::_extract_finish_reason(const ChatReply& reply)
{
    // The metadata is asked first. A finish reason there that is null, empty or not a string does
    // not end the search: the additional fields may still supply one.
    for (const auto* source : {&reply.response_metadata, &reply.additional_fields}) {
        if (source->is_object() && source->contains("finish_reason")) {
            const auto& value = (*source)["finish_reason"];
            if (value.is_string() && !value.get<std::string>().empty())
                return QString::fromStdString(value.get<std::string>());
        }
    }
    return std::nullopt;
}

QString AIClientFactory::_clean_response(const QString& text)
{
    return cleanModelResponse(text);
}

ReplyWithMeta AIClientFactory::_call_with_hard_timeout(const ChatModelPtr& model, const ChatMessages& messages,
                                                       double timeout_seconds)
{
    InvokeOptions options;
    // The read limit is in whole seconds and rounded up so that it is not shorter than the hard
    // limit: 60.5 gives 61, and 0.2 gives 1. The hard limit itself keeps its fraction, and a
    // negative one becomes 0.
    options.minimum_read_limit_s = static_cast<int>(std::ceil(std::max(1.0, timeout_seconds)));
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
    if (model->honoursDeadline())
        return callUntilDeadline(model, messages, options, limit, timeout_seconds);

    // The call owns what it touches; once abandoned, what it posts is simply never read.
    auto call = AbandonableCall<ReplyWithMeta>::start([model, messages, options] {
        try {
            const ChatReply reply = model->invoke(messages, options);
            return ReplyWithMeta{reply.content, _extract_finish_reason(reply)};
        } catch (...) {
            throw Error::fromCurrentException();
        }
    });
    // The call thread may still be inside invoke() when the wait ends. Its captured pointer keeps
    // the model alive after the caller has dropped its own.
    if (!call->wait(limit)) {
        call->abandon();
        _force_close_llm_client(model);
        throw hardTimeoutError(timeout_seconds);
    }
    if (std::optional<ReplyWithMeta> result = call->take()) // rethrows the call's own failure
        return std::move(*result);
    throw Error(QStringLiteral("RuntimeError"), QStringLiteral("AI调用未返回结果"));
}

QString AIClientFactory::call_with_retry(const ChatMessages& messages, int max_retries, double timeout)
{
    return callWithRetry(messages, max_retries, timeout).text;
}

ReplyWithMeta AIClientFactory::call_with_retry(const ChatMessages& messages, int max_retries, double timeout, ReturnMetaTag)
{
    return callWithRetry(messages, max_retries, timeout);
}

Error AIClientFactory::cancelledError()
{
    return Error(QStringLiteral("CancelledError"), QStringLiteral("已取消"));
}

ReplyWithMeta AIClientFactory::callWithRetry(const ChatMessages& messages, int max_retries, double timeout)
{
    // Zero or a negative number still gives one attempt.
    const int attempts = std::max(1, max_retries);
    std::optional<Error> remembered;
    for (int a = 0; a < attempts; ++a) {
        // Before the first attempt and between retries (also after a rate-limit pause): a stopped job's
        // calls end here.
        if (m_stop.stop_requested())
            throw cancelledError();
        // Creation stands outside the try block, so its failure reaches the caller unchanged and
        // is not retried.
        ChatModelPtr model = get_or_create();
        // A stop while the attempt is under way closes its connection, so the caller is not held by it.
        const std::stop_callback closeOnStop(m_stop, [model] { _force_close_llm_client(model); });
        try {
            // Local models run on the calling thread and `timeout` is not applied to them. The
            // model is asked as well as the configuration, because an injected maker may return a
            // built-in adapter for any configuration.
            if (is_local() || _is_local_llm(model)) {
                const ChatReply reply = model->invoke(messages);
                return {_clean_response(reply.content), _extract_finish_reason(reply)};
            }
            const ReplyWithMeta raw = _call_with_hard_timeout(model, messages, timeout);
            return {_clean_response(raw.text), raw.finish_reason};
        } catch (...) {
            // This must come before the failure is classified. Closing the connection on a stop
            // can make the call fail with a connection error, which would otherwise look worth
            // retrying.
            if (m_stop.stop_requested())
                throw cancelledError();
            const Error failure = Error::fromCurrentException();
            // Both kind and text must match, so a time-out reported by the transfer itself with
            // another wording is judged by its text below.
            const bool hardTimeout = failure.kind() == QLatin1String("Timeout") && failure.text() == hardTimeoutError(timeout).text();
            if (hardTimeout) {
                logger().warning(QStringLiteral("[AIClient] 调用超时 (尝试 %1/%2)").arg(a + 1).arg(attempts));
                // The timed-out model was already closed, but it is still in the thread's slot.
                // Without this the next attempt would get it again.
                invalidate();
                remembered = failure;
                continue;
            }
            // With two attempts, a connection failure at a = 0 is retried and the same failure at
            // a = 1 is thrown as it came.
            if (isRetriableText(failure.text()) && a < attempts - 1) {
                logger().warning(SecretScrubber::scrub(QStringLiteral("[AIClient] 可重试错误 (尝试 %1): ").arg(a + 1)
                                                       + failure.kind() + QStringLiteral(": ") + failure.text()));
                invalidate();
                // Only rate limits wait: 2000 ms after the first attempt, 4000 ms after the
                // second. Other retriable failures are tried again at once. The pause is given the
                // stop token, and the check at the top of the loop then ends the call.
                if (isRateLimitText(failure.text()))
                    ModelPauses::sleep(PauseKind::RateLimitRetry, std::chrono::milliseconds(2000 * (a + 1)), m_stop);
                remembered = failure;
                continue;
            }
            throw failure;
        }
    }
    // The loop runs out only when the last attempt hit the hard limit, since the retriable branch
    // needs another attempt left. The error thrown is that last time-out.
    throw remembered ? *remembered : hardTimeoutError(timeout);
}

ConnectionTestResult AIClientFactory::test_connectivity(const QString& api_base, const QString& api_key, const QString& model_name,
                                                        std::stop_token stop)
{
    try {
        // The built-in model's test runs once, outside the retry loop and without the stop token.
        if (isBuiltinModelAddress(api_base))
            return test_builtin_model();
        SecretScrubber::registerSecret(api_key);
        QString lastError = QStringLiteral("未知错误");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            if (stop.stop_requested())
                return {false, cancelledError().text()};
            try {
                // One retry setting of 1 leaves the repeating to this loop, and the type leads
                // createChatModel() to the OpenAI-compatible client. The model is not put in a
                // thread slot, so a test does not disturb a factory's model.
                AIConfig config;
                config.model_name = model_name;
                config.api_base = api_base;
                config.api_key = api_key;
                config.temperature = 0;
                config.max_retries = 1;
                config.llm_type = QStringLiteral("openai-compatible");
                const ChatModelPtr model = createChatModel(config);
                const std::stop_callback closeOnStop(stop, [model] { _force_close_llm_client(model); });
                const ChatReply reply = model->invoke(
                    ChatMessages{ChatMessage::system(QStringLiteral("你是一个AI助手。")), ChatMessage::user(QStringLiteral("你好"))});
                // An empty reply counts as a failure and uses up an attempt, although the call
                // itself succeeded.
                if (!reply.content.isEmpty())
                    return {true, QStringLiteral("连接测试成功")};
                lastError = QStringLiteral("API响应为空");
            } catch (...) {
                const Error failure = Error::fromCurrentException();
                logger().error(SecretScrubber::scrub(QStringLiteral("[AIClient] 连通性测试异常 (尝试 %1/2) url='%2' model='%3': ")
                                                         .arg(attempt)
                                                         .arg(api_base, model_name)
                                                     + failure.kind() + QStringLiteral(": ") + failure.text() + QLatin1Char('\n')
                                                     + failure.backtrace().join(QLatin1Char('\n'))));
                lastError = SecretScrubber::scrub(failure.kind() + QStringLiteral(": ") + failure.text());
            }
            // There is no pause after the second attempt. A stop raised during the pause is
            // noticed at the top of the next round.
            if (attempt == 1 && !stop.stop_requested())
                ModelPauses::sleep(PauseKind::ConnectivityRetry, std::chrono::milliseconds(500));
        }
        return {false, lastError};
    } catch (...) {
        // Catches what fails outside an attempt, such as the built-in model's test, so that the
        // caller gets a result in that case too.
        return {false, SecretScrubber::scrub(Error::fromCurrentException().describe())};
    }
}

} // namespace zev
