#pragma once

#include "ai_config.h"
#include "chat_model.h"
#include "connection_test_result.h"

#include "common/error.h"

#include <QtGlobal>

#include <functional>
#include <optional>
#include <stop_token>

namespace zev {

// Builds the chat model for a connection. Injected by tests (scripted models without a network); the
// default maker follows the documented creation steps.
using ChatModelMaker = std::function<ChatModelPtr(const AIConfig&)>;

// Selects the call_with_retry overload that also answers the finish reason.
struct ReturnMetaTag {
    explicit constexpr ReturnMetaTag() = default;
};
inline constexpr ReturnMetaTag return_meta{};

// The engine's and the planner's one road to a language model. Gives every calling thread its own chat
// model (a thread-local slot keyed by this factory's identity, so a later factory at the same address never
// receives an earlier one's model), runs each online call under a hard time limit, retries time-outs and
// retriable failures, and cleans every reply.
//
// Threads: one factory is shared by all worker threads of a job; it holds no lock. Its operations act on the
// calling thread's slot only. Failures are thrown as zev::Error.
class AIClientFactory final {
public:
    // `stop` is the job's stop request: once it is raised, no call of this factory starts another attempt.
    explicit AIClientFactory(AIConfig config, ChatModelMaker maker = {}, std::stop_token stop = {});
    ~AIClientFactory();
    AIClientFactory(const AIClientFactory&) = delete;
    AIClientFactory& operator=(const AIClientFactory&) = delete;

    const AIConfig& config() const { return m_config; }
    // Whether the job that owns this factory was asked to stop. Any thread.
    bool stop_requested() const noexcept { return m_stop.stop_requested(); }
    // The failure of a call that did not start because the job was asked to stop: kind "CancelledError",
    // text "已取消".
    static Error cancelledError();

    // The calling thread's chat model, created on first use. Throws what creation throws (for the built-in
    // model: "内置本地模型未加载，请先在设置中加载模型").
    ChatModelPtr get_or_create();
    // Force-closes and drops the calling thread's chat model, if it has one.
    void invalidate();
    bool is_local() const;

    // Sends the messages; returns the cleaned reply text. max_retries is the number of attempts (at least
    // one), timeout the hard limit in seconds of each online attempt. A time-out fails with "AI调用超时 (N秒)"
    // (kind Timeout); failures naming "timeout", "connection", "ssl", "429" or "rate limit" are retried while
    // attempts remain (after 2 s x attempt for 429 / rate limit); any other failure ends the call unchanged.
    // A stop request closes the attempt under way and starts no other: the call fails with
    // cancelledError() instead.
    QString call_with_retry(const ChatMessages& messages, int max_retries = 2, double timeout = 60);
    // The same, answering the cleaned text with the provider's finish reason ("length": cut at the limit).
    ReplyWithMeta call_with_retry(const ChatMessages& messages, int max_retries, double timeout, ReturnMetaTag);

    // Two attempts against a fresh OpenAI-compatible model, 0.5 s apart; the built-in address runs the
    // built-in model's test. A stop request closes the attempt under way and starts no other (the test
    // then fails). Never throws.
    static ConnectionTestResult test_connectivity(const QString& api_base, const QString& api_key, const QString& model_name,
                                                  std::stop_token stop = {});

    // Closes the HTTP clients under a chat model; failures are ignored, models without clients left alone.
    static void _force_close_llm_client(const ChatModelPtr& model) noexcept;
    static bool _is_local_llm(const ChatModelPtr& model);
    static std::optional<QString> _extract_finish_reason(const ChatReply& reply);
    // Invokes with a hard limit of timeout_seconds; on expiry force-closes the model and throws "AI调用超时
    // (N秒)". A model that honours deadlines runs on the calling thread and ends itself at the limit (its
    // transfer's own limits and abort check); any other model runs on a detached call thread that the
    // caller stops waiting for at the limit. The reply text is returned uncleaned.
    static ReplyWithMeta _call_with_hard_timeout(const ChatModelPtr& model, const ChatMessages& messages,
                                                 double timeout_seconds = 60);
    static QString _clean_response(const QString& text);

    // The model the default maker builds for a connection (also used by the connection tests).
    static ChatModelPtr createChatModel(const AIConfig& config);

private:
    ReplyWithMeta callWithRetry(const ChatMessages& messages, int max_retries, double timeout);

    const AIConfig m_config;
    const ChatModelMaker m_maker;
    const std::stop_token m_stop;
    const quint64 m_id; // unique for the life of the process
};

// The calling thread's name for log lines: the QThread's object name, else "MainThread" or "Thread-<id>".
QString currentThreadName();

} // namespace zev
