/*
 * Turns a type name and connection settings into a chat model, and offers a trial request against
 * a server the user names. Both entry points register a given key with SecretScrubber before they
 * log, then pick a route: the built-in model or an OpenAI-compatible one with a new HTTP client of
 * its own. create_llm can also return the Ollama client. Failures leave create_llm as exceptions,
 * while test_custom_api turns them into a failed result.
 */
#include "llm_factory.h"

#include "ai_client_factory.h"
#include "ai_config.h"
#include "local_address.h"
#include "local_model_access.h"
#include "ollama_client.h"
#include "openai_chat_model.h"

#include "common/secret_scrubber.h"
#include "common/text_cut.h"
#include "foundation/logger.h"

#include <QElapsedTimer>

namespace zev {

namespace {

// With no apiBase, settings.api_base keeps the default from OpenAIChatSettings. The check for a
// local Ollama address only adds a log line here; it does not change the settings.
ChatModelPtr openAIModel(const QString& modelName, double temperature, const QString& apiKey, const std::optional<QString>& apiBase)
{
    OpenAIChatSettings settings;
    settings.model_name = modelName;
    settings.temperature = temperature;
    settings.api_key = apiKey;
    settings.max_retries = 1;
    if (apiBase) {
        settings.api_base = *apiBase;
        if (isLocalOllamaAddress(*apiBase))
            logger().debug(QStringLiteral("[LLM] 本地模型服务地址，请求直接连接，不经代理"));
    }
    return std::make_shared<OpenAICompatibleChatModel>(settings, _create_thread_safe_http_client());
}

// Whatever create_local_llm throws leaves here as a ValueError with the cause's text appended, so
// the original kind survives nowhere but in that text's wording.
ChatModelPtr builtinModel(double temperature)
{
    try {
        return create_local_llm(temperature);
    } catch (...) {
        const Error cause = Error::fromCurrentException();
        logger().error(QStringLiteral("内置本地模型创建失败: ") + cause.text());
        throw Error(QStringLiteral("ValueError"), QStringLiteral("内置本地模型未加载或不可用: ") + cause.text());
    }
}

} // namespace

std::shared_ptr<HttpClient> _create_thread_safe_http_client()
{
    logger().info(QStringLiteral("[HTTP] 创建新的线程安全 HTTP 客户端"));
    return std::make_shared<HttpClient>();
}

ChatModelPtr create_llm(const QString& llm_type, const QString& model_name, const std::optional<QString>& api_base,
                        const std::optional<QString>& api_key, double temperature)
{
    // Registration comes before the first log line, so that scrub can mask the key if it also
    // appears in the address.
    if (api_key)
        SecretScrubber::registerSecret(*api_key);
    logger().info(SecretScrubber::scrub(QStringLiteral("🤖 [LLM创建-开始] 类型=") + llm_type + QStringLiteral(", 模型=") + model_name
                                        + QStringLiteral(", API地址=") + api_base.value_or(QStringLiteral("None"))
                                        + QStringLiteral(", 线程=") + currentThreadName()));
    // A given api_base is ignored for this type, and a missing key is passed on as an empty
    // string.
    if (llm_type == QLatin1String("openai"))
        return openAIModel(model_name, temperature, api_key.value_or(QString()), std::nullopt);
    if (llm_type == QLatin1String("ollama")) {
        logger().info(QStringLiteral("使用Ollama本地模型"));
        return std::make_shared<OllamaCompletionClient>(model_name, temperature);
    }
    if (llm_type == QLatin1String("custom")) {
        if (!api_base || api_base->isEmpty())
            throw Error(QStringLiteral("ValueError"), QStringLiteral("使用custom类型时必须提供api_base"));
        // Checked before the HTTP model is built, because the built-in marker is not an address a
        // request could be sent to.
        if (isBuiltinModelAddress(*api_base)) {
            logger().info(QStringLiteral("🤖 检测到内置本地模型标识，自动切换到 builtin 模式"));
            return builtinModel(temperature);
        }
        return openAIModel(model_name, temperature, api_key.value_or(QString()), api_base);
    }
    if (llm_type == QLatin1String("builtin")) {
        logger().info(QStringLiteral("🤖 使用内置本地模型 (llama.cpp 运行时)"));
        return builtinModel(temperature);
    }
    logger().error(QStringLiteral("🤖 [LLM创建-失败] 不支持的LLM类型: ") + llm_type);
    throw Error(QStringLiteral("ValueError"), QStringLiteral("不支持的LLM类型: ") + llm_type);
}

ConnectionTestResult test_custom_api(const QString& api_base, const QString& api_key, const QString& model_name)
{
    try {
        SecretScrubber::registerSecret(api_key);
        const QString shownBase = SecretScrubber::scrub(api_base);
        logger().info(QStringLiteral("🔗 [API测试-开始] API基础URL=") + shownBase + QStringLiteral(", 模型=") + model_name);
        logger().info(QStringLiteral("正在测试API连接..."));
        logger().info(QStringLiteral("API基础URL: ") + shownBase);
        logger().info(QStringLiteral("模型名称: ") + model_name);
        QElapsedTimer clock;
        clock.start();
        // This comes before the empty-address check and returns the built-in test's own result, so
        // neither the key nor the model name is used.
        if (isBuiltinModelAddress(api_base)) {
            logger().info(QStringLiteral("🤖 检测到内置本地模型，使用内置测试"));
            return test_builtin_model();
        }
        if (api_base.trimmed().isEmpty())
            throw Error(QStringLiteral("ValueError"), QStringLiteral("API基础URL不能为空"));
        const ChatModelPtr model = openAIModel(model_name, 0, api_key, api_base);
        logger().info(QStringLiteral("发送测试请求..."));
        const ChatReply reply = model->invoke(
            ChatMessages{ChatMessage::system(QStringLiteral("你是一个AI助手。")), ChatMessage::user(QStringLiteral("你好"))});
        logger().info(SecretScrubber::scrub(QStringLiteral("测试请求响应: ") + reply.content));
        if (!reply.content.isEmpty()) {
            // The elapsed milliseconds are divided by 1000.0 to keep the fraction: 1534 ms is
            // logged as 1.53. The length counts code points, so an emoji outside the basic plane
            // counts once although QString stores it as two units.
            logger().info(QStringLiteral("🔗 [API测试-成功] 耗时=%1秒, 响应长度=%2字符")
                              .arg(QString::number(clock.elapsed() / 1000.0, 'f', 2))
                              .arg(codePointCount(reply.content)));
            logger().info(QStringLiteral("API响应成功！"));
            logger().info(SecretScrubber::scrub(QStringLiteral("响应内容: ") + reply.content));
            return {true, QStringLiteral("连接测试成功")};
        }
        logger().warning(QStringLiteral("API响应为空"));
        return {false, QStringLiteral("API响应为空")};
    } catch (...) {
        // Also receives the empty-address error thrown above. The text is scrubbed because it goes
        // both to the log and to the caller.
        const QString text = SecretScrubber::scrub(Error::fromCurrentException().text());
        logger().error(QStringLiteral("API测试失败: ") + text);
        return {false, text};
    }
}

} // namespace zev
