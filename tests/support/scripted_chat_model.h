#pragma once

#include "models/ai_client_factory.h"
#include "models/chat_model.h"

#include "common/error.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zev::test {

// One scripted step: a reply (with an optional finish reason), or a failure thrown as zev::Error, after an
// optional delay that forceClose() ends early (then the step fails as a connection failure).
struct ScriptedStep {
    std::optional<QString> content;
    std::optional<QString> finishReason;
    std::optional<Error> failure;
    std::chrono::milliseconds delay{0};

    static ScriptedStep reply(const QString& content, std::optional<QString> finishReason = std::nullopt);
    static ScriptedStep fail(const QString& kind, const QString& text);
    static ScriptedStep hang(std::chrono::milliseconds delay); // blocks until closed or the delay ends
};

// The script shared by every model a factory makes: steps are taken in order across all models (the last
// step repeats when the script runs out), and every call's messages are recorded. Thread-safe.
class ChatScript : public std::enable_shared_from_this<ChatScript> {
public:
    void push(ScriptedStep step);
    // Answers by message content instead of order: the first responder that gives a step wins.
    void setResponder(std::function<std::optional<ScriptedStep>(const ChatMessages&)> responder);

    std::vector<ChatMessages> calls() const;
    int callCount() const;
    int modelsMade() const;
    int modelsClosed() const;

    // A maker for AIClientFactory: each call builds a new ScriptedChatModel on this script.
    ChatModelMaker maker();

private:
    friend class ScriptedChatModel;
    ScriptedStep next(const ChatMessages& messages);

    mutable std::mutex m_mutex;
    std::vector<ScriptedStep> m_steps;
    size_t m_position = 0;
    std::function<std::optional<ScriptedStep>(const ChatMessages&)> m_responder;
    std::vector<ChatMessages> m_calls;
    int m_made = 0;
    int m_closed = 0;
};

class ScriptedChatModel final : public ChatModel {
public:
    explicit ScriptedChatModel(std::shared_ptr<ChatScript> script);
    using ChatModel::invoke;
    ChatReply invoke(const ChatMessages& messages, const InvokeOptions& options = {}) override;
    bool hasHttpClient() const override { return true; }
    void forceClose() noexcept override;

private:
    std::shared_ptr<ChatScript> m_script;
    std::mutex m_mutex;
    std::condition_variable m_closedSignal;
    bool m_closed = false;
};

} // namespace zev::test
