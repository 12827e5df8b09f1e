/*
 * Lets the built-in text model serve wherever a ChatModel is expected, and tests that it answers.
 * The adapter holds a reference to the model and not a session of its own, so the loaded state is
 * asked both when the factory makes an adapter and again at each invoke. The connection test takes
 * the other route: it turns every failure into a result with a message.
 */
#include "local_model_access.h"

#include "local_model.h"

#include "common/error.h"

#include <QFileInfo>

namespace zev {

namespace {

Error adapterNotLoaded()
{
    return Error(QStringLiteral("RuntimeError"), QStringLiteral("内置本地模型未加载，请先在设置中加载模型"));
}

QString knownRole(const QString& role)
{
    if (role == QLatin1String("system") || role == QLatin1String("user") || role == QLatin1String("assistant"))
        return role;
    if (role == QLatin1String("ai"))
        return QStringLiteral("assistant");
    return QStringLiteral("user"); // "human", empty and unknown roles
}

constexpr int kAdapterMaxTokens = 500;

} // namespace

LocalModelLLMWrapper::LocalModelLLMWrapper(double temperature)
    : LocalModelLLMWrapper(temperature, get_local_model())
{
}

LocalModelLLMWrapper::LocalModelLLMWrapper(double temperature, LocalModel& model)
    : m_temperature(temperature)
    , m_model(model)
{
    // Taken once, at construction: an adapter made before another model is loaded keeps the
    // earlier file name.
    if (const auto path = m_model.get_model_path())
        set_model_name(QFileInfo(*path).fileName());
}

ChatReply LocalModelLLMWrapper::invoke(const ChatMessages& messages, const InvokeOptions&)
{
    if (!m_model.is_loaded())
        throw adapterNotLoaded();
    ChatReply reply;
    if (messages.empty()) {
        reply.content = m_model.generate(QString(), kAdapterMaxTokens, m_temperature, QString());
        return reply;
    }
    ChatMessages normalised;
    normalised.reserve(messages.size());
    for (const ChatMessage& message : messages)
        normalised.push_back({knownRole(message.role), message.content});
    // The prompt argument stays empty because the whole conversation, with its roles mapped,
    // travels in the last argument.
    reply.content = m_model.generate(QString(), kAdapterMaxTokens, m_temperature, std::nullopt, normalised);
    return reply;
}

ChatModelPtr create_local_llm(double temperature)
{
    if (!get_local_model().is_loaded())
        throw adapterNotLoaded();
    return std::make_shared<LocalModelLLMWrapper>(temperature);
}

ConnectionTestResult test_builtin_model()
{
    return test_builtin_model(get_local_model());
}

ConnectionTestResult test_builtin_model(LocalModel& model)
{
    try {
        if (!model.is_loaded())
            return {false, QStringLiteral("模型未加载，请先加载模型")};
        // Trimmed before the check below, so an answer of nothing but whitespace counts as empty.
        const QString answer = model.generate(QStringLiteral("你好，请回复'测试成功'"), 50, 0.1).trimmed();
        if (answer.isEmpty())
            return {false, QStringLiteral("模型返回空响应")};
        const auto path = model.get_model_path();
        // The path is read after the generation and may be absent or empty, hence the placeholder
        // name.
        const QString name = path && !path->isEmpty() ? QFileInfo(*path).fileName() : QStringLiteral("未知");
        return {true, QStringLiteral("模型 ") + name + QStringLiteral(" 测试成功！\n\n模型回复: ") + answer};
    } catch (...) {
        return {false, QStringLiteral("测试失败: ") + Error::fromCurrentException().text()};
    }
}

} // namespace zev
