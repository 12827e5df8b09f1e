#include "older/client_setup.h"

#include "older_fixtures.h"
#include "support/fake_openai_server.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

namespace zev::test {
namespace {

TEST(OlderAnswerCleaning, Table)
{
    const struct {
        const char* answer;
        const char* cleaned;
    } rows[] = {
        {"", ""},
        {"<THINK>\nreasoning\n</think>  报告", "报告"},
        {"<thinking>a</thinking>\n```json\n{\"a\": 1,\n \"b\": 2}\n```", "{\"a\": 1,\n \"b\": 2}"},
        {"```\npython\nname\n```", "python"}, // a language word after a plain fence stays part of the text
        {"\n\n  \"新文件名：项目计划\"  \nsecond line", "项目计划"},
        {"1. 年度总结", "年度总结"},
        {"2024年度报告", "年度报告"}, // the list-marker rule also takes digits that begin a name
        {"Filename: Quarterly report", "Quarterly report"},
        {"output：  最终版", "最终版"},
        {"建议：文件名：合同扫描件", "合同扫描件"},
        {"The new filename: draft", "The new filename: draft"}, // "Filename:" is looked for with its capital
        {"Best Filename： plan", "plan"},
        {"\"- 项目\"", "项目"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(older::clean_llm_response(QString::fromUtf8(row.answer)), QString::fromUtf8(row.cleaned)) << row.answer;
}

TEST(OlderClientSetup, ProbesConnectToTheAddressesOwnPort)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    EXPECT_TRUE(older::check_network_connectivity(server.baseUrl(), 5));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("API服务器连接正常: 127.0.0.1")));
    EXPECT_FALSE(older::check_network_connectivity(QStringLiteral("http://127.0.0.1:%1/v1").arg(unusedLocalPort()), 5));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("API服务器连接失败: 127.0.0.1, 错误: ")));
    EXPECT_FALSE(older::check_network_connectivity(QStringLiteral("builtin://local"), 5));
    EXPECT_TRUE(server.requests().empty()); // a TCP connection only, no request

    older::setConnectivityProbeUrl(server.rootUrl() + QStringLiteral("/v1/models"));
    EXPECT_TRUE(older::check_network_connectivity(std::nullopt, 5));
    older::setConnectivityProbeUrl(QStringLiteral("http://127.0.0.1:%1/").arg(unusedLocalPort()));
    EXPECT_FALSE(older::check_network_connectivity(std::nullopt, 5));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("网络连接检查失败: ")));
    older::setConnectivityProbeUrl({});
    EXPECT_EQ(older::connectivityProbeUrl(), QStringLiteral("https://www.example.com"));
}

TEST(OlderClientSetup, AModelIsMadeEvenWhenTheProbeFails)
{
    ScopedTestEnvironment env;
    const QString refused = QStringLiteral("http://127.0.0.1:%1/v1").arg(unusedLocalPort());
    const ChatModelPtr model = older::create_robust_llm(QStringLiteral("custom"), QStringLiteral("m"), refused, QStringLiteral("k"), 0, 3);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->max_retries(), 3);
    EXPECT_TRUE(appLogText().contains(QStringLiteral("API服务器连接异常，可能会影响处理效果")));

    // "custom" without an address: no probe, and create_llm's own failure.
    try {
        (void)older::create_robust_llm(QStringLiteral("custom"));
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), QStringLiteral("ValueError"));
        EXPECT_EQ(e.text(), QStringLiteral("使用custom类型时必须提供api_base"));
    }
}

} // namespace
} // namespace zev::test
