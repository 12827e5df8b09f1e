#include "scripted_chat_model.h"

#include <condition_variable>

namespace zev::test {

ScriptedStep ScriptedStep::reply(const QString& content, std::optional<QString> finishReason)
{
    ScriptedStep s;
    s.content = content;
    s.finishReason = std::move(finishReason);
    return s;
}

ScriptedStep ScriptedStep::fail(const QString& kind, const QString& text)
{
    ScriptedStep s;
    s.failure = Error(kind, text);
    return s;
}

ScriptedStep ScriptedStep::hang(std::chrono::milliseconds delay)
{
    ScriptedStep s;
    s.delay = delay;
    s.content = QStringLiteral("late");
    return s;
}

void ChatScript::push(ScriptedStep step)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
}

void ChatScript::setResponder(std::function<std::optional<ScriptedStep>(const ChatMessages&)> responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

std::vector<ChatMessages> ChatScript::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int ChatScript::callCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_calls.size());
}

int ChatScript::modelsMade() const
{
    std::lock_guard lock(m_mutex);
    return m_made;
}

int ChatScript::modelsClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

ChatModelMaker ChatScript::maker()
{
    std::shared_ptr<ChatScript> self = shared_from_this();
    return [self](const AIConfig&) -> ChatModelPtr {
        {
            std::lock_guard lock(self->m_mutex);
            ++self->m_made;
        }
        return std::make_shared<ScriptedChatModel>(self);
    };
}

ScriptedStep ChatScript::next(const ChatMessages& messages)
{
    std::function<std::optional<ScriptedStep>(const ChatMessages&)> responder;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(messages);
        responder = m_responder;
    }
    if (responder)
        if (auto step = responder(messages))
            return *step;
    std::lock_guard lock(m_mutex);
    if (m_steps.empty())
        return ScriptedStep::reply(QStringLiteral("ok"));
    const size_t index = std::min(m_position, m_steps.size() - 1);
    ++m_position;
    return m_steps[index];
}

ScriptedChatModel::ScriptedChatModel(std::shared_ptr<ChatScript> script)
    : m_script(std::move(script))
{
}

ChatReply ScriptedChatModel::invoke(const ChatMessages& messages, const InvokeOptions&)
{
    const ScriptedStep step = m_script->next(messages);
    if (step.delay.count() > 0) {
        std::unique_lock lock(m_mutex);
        if (m_closedSignal.wait_for(lock, step.delay, [this] { return m_closed; }))
            throw Error(QStringLiteral("ConnectionError"), QStringLiteral("Connection error: the HTTP client was closed"));
    }
    if (step.failure)
        throw *step.failure;
    ChatReply reply;
    reply.content = step.content.value_or(QString());
    if (step.finishReason)
        reply.response_metadata["finish_reason"] = step.finishReason->toStdString();
    return reply;
}

void ScriptedChatModel::forceClose() noexcept
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
    }
    m_closedSignal.notify_all();
    std::lock_guard lock(m_script->m_mutex);
    ++m_script->m_closed;
}

} // namespace zev::test
