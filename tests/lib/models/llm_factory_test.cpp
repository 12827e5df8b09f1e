// The older one-model factory and the settings page's API test.
#include "models/llm_factory.h"
#include "models/openai_chat_model.h"

#include "support/fake_openai_server.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace zev;
using namespace zev::test;

// create_llm itself must throw here, since no row gets as far as sending a request. The rows that
// end in the built-in model's text need the process-wide model to be unloaded when this test runs.
TEST(CreateLlm, RefusesWhatItCannotBuild)
{
    const struct {
        const char* type;
        std::optional<QString> base;
        const char* text;
    } rows[] = {
        {"custom", std::nullopt, "使用custom类型时必须提供api_base"},
        {"custom", QString(), "使用custom类型时必须提供api_base"},
        {"custom", QStringLiteral("builtin://local"), "内置本地模型未加载或不可用: 内置本地模型未加载，请先在设置中加载模型"},
        {"builtin", std::nullopt, "内置本地模型未加载或不可用: 内置本地模型未加载，请先在设置中加载模型"},
        {"anthropic", std::nullopt, "不支持的LLM类型: anthropic"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        try {
            create_llm(QString::fromUtf8(row.type), QStringLiteral("m"), row.base, QStringLiteral("k"));
            // FAIL returns from the test, so the first row that builds a model also ends the rows
            // after it.
            FAIL() << "expected a failure";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), QStringLiteral("ValueError"));
            EXPECT_EQ(e.text(), QString::fromUtf8(row.text));
        }
    }
}

TEST(CreateLlm, CustomTypeSpeaksToTheGivenServerWithOneClientRetry)
{
    FakeOpenAIServer server;
    server.setDefaultReply(FakeReply::text(QStringLiteral("summary")));
    const ChatModelPtr model = create_llm(QStringLiteral("custom"), QStringLiteral("qwen"), server.baseUrl(), QStringLiteral("sk-1234"));
    EXPECT_EQ(model->max_retries(), 1);
    EXPECT_EQ(model->request_timeout(), 30);
    EXPECT_EQ(model->invoke(QStringLiteral("describe this file")).content, QStringLiteral("summary"));
    // A plain string passed to invoke arrives as a user message in first place, with no system
    // message put ahead of it.
    const auto body = server.chatRequests().at(0).json();
    EXPECT_EQ(body["model"], "qwen");
    EXPECT_EQ(body["messages"][0]["role"], "user");
    // The openai type has no address of its own to pass: it keeps the provider's public one.
    auto openai = std::dynamic_pointer_cast<OpenAICompatibleChatModel>(create_llm());
    // The cast gives null for a model of another class, so this has to stop the test before the
    // pointer is used.
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->completionsUrl(), QStringLiteral("https://api.openai.com/v1/chat/completions"));
}

TEST(TestCustomApi, ReportsTheClientsOwnTextAfterOneAttempt)
{
    const struct {
        const char* name;
        FakeReply reply;
        bool success;
        const char* message;
    } rows[] = {
        {"answers", FakeReply::text(QStringLiteral("你好")), true, "连接测试成功"},
        {"empty", FakeReply::text(QString()), false, "API响应为空"},
        {"rejected key", FakeReply::httpError(401, R"({"error":{"message":"invalid key"}})"), false,
         "Error code: 401 - {\"error\":{\"message\":\"invalid key\"}}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row starts the request count at zero. The count of 1 below then
        // shows that neither the empty answer nor the 401 was tried again.
        FakeOpenAIServer server;
        server.setDefaultReply(row.reply);
        const auto [ok, message] = test_custom_api(server.baseUrl(), QStringLiteral("sk-abcd"), QStringLiteral("m"));
        EXPECT_EQ(ok, row.success);
        EXPECT_EQ(message, QString::fromUtf8(row.message));
        EXPECT_EQ(server.chatRequestCount(), 1);
    }
    // The built-in address is answered without a server. This text also depends on no model being
    // loaded in the process.
    EXPECT_EQ(test_custom_api(QStringLiteral("builtin://local"), QStringLiteral("builtin")).message,
              QStringLiteral("模型未加载，请先加载模型"));
    EXPECT_FALSE(test_custom_api(QString(), QStringLiteral("k")).success);
}

// Pins the fault where a local model server's address set http_proxy/https_proxy for the whole process,
// routing every later provider call (and its key) to the local server. The test never binds port 11434.
TEST(LocalServer, AddressOfThisMachineLeavesTheEnvironmentAlone)
{
    // The whole environment is kept, not just the proxy names, so a variable that either call
    // adds, changes or removes shows up in the comparison.
    const QStringList before = QProcessEnvironment::systemEnvironment().toStringList();
    const ChatModelPtr model = create_llm(QStringLiteral("custom"), QStringLiteral("qwen2"), QStringLiteral("http://localhost:11434/v1"),
                                          QStringLiteral("ollama"));
    // Only Error is swallowed. An exception of another type still fails the test.
    try {
        model->invoke(QStringLiteral("hi"));
    } catch (const Error&) {
        // Whether something answers on that port does not matter here.
    }
    test_custom_api(QStringLiteral("http://127.0.0.1:11434/v1"), QStringLiteral("ollama"), QStringLiteral("qwen2"));
    EXPECT_EQ(QProcessEnvironment::systemEnvironment().toStringList(), before);
    // These two checks expect the process to start without proxy variables. The comparison above
    // would accept values that were there from the beginning.
    EXPECT_EQ(qgetenv("http_proxy"), QByteArray());
    EXPECT_EQ(qgetenv("https_proxy"), QByteArray());
}
