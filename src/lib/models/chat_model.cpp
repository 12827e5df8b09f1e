/*
 * Turns one text, or a template with its values, into the message list that the model's own invoke
 * answers, and holds the fallback for models without structured output.
 */
#include "chat_model.h"

namespace zev {

ChatReply ChatModel::invoke(const QString& text, const InvokeOptions& options)
{
    return invoke(ChatMessages{ChatMessage::user(text)}, options);
}

ChatReply ChatModel::invoke(const ChatPromptTemplate& prompt, const TemplateValues& values, const InvokeOptions& options)
{
    return invoke(prompt.format_messages(values), options);
}

nlohmann::ordered_json ChatModel::invokeStructured(const ChatMessages&, const StructuredOutputSpec& outputSpec, const InvokeOptions&)
{
    throw Error(QStringLiteral("NotImplementedError"),
                QStringLiteral("structured output (response_format) is unavailable for this model: ") + outputSpec.name());
}

QString ChatModel::model_name() const
{
    // The copy is made under the lock, so a set_model_name on another thread cannot change it
    // halfway.
    std::lock_guard lock(m_nameMutex);
    return m_modelName;
}

void ChatModel::set_model_name(const QString& name)
{
    std::lock_guard lock(m_nameMutex);
    m_modelName = name;
}

} // namespace zev
