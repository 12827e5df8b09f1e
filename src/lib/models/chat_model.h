#pragma once

#include "chat_message.h"
#include "structured_output.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace zev {

class ChatPromptTemplate;

// Options of one invoke that are not settings of the model.
struct InvokeOptions {
    // The read limit ("no byte for N s") of this call's requests is at least this long, so that the caller's
    // own hard limit, not the client's 30 s default, is what ends a slow answer.
    std::optional<int> minimum_read_limit_s;
    // The call ends at this instant at the latest: a model that honours deadlines stops its requests
    // there and starts no repeat after it, failing with deadlinePassedError() (http_client.h).
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The interface every model client offers: a blocking invoke of a list of chat messages (or one text, sent
// as a user message) that returns the reply. Failures are thrown as zev::Error whose text names them
// ("Connection error: ...", "Error code: 429 - ...", ...).
//
// Threads: a chat model belongs to one thread; that thread's call threads may invoke it while the owner
// waits, and forceClose() may be called from any thread. The settings are safe to read from either.
class ChatModel {
public:
    virtual ~ChatModel() = default;

    virtual ChatReply invoke(const ChatMessages& messages, const InvokeOptions& options = {}) = 0;
    ChatReply invoke(const QString& text, const InvokeOptions& options = {});
    // Fills the template's placeholders and sends its messages in one call.
    ChatReply invoke(const ChatPromptTemplate& prompt, const TemplateValues& values, const InvokeOptions& options = {});

    // Structured output: the model is given the record's schema and the answer comes back as that record,
    // checked field by field. Models that cannot constrain their answer fail with a text that names
    // "response_format" and "unavailable".
    virtual nlohmann::ordered_json invokeStructured(const ChatMessages& messages, const StructuredOutputSpec& outputSpec,
                                                    const InvokeOptions& options = {});

    // True for a model that has HTTP clients which forceClose() closes.
    virtual bool hasHttpClient() const { return false; }
    // Closes the HTTP clients under the model: a request blocked on them fails with a connection failure,
    // and so does every later one. Never throws; a no-op for models without HTTP clients.
    virtual void forceClose() noexcept {}
    // True for a model that ends its calls at InvokeOptions::deadline by itself, so the caller's hard limit
    // needs no thread of its own to wait on it.
    virtual bool honoursDeadline() const { return false; }
    // True for the in-process built-in model's adapter.
    virtual bool isBuiltinAdapter() const { return false; }

    int max_retries() const { return m_maxRetries.load(); }
    void set_max_retries(int retries) { m_maxRetries.store(retries < 0 ? 0 : retries); }
    QString model_name() const;
    void set_model_name(const QString& name);
    // Seconds without a byte after which a request fails; 30 by default.
    int request_timeout() const { return m_requestTimeout.load(); }
    void set_request_timeout(int seconds) { m_requestTimeout.store(seconds < 1 ? 1 : seconds); }

private:
    std::atomic<int> m_maxRetries{1};
    std::atomic<int> m_requestTimeout{30};
    mutable std::mutex m_nameMutex;
    QString m_modelName; // guarded by m_nameMutex
};

using ChatModelPtr = std::shared_ptr<ChatModel>;

} // namespace zev
