#include "older/custom_prompt_priority.h"

#include "older_fixtures.h"
#include "support/fake_openai_server.h"
#include "support/scoped_environment.h"

#include "models/llm_factory.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <mutex>

namespace zev::test {
namespace {

using older::FileClassification;
using older::RefinedClassificationRule;

// A chat model that answers by a function and records every call; optionally poses as the built-in model.
class FakeChatModel final : public ChatModel {
public:
    using Answer = std::function<QString(const ChatMessages&)>;
    explicit FakeChatModel(Answer answer, bool builtin = false)
        : m_answer(std::move(answer))
        , m_builtin(builtin)
    {
    }
    static std::shared_ptr<FakeChatModel> replying(const QString& text, bool builtin = false)
    {
        return std::make_shared<FakeChatModel>([text](const ChatMessages&) { return text; }, builtin);
    }
    static std::shared_ptr<FakeChatModel> failing()
    {
        return std::make_shared<FakeChatModel>([](const ChatMessages&) -> QString {
            throw Error(QStringLiteral("ConnectionError"), QStringLiteral("Connection error: refused"));
        });
    }

    using ChatModel::invoke;
    ChatReply invoke(const ChatMessages& messages, const InvokeOptions& = {}) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(messages);
        }
        return ChatReply{m_answer(messages)};
    }
    bool isBuiltinAdapter() const override { return m_builtin; }

    std::vector<ChatMessages> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int callCount() const { return static_cast<int>(calls().size()); }

private:
    Answer m_answer;
    bool m_builtin;
    mutable std::mutex m_mutex;
    std::vector<ChatMessages> m_calls;
};

class RulePriorityClassifier : public ::testing::Test {
protected:
    const older::CustomPromptClassifier& classifier() { return older::get_custom_prompt_classifier(); }
    static RefinedClassificationRule rule(const char* dimension, bool needs = true, const char* text = "按规则分类")
    {
        return {QString::fromUtf8(text), QString::fromUtf8(dimension), needs};
    }

    ScopedTestEnvironment env;
};

TEST_F(RulePriorityClassifier, RefinementReadsTheFirstBraceSpanAndFallsBackWithAGuessedDimension)
{
    struct Row {
        const char* rule;
        std::optional<const char*> reply; // nullopt: the call fails
        RefinedClassificationRule expected;
        bool failureWarning;
        bool forcedWarning;
    };
    const Row rows[] = {
        // No braces at all: the fallback record, but no warning.
        {"按文件格式整理", "好的，按格式分", {"按文件格式整理", "type", true}, false, false},
        // A "}" inside the directive cuts the span early: the parse fails and the rule itself is used.
        {"按月份和大小", R"({"refined_prompt": "按 {年}/{月} 建目录", "classification_dimension": "time", "needs_content": false})",
            {"按月份和大小", "time", true}, true, false},
        {"按作者", R"(说明 {"refined_prompt": "按作者姓名分类", "classification_dimension": "author", "needs_content": false} 完)",
            {"按作者姓名分类", "author", true}, false, true},
        {"按类型1", R"({"refined_prompt": "按扩展名", "classification_dimension": "Type", "needs_content": false})",
            {"按扩展名", "Type", false}, false, false},
        {"按类型2", R"({"classification_dimension": "type", "needs_content": ""})", {"按类型2", "type", false}, false, false},
        {"按类型3", R"({"classification_dimension": "custom", "needs_content": 0})", {"按类型3", "custom", false}, false, false},
        {"按类型4", R"({"classification_dimension": "size", "needs_content": null})", {"按类型4", "size", false}, false, false},
        {"按类型5", R"({"classification_dimension": "size", "needs_content": "false"})", {"按类型5", "size", true}, false, false},
        {"按类型6", R"({"refined_prompt": "x"})", {"x", "content", true}, false, false},
        {"按类型7", R"({"refined_prompt": 7, "classification_dimension": "type"})", {"按类型7", "type", true}, true, false},
        {"按城市", std::nullopt, {"按城市", "address", true}, true, false},
        {"整理一下", std::nullopt, {"整理一下", "content", true}, true, false},
    };
    for (const Row& row : rows) {
        const QString rule = QString::fromUtf8(row.rule);
        SCOPED_TRACE(row.rule);
        const qsizetype logBefore = appLogText().size();
        auto model = row.reply ? FakeChatModel::replying(QString::fromUtf8(*row.reply)) : FakeChatModel::failing();
        EXPECT_EQ(older::refine_user_prompt(rule, model), row.expected);
        const QString log = appLogText().mid(logBefore);
        EXPECT_EQ(log.contains(QStringLiteral("⚠️ AI提示词完善失败，使用原始提示词: ")), row.failureWarning);
        EXPECT_EQ(log.contains(QStringLiteral("⚠️ AI 返回 needs_content=False 但维度=author，强制修正为 True")), row.forcedWarning);
        ASSERT_EQ(model->callCount(), 1);
        EXPECT_EQ(model->calls()[0][1].content, QStringLiteral("用户的分类规则：") + rule);

        // Stored whatever the outcome: the same rule and language never reach the model again.
        auto again = FakeChatModel::replying(QStringLiteral(R"({"classification_dimension": "project"})"));
        EXPECT_EQ(older::refine_user_prompt(rule, again), row.expected);
        EXPECT_EQ(again->callCount(), 0);
    }
    EXPECT_TRUE(appLogText().contains(QStringLiteral("🎯 使用缓存的完善提示词")));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("🎯 提示词完善成功: 维度=Type, 需要内容=False")));
}

TEST_F(RulePriorityClassifier, RefinementIsCachedPerLanguageWithItsOwnTexts)
{
    auto model = FakeChatModel::replying(QStringLiteral(R"({"refined_prompt": "By year", "classification_dimension": "time", "needs_content": false})"));
    EXPECT_EQ(older::refine_user_prompt(QStringLiteral("by year"), model, QStringLiteral("English")), rule("time", false, "By year"));
    EXPECT_EQ(older::refine_user_prompt(QStringLiteral("by year"), model, QStringLiteral("Chinese")), rule("time", false, "By year"));
    EXPECT_EQ(older::refine_user_prompt(QStringLiteral("by year"), model, QStringLiteral("English")), rule("time", false, "By year"));
    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][0].role, QStringLiteral("system"));
    EXPECT_TRUE(calls[0][0].content.startsWith(QStringLiteral("You are a prompt engineer.")));
    EXPECT_TRUE(calls[0][0].content.endsWith(QStringLiteral("\"needs_content\": true/false}\nOnly return JSON, nothing else.")));
    EXPECT_EQ(calls[0][1].content, QStringLiteral("User's classification rule: by year"));
    EXPECT_TRUE(calls[1][0].content.contains(QStringLiteral("4. 判断是否需要读取文件内容（按文件类型分类就不需要读内容，按主题分类就需要）\n\n返回JSON格式：\n")));
    EXPECT_EQ(older::_refined_prompt_cache().size(), 2);
}

TEST_F(RulePriorityClassifier, DimensionGuessTriesTheGroupsInOrder)
{
    const std::pair<const char*, const char*> rows[] = {
        {"按文件格式整理", "type"}, {"By EXTENSION", "type"}, {"按城市", "address"}, {"按月份和大小", "time"},
        {"按体积", "size"}, {"按公司", "organization"}, {"Company first", "organization"}, {"整理一下", "content"},
        {"typed date", "type"},
    };
    for (const auto& [rule, dimension] : rows)
        EXPECT_EQ(older::_guess_dimension(QString::fromUtf8(rule)), QString::fromUtf8(dimension)) << rule;
}

TEST_F(RulePriorityClassifier, ExtractorsFindDatesPlacesAndOrganisationsInOrder)
{
    EXPECT_EQ(older::_extract_date_from_text(QStringLiteral("2024年3月5日报告.docx")), QStringLiteral("2024年3月5日"));
    EXPECT_EQ(older::_extract_date_from_text(QStringLiteral("scan20240305.pdf")), QStringLiteral("20240305"));
    EXPECT_EQ(older::_extract_date_from_text(QStringLiteral("月报_2023_11.xlsx")), QStringLiteral("2023_11"));
    EXPECT_EQ(older::_extract_date_from_text(QStringLiteral("２０２４-０１-０５.txt")), QStringLiteral("２０２４-０１-０５")); // full-width digits
    EXPECT_EQ(older::_extract_date_from_text(QStringLiteral("v1234567.txt")), std::nullopt);

    EXPECT_EQ(older::_extract_dates_from_content(QStringLiteral("签于2024-01-05。另见2024-01-05与2024年1月的记录")),
        (QStringList{QStringLiteral("2024-01-05"), QStringLiteral("2024年1月")}));
    EXPECT_EQ(older::_extract_addresses_from_content(QStringLiteral("寄往浙江省杭州市西湖区文三路号，抄送北京分部")),
        (QStringList{QStringLiteral("寄往浙江省杭州市西湖区文三路号"), QStringLiteral("杭州市西湖区文三路号"), QStringLiteral("北京分部")}));
    EXPECT_EQ(older::_extract_organizations_from_content(QStringLiteral("甲方为星辰科技有限公司，乙方为星辰科技有限公司和第一人民医院")),
        (QStringList{QStringLiteral("甲方为星辰科技有限公司"), QStringLiteral("乙方为星辰科技有限公司"), QStringLiteral("和第一人民医院")}));

    QString many;
    for (int i = 0; i < 12; ++i)
        many += QStringLiteral("，") + QString(QChar(0x4e00 + 2 * i)) + QString(QChar(0x4e01 + 2 * i)) + QStringLiteral("局");
    EXPECT_EQ(older::_extract_organizations_from_content(many).size(), 10);
}

TEST_F(RulePriorityClassifier, ContextHoldsOnlyWhatTheDimensionNeeds)
{
    const QString dated = writeFile(env.path(QStringLiteral("in/2024年3月5日报告.DOCX")), "x");
    {
        QFile file(dated);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2023, 7, 9), QTime(12, 0)), QFileDevice::FileModificationTime));
    }
    const QString big = env.path(QStringLiteral("in/big.bin"));
    const QString small = env.path(QStringLiteral("in/small"));
    writeFile(big, QByteArray(1048576, 'a'));
    writeFile(small, QByteArray(1048575, 'a'));

    const QString content = QStringLiteral("会议于2024-01-05在上海市徐汇区召开，由星辰科技有限公司主办。2024-01-05 复会；2024年1月结束");
    const auto context = [&](const QString& path, const char* dimension, bool needs, const QString& text = QString()) {
        return classifier()._build_context_by_dimension(path, text, QString::fromUtf8(dimension), needs);
    };

    EXPECT_EQ(context(dated, "type", true, content), QStringLiteral("文件名: 2024年3月5日报告.DOCX\n扩展名: .docx"));

    const QString byTime = context(dated, "time", true, content);
    const QRegularExpression timeShape(QStringLiteral("^文件名: 2024年3月5日报告.DOCX\n扩展名: .docx\n修改时间: 2023-07-09\n"
                                                      "创建时间: \\d{4}-\\d{2}-\\d{2}\n修改年月: 2023年07月\n文件名中的日期: 2024年3月5日\n\n文件内容:\n"));
    EXPECT_TRUE(timeShape.match(byTime).hasMatch()) << byTime.toStdString();
    EXPECT_TRUE(byTime.endsWith(content + QStringLiteral("\n内容中的日期: 2024-01-05, 2024年1月")));

    // "Type" is not the type dimension: a rule that needs no content gets the file's dates, and no content.
    const QString capital = context(dated, "Type", false, content);
    EXPECT_TRUE(capital.contains(QStringLiteral("\n修改年月: 2023年07月\n文件名中的日期: 2024年3月5日")));
    EXPECT_FALSE(capital.contains(QStringLiteral("文件内容")));

    EXPECT_EQ(context(big, "size", true), QStringLiteral("文件名: big.bin\n扩展名: .bin\n文件大小: 1.0 MB"));
    EXPECT_EQ(context(small, "size", true), QStringLiteral("文件名: small\n扩展名: \n文件大小: 1024.0 KB"));
    // A missing file: no times, no size, but the name's date stays.
    EXPECT_EQ(context(env.path(QStringLiteral("gone/scan20240305.pdf")), "time", false),
        QStringLiteral("文件名: scan20240305.pdf\n扩展名: .pdf\n文件名中的日期: 20240305"));

    EXPECT_TRUE(context(dated, "address", true, content).endsWith(QStringLiteral("\n内容中的地址: 在上海市徐汇区召开, 上海市徐汇区召开")));
    EXPECT_TRUE(context(dated, "organization", true, content).endsWith(QStringLiteral("\n内容中的机构: 由星辰科技有限公司")));

    // At most 2000 characters of content, counted in code points; the searches see only those.
    const QString longContent = QString(1999, QChar(u'字')) + QStringLiteral("😀") + QStringLiteral("2024-01-05");
    const QString cut = context(env.path(QStringLiteral("gone/a.txt")), "time", true, longContent);
    EXPECT_TRUE(cut.endsWith(QString(1999, QChar(u'字')) + QStringLiteral("😀"))) << cut.right(20).toStdString();
    EXPECT_FALSE(cut.contains(QStringLiteral("内容中的日期")));
}

TEST_F(RulePriorityClassifier, SystemPromptCarriesOnlyTheRefinedRule)
{
    EXPECT_EQ(classifier()._build_system_prompt(QStringLiteral("按扩展名分类\n每种一个"), QStringLiteral("type"), {}, QStringLiteral("Chinese")),
        QStringLiteral("你是文件分类助手。严格按照下面的分类规则执行，不允许偏离。\n\n【分类规则】\n按扩展名分类\n每种一个\n\n【铁律】\n"
                       "- 100% 按上述规则分类，禁止自行创造其他分类维度\n- 禁止按文件内容主题分类（除非规则明确要求按内容/主题分类）\n"
                       "- 只看文件扩展名，不要分析文件内容\n- 相同类型的文件必须归入同一个分类（如所有 .html 文件都归入\"HTML\"）\n\n"
                       "【输出】\n返回JSON: {\"category\": \"分类名\", \"subcategory\": \"general\", \"confidence\": 0.95}\n只返回JSON。"));
    EXPECT_EQ(classifier()._build_system_prompt(QStringLiteral("By year"), QStringLiteral("time"),
                  {QStringLiteral("2023"), QStringLiteral("2024")}, QStringLiteral("chinese")),
        QStringLiteral("You are a file classifier. Strictly follow the rules below.\n\n【Rules】\nBy year\n\n【Iron Rules】\n"
                       "- Follow the above rules 100%, do NOT create other classification dimensions\n"
                       "- Do NOT classify by file content/topic unless rules explicitly require it\n\n"
                       "【Existing categories (reuse if applicable)】\n2023, 2024\n\n【Output】\n"
                       "Return JSON: {\"category\": \"name\", \"subcategory\": \"general\", \"confidence\": 0.95}\nOnly return JSON."));
}

TEST_F(RulePriorityClassifier, AnswersAreReadLenientlyAndUnusableOnesFallBack)
{
    struct Row {
        std::optional<const char*> reply; // nullopt: the call fails
        const char* file;
        const char* dimension;
        const char* language;
        FileClassification expected;
        bool failureLogged;
    };
    const Row rows[] = {
        {R"({"category": "合同", "confidence": 0.3})", "a.pdf", "content", "Chinese", {"合同", "general", 0.8}, false},
        {R"(结果：{"category": "合同", "subcategory": "采购", "confidence": 95} 完)", "a.pdf", "content", "Chinese", {"合同", "采购", 95}, false},
        {R"({"category": "合同", "confidence": "0.91"})", "a.pdf", "content", "Chinese", {"合同", "general", 0.91}, false},
        {"{}", "a.pdf", "content", "Chinese", {"待整理", "general", 0.9}, false},
        {"# 分类结果\n\n  发票  \n其他", "a.pdf", "content", "Chinese", {"发票", "general", 0.8}, false},
        {"# 只有标题\n{残缺", "a.pdf", "content", "Chinese", {"待整理", "general", 0.5}, true},
        {R"({"category": 5})", "a.pdf", "content", "English", {"Uncategorized", "general", 0.5}, true},
        {R"({"category": "合同", "confidence": "高"})", "a.pdf", "time", "Chinese", {"待整理", "general", 0.5}, true},
        {std::nullopt, "book.EPUB", "type", "Chinese", {"EPUB", "general", 0.95}, true},
        {std::nullopt, "Makefile", "type", "English", {"未知类型", "general", 0.95}, true},
        {std::nullopt, "main.go", "type", "Chinese", {"代码文件", "general", 0.95}, true},
        {std::nullopt, "photo.JPEG", "type", "English", {"图片", "general", 0.95}, true},
        {std::nullopt, "a.pdf", "Type", "Chinese", {"待整理", "general", 0.5}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply.value_or("failure"));
        const qsizetype logBefore = appLogText().size();
        auto model = row.reply ? FakeChatModel::replying(QString::fromUtf8(*row.reply)) : FakeChatModel::failing();
        EXPECT_EQ(classifier().classify_with_custom_prompt(env.path(QStringLiteral("in/")) + QString::fromUtf8(row.file),
                      QStringLiteral("正文"), model, rule(row.dimension), {}, QString::fromUtf8(row.language)),
            row.expected);
        EXPECT_EQ(appLogText().mid(logBefore).contains(QStringLiteral("分类执行失败: ")), row.failureLogged);
        EXPECT_EQ(model->callCount(), 1);
    }
}

TEST_F(RulePriorityClassifier, TheModelSeesTheRuleAndAContextCutForTheBuiltInModel)
{
    const QString content = QString(3000, QChar(u'文'));
    for (const bool builtin : {false, true}) {
        auto model = FakeChatModel::replying(QStringLiteral(R"({"category": "报告"})"), builtin);
        EXPECT_EQ(classifier().classify_with_custom_prompt(QStringLiteral("/nowhere/r.txt"), content, model,
                      rule("content", true, "按主题"), {QStringLiteral("旧类")}, QStringLiteral("Chinese")),
            (FileClassification{QStringLiteral("报告"), QStringLiteral("general"), 0.9}));
        const ChatMessages sent = model->calls().at(0);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(sent[0].content.contains(QStringLiteral("【分类规则】\n按主题\n")));
        EXPECT_TRUE(sent[0].content.contains(QStringLiteral("【已有分类（优先复用）】\n旧类")));
        const QString prefix = QStringLiteral("对以下文件分类：\n\n");
        const QString head = QStringLiteral("文件名: r.txt\n扩展名: .txt\n\n文件内容:\n");
        ASSERT_TRUE(sent[1].content.startsWith(prefix + head + QStringLiteral("文文")));
        EXPECT_EQ(sent[1].content.size() - prefix.size(), builtin ? 1200 : head.size() + 2000) << builtin;
    }
}

TEST_F(RulePriorityClassifier, EntriesRouteBlankRulesToTheStandardClassification)
{
    FakeOpenAIServer server;
    server.setDefaultReply(FakeReply::text(QStringLiteral(R"({"category": "报告", "subcategory": "年度", "confidence": 0.7})")));
    const ChatModelPtr model = create_llm(QStringLiteral("custom"), QStringLiteral("m"), server.baseUrl(), QStringLiteral("sk-test"));

    for (const QString& blankRule : {QString(), QStringLiteral(" \t\n")}) {
        server.clearLog();
        EXPECT_EQ(older::classify_with_custom_prompt_priority(QStringLiteral("/x/年报.pdf"), QStringLiteral("正文"), model, blankRule),
            (FileClassification{QStringLiteral("报告"), QStringLiteral("年度"), 0.7}));
        EXPECT_EQ(older::classify_document_with_custom_prompt_priority(QStringLiteral("正文"), model, blankRule, QStringLiteral("年报.pdf")),
            (FileClassification{QStringLiteral("报告"), QStringLiteral("年度"), 0.7}));
        ASSERT_EQ(server.chatRequestCount(), 2);
        for (const auto& request : server.chatRequests())
            EXPECT_FALSE(request.messagesText().contains(QStringLiteral("【分类规则】")));
    }

    // A rule with a refined record given: no refinement call, the name stands in for the path, and "unknown_file"
    // stands in for a missing name.
    server.clearLog();
    const RefinedClassificationRule given = rule("content", true, "按主题");
    (void)older::classify_document_with_custom_prompt_priority(QStringLiteral("正文"), model, QStringLiteral("按主题"), std::nullopt,
        std::nullopt, QStringLiteral("Chinese"), given);
    (void)older::classify_document_with_custom_prompt_priority(QStringLiteral("正文"), model, QStringLiteral("按主题"),
        QStringLiteral("/x/年报.pdf"), std::nullopt, QStringLiteral("Chinese"), given);
    ASSERT_EQ(server.chatRequestCount(), 2);
    EXPECT_TRUE(server.chatRequests()[0].messagesText().contains(QStringLiteral("文件名: unknown_file\n扩展名: \n")));
    EXPECT_TRUE(server.chatRequests()[1].messagesText().contains(QStringLiteral("文件名: 年报.pdf\n扩展名: .pdf\n")));
    EXPECT_EQ(older::_refined_prompt_cache().size(), 0);

    // Without a record the rule is refined first, once.
    server.clearLog();
    (void)older::classify_with_custom_prompt_priority(QStringLiteral("/x/a.pdf"), QString(), model, QStringLiteral("按年份"));
    (void)older::classify_with_custom_prompt_priority(QStringLiteral("/x/b.pdf"), QString(), model, QStringLiteral("按年份"));
    EXPECT_EQ(server.chatRequestCount(), 3);
    EXPECT_TRUE(server.chatRequests()[0].messagesText().contains(QStringLiteral("用户的分类规则：按年份")));
}

} // namespace
} // namespace zev::test
