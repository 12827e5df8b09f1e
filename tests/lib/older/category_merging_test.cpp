#include "older/category_merging.h"

#include "older_fixtures.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <mutex>

namespace zev::test {
namespace {

// Answers every call with the reply its function gives for the user message; counts the calls.
class AnsweringModel final : public ChatModel {
public:
    explicit AnsweringModel(std::function<QString(const QString&)> answer)
        : m_answer(std::move(answer))
    {
    }
    using ChatModel::invoke;
    ChatReply invoke(const ChatMessages& messages, const InvokeOptions&) override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_calls;
            m_prompts << messages.back().content;
        }
        ChatReply reply;
        reply.content = m_answer(messages.back().content);
        return reply;
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    QStringList prompts() const
    {
        std::lock_guard lock(m_mutex);
        return m_prompts;
    }

private:
    std::function<QString(const QString&)> m_answer;
    mutable std::mutex m_mutex;
    int m_calls = 0;
    QStringList m_prompts;
};

OrganizedFiles mapOf(const QStringList& categories)
{
    OrganizedFiles map;
    for (const QString& name : categories)
        map.categories[name].subcategories[QStringLiteral("general")].files.push_back({QStringLiteral("/in/") + name, name, 0.9});
    map.unclassified.push_back({QStringLiteral("/in/odd"), QStringLiteral("odd"), {}, QStringLiteral("分类失败")});
    return map;
}

TEST(OlderCategoryMerging, LevenshteinCountsCodePoints)
{
    const struct {
        const char* a;
        const char* b;
        int distance;
    } rows[] = {
        {"", "", 0},
        {"", "财务", 2},
        {"财务报表", "财务报告", 1},
        {"合同", "合同协议", 2},
        {"kitten", "sitting", 3},
        {"😀a", "a", 1}, // one code point, two UTF-16 units
    };
    for (const auto& row : rows) {
        EXPECT_EQ(older::levenshtein_distance(QString::fromUtf8(row.a), QString::fromUtf8(row.b)), row.distance) << row.a << row.b;
        EXPECT_EQ(older::levenshtein_distance(QString::fromUtf8(row.b), QString::fromUtf8(row.a)), row.distance);
    }
}

TEST(OlderCategoryMerging, StringSimilarity)
{
    const struct {
        const char* a;
        const char* b;
        bool similar;
    } rows[] = {
        {"AB", "ABC", true},                 // containment
        {"财务报表2023", "财务报表2024", true}, // first three characters
        {"PDF-文档", "pdf文档", true},        // letters and digits only, lower case
        {"合同", "发票", false},
        {"abcdefghij", "abcdefghiz", true},  // prefix
        {"xbcdefghij", "ybcdefghij", true},  // distance 1 of 10
        {"xbcd", "ybce", false},             // distance 2 of 4
    };
    for (const auto& row : rows)
        EXPECT_EQ(older::are_categories_similar_simple(QString::fromUtf8(row.a), QString::fromUtf8(row.b)), row.similar) << row.a << row.b;
}

TEST(OlderCategoryMerging, SimpleMergeRebuildsInMapOrder)
{
    const OrganizedFiles one = mapOf({QStringLiteral("唯一")});
    EXPECT_EQ(older::simple_merge_categories(one), one);

    OrganizedFiles input = mapOf({QStringLiteral("财务报表2024"), QStringLiteral("合同"), QStringLiteral("财务报表2023"), QStringLiteral("AB"),
        QStringLiteral("ABC")});
    input.processing_info = nlohmann::ordered_json{{"x", 1}};
    const OrganizedFiles merged = older::simple_merge_categories(input);
    EXPECT_EQ(merged.categories.keys(), (QStringList{QStringLiteral("财务报表2024"), QStringLiteral("合同"), QStringLiteral("AB")}));
    const auto& finance = merged.categories.find(QStringLiteral("财务报表2024"))->subcategories.find(QStringLiteral("general"))->files;
    ASSERT_EQ(finance.size(), 2u);
    EXPECT_EQ(finance[1].filename, QStringLiteral("财务报表2023"));
    EXPECT_EQ(merged.unclassified, input.unclassified);
    EXPECT_FALSE(merged.processing_info.has_value()); // a new map carries only categories and unclassified
}

TEST(OlderCategoryMerging, ANameWithoutLettersOrDigitsTakesEveryLaterName)
{
    // "-" normalises to empty text, which every name contains; it sorts first by length.
    const OrganizedFiles merged = older::simple_merge_categories(mapOf({QStringLiteral("图片"), QStringLiteral("-"), QStringLiteral("合同协议")}));
    EXPECT_EQ(merged.categories.keys(), (QStringList{QStringLiteral("-")}));
    EXPECT_EQ(merged.categories.find(QStringLiteral("-"))->itemCount(), 3);
}

TEST(OlderCategoryMerging, ModelJudgedSimilarityUsesTheCacheFirst)
{
    auto model = std::make_shared<AnsweringModel>([](const QString& prompt) {
        if (prompt.contains(QStringLiteral("发票")))
            return QStringLiteral("相似度85%"); // 85 counts as 1
        if (prompt.contains(QStringLiteral("简历")))
            return QStringLiteral("0.85");
        if (prompt.contains(QStringLiteral("照片")))
            return QStringLiteral("大概0.5吧");
        return QStringLiteral("不知道");
    });
    EXPECT_TRUE(older::are_categories_similar(QStringLiteral("PDF文档"), QStringLiteral("pdf文档"), model));
    EXPECT_EQ(older::cached_similarity(QStringLiteral("pdf文档"), QStringLiteral("PDF文档")), 1.0);
    EXPECT_TRUE(older::are_categories_similar(QStringLiteral("合同"), QStringLiteral("合同协议"), model));
    EXPECT_EQ(older::cached_similarity(QStringLiteral("合同协议"), QStringLiteral("合同")), 0.9);
    EXPECT_EQ(model->calls(), 0);

    EXPECT_TRUE(older::are_categories_similar(QStringLiteral("个人简历"), QStringLiteral("求职材料"), model));
    EXPECT_EQ(older::cached_similarity(QStringLiteral("个人简历"), QStringLiteral("求职材料")), 0.85);
    EXPECT_FALSE(older::are_categories_similar(QStringLiteral("个人简历"), QStringLiteral("求职材料"), model, 0.9)); // cached, own threshold
    EXPECT_FALSE(older::are_categories_similar(QStringLiteral("风景照片"), QStringLiteral("人物画像"), model));
    EXPECT_TRUE(older::are_categories_similar(QStringLiteral("发票"), QStringLiteral("收据"), model));
    EXPECT_EQ(older::cached_similarity(QStringLiteral("发票"), QStringLiteral("收据")), 1.0);
    // No number: the string test decides and its answer is stored.
    EXPECT_TRUE(older::are_categories_similar(QStringLiteral("项目计划书"), QStringLiteral("项目计划表"), model));
    EXPECT_EQ(older::cached_similarity(QStringLiteral("项目计划书"), QStringLiteral("项目计划表")), 1.0);
    EXPECT_EQ(model->calls(), 4);
    EXPECT_EQ(model->prompts().front(), QStringLiteral("类别1: 个人简历\n类别2: 求职材料\n\n这两个类别的相似度是多少？只返回一个0到1之间的小数。"));
}

TEST(OlderCategoryMerging, PairwiseMergeAsksEachPairOnceAndFollowsNoChains)
{
    // B is similar to A, C only to B: C stays, since a candidate joins an anchor only by its own similarity.
    auto model = std::make_shared<AnsweringModel>([](const QString& prompt) {
        const bool ab = prompt.contains(QStringLiteral("类别1: 甲类")) && prompt.contains(QStringLiteral("类别2: 乙类"));
        const bool bc = prompt.contains(QStringLiteral("乙类")) && prompt.contains(QStringLiteral("丙类"));
        return QString::fromLatin1(ab || bc ? "0.95" : "0.1");
    });
    const OrganizedFiles merged = older::merge_similar_categories(mapOf({QStringLiteral("甲类"), QStringLiteral("乙类"), QStringLiteral("丙类")}), 0.8, model);
    EXPECT_EQ(merged.categories.keys(), (QStringList{QStringLiteral("甲类"), QStringLiteral("丙类")}));
    EXPECT_EQ(model->calls(), 2); // 甲-乙, 甲-丙; 乙 is merged and never an anchor
    const OrganizedFiles single = mapOf({QStringLiteral("一")});
    EXPECT_EQ(older::merge_similar_categories(single, 0.8, model), single);
    EXPECT_EQ(older::merge_similar_categories(mapOf({QStringLiteral("AB"), QStringLiteral("ABC")})).categories.size(), 1); // no model
}

TEST(OlderCategoryMerging, PredefinedAndSimpleTables)
{
    const OrganizedFiles mapped = older::apply_predefined_category_mapping(
        mapOf({QStringLiteral("会议纪要"), QStringLiteral("设计"), QStringLiteral("文档资料")}));
    EXPECT_EQ(mapped.categories.keys(), (QStringList{QStringLiteral("工作文件"), QStringLiteral("创意设计"), QStringLiteral("文档资料")}));
    EXPECT_TRUE(mapped.categories.find(QStringLiteral("工作文件"))->subcategories.contains(QStringLiteral("会议纪要")));
    const OrganizedFiles untouched = mapOf({QStringLiteral("文档资料")});
    EXPECT_EQ(older::apply_predefined_category_mapping(untouched), untouched);
    // Only exactly "Chinese" picks the Chinese groups.
    EXPECT_EQ(older::apply_predefined_category_mapping(mapOf({QStringLiteral("meeting notes")}), QStringLiteral("chinese")).categories.keys(),
        (QStringList{QStringLiteral("Work Files")}));
    EXPECT_EQ(older::get_predefined_category_mapping().front().first, QStringLiteral("文档资料"));
    EXPECT_EQ(older::get_predefined_category_mapping(QStringLiteral("English")).back().first, QStringLiteral("Creative Design"));

    QStringList many{QStringLiteral("技术文档")};
    for (int i = 0; i < 8; ++i)
        many << QStringLiteral("杂%1").arg(i);
    const OrganizedFiles simple = older::simple_aggregate_categories(mapOf(many), 8);
    EXPECT_EQ(simple.categories.keys(), (QStringList{QStringLiteral("文档资料"), QStringLiteral("其他文件")}));
    // Only exactly "English" picks the English rules: "chinese" and "english" both get the Chinese ones.
    EXPECT_EQ(older::simple_aggregate_categories(mapOf(many), 8, QStringLiteral("english")).categories.keys(), simple.categories.keys());
    EXPECT_EQ(older::simple_aggregate_categories(mapOf(many), 8, QStringLiteral("English")).categories.keys(),
        (QStringList{QStringLiteral("Other Files")}));
    const OrganizedFiles few = mapOf(many.mid(0, 8));
    EXPECT_EQ(older::simple_aggregate_categories(few, 8), few);
}

TEST(OlderCategoryMerging, PlansRegroupCategoriesIntoSubcategories)
{
    InsertionOrderedMap<QStringList> plan;
    plan.insert_or_assign(QStringLiteral("Resume"), {QStringLiteral("简历"), QStringLiteral("个人简历"), QStringLiteral("不存在")});
    const OrganizedFiles result = older::apply_aggregation_plan(mapOf({QStringLiteral("简历"), QStringLiteral("个人简历"), QStringLiteral("其他")}), plan);
    EXPECT_EQ(result.categories.keys(), (QStringList{QStringLiteral("Resume"), QStringLiteral("其他")}));
    const auto& resume = result.categories.find(QStringLiteral("Resume"))->subcategories;
    EXPECT_EQ(resume.keys(), (QStringList{QStringLiteral("简历"), QStringLiteral("个人简历")}));
    EXPECT_EQ(resume.find(QStringLiteral("个人简历"))->files.front().filename, QStringLiteral("个人简历"));
}

TEST(OlderCategoryMerging, IntelligentAggregationAsksTheModelOnlyAboveTheThreshold)
{
    QStringList names;
    for (int i = 0; i < 11; ++i)
        names << QStringLiteral("类%1").arg(i); // no predefined keyword matches these
    auto model = std::make_shared<AnsweringModel>([](const QString&) {
        return QStringLiteral("好的：\n{\"aggregation_plan\": {\"大类\": [\"类0\", \"类1\", \"类2\"]}}");
    });
    EXPECT_EQ(older::intelligent_aggregate_categories(mapOf(names.mid(0, 10)), model).categories.size(), 10);
    EXPECT_EQ(model->calls(), 0);
    const OrganizedFiles result = older::intelligent_aggregate_categories(mapOf(names), model);
    EXPECT_EQ(model->calls(), 1);
    EXPECT_EQ(result.categories.size(), 9);
    EXPECT_EQ(result.categories.keys().front(), QStringLiteral("大类"));
    const QString prompt = model->prompts().front();
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("\n请分析以下文件分类列表")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("只返回JSON，不要其他解释。\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("类0, 类1, 类2")));

    // An unusable answer falls back to the simple aggregation.
    auto useless = std::make_shared<AnsweringModel>([](const QString&) { return QStringLiteral("no json here"); });
    EXPECT_EQ(older::intelligent_aggregate_categories(mapOf(names), useless).categories.keys(), (QStringList{QStringLiteral("其他文件")}));
    EXPECT_EQ(older::intelligent_aggregate_categories(mapOf(names), nullptr).categories.keys(), (QStringList{QStringLiteral("其他文件")}));
}

} // namespace
} // namespace zev::test
