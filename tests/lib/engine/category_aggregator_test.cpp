#include "engine/category_aggregator.h"

#include "models/ai_client_factory.h"
#include "support/fake_openai_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace zev;

namespace {

int g_serial = 0;

// A map with the given categories, each with its files under "general" (unique paths), and one
// unclassified record.
OrganizedFiles mapWith(const std::vector<std::pair<QString, int>>& categories)
{
    OrganizedFiles map;
    for (const auto& [name, files] : categories) {
        auto& sub = map.categories[name].subcategories[QStringLiteral("general")];
        for (int i = 0; i < files; ++i) {
            const QString file = QStringLiteral("f%1.txt").arg(++g_serial);
            sub.files.push_back({QStringLiteral("/in/") + file, file, 0.8});
        }
    }
    map.unclassified.push_back({QStringLiteral("/in/bad"), QStringLiteral("bad"), {}, QStringLiteral("分类失败")});
    return map;
}

OrganizedFiles namedCategories(const QStringList& names)
{
    std::vector<std::pair<QString, int>> categories;
    for (const QString& name : names)
        categories.emplace_back(name, 1);
    return mapWith(categories);
}

QStringList numbered(const QString& prefix, int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names.append(prefix + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')));
    return names;
}

QStringList allPaths(const OrganizedFiles& map)
{
    QStringList paths;
    for (const auto& [name, category] : map.categories)
        for (const auto& [subName, sub] : category.subcategories)
            for (const auto& file : sub.files)
                paths.append(file.original_path);
    paths.sort();
    return paths;
}

// The invariant of every stage: no file is lost, gained or moved between classified and unclassified.
void expectNothingLost(const OrganizedFiles& before, const OrganizedFiles& after)
{
    EXPECT_EQ(allPaths(before), allPaths(after));
    EXPECT_EQ(before.unclassified, after.unclassified);
}

QStringList subcategoriesOf(const OrganizedFiles& map, const QString& category)
{
    const CategoryEntry* entry = map.categories.find(category);
    return entry ? entry->subcategories.keys() : QStringList();
}

struct ScriptedModel {
    std::vector<Result<QString>> answers;
    std::vector<QString> prompts;
    AggregationModelCall call()
    {
        return [this](const QString& prompt) -> Result<QString> {
            prompts.push_back(prompt);
            if (prompts.size() <= answers.size())
                return answers[prompts.size() - 1];
            return Error(QStringLiteral("ConnectionError"), QStringLiteral("no more answers"));
        };
    }
};

} // namespace

TEST(CategoryAggregator, PredefinedMappingTables)
{
    struct Case {
        QString language;
        QString category;
        QString target; // empty: keeps its name
    };
    const Case cases[] = {
        {QStringLiteral("Chinese"), QStringLiteral("合同范本"), QStringLiteral("文档资料")},
        {QStringLiteral("Chinese"), QStringLiteral("项目报告"), QStringLiteral("文档资料")}, // "报告" before "项目"
        {QStringLiteral("Chinese"), QStringLiteral("学习资料"), QStringLiteral("文档资料")},
        {QStringLiteral("Chinese"), QStringLiteral("项目资料"), QStringLiteral("文档资料")},
        {QStringLiteral("Chinese"), QStringLiteral("商务资料"), QStringLiteral("文档资料")},
        {QStringLiteral("Chinese"), QStringLiteral("设计"), QStringLiteral("创意设计")},     // listed twice: the later
        {QStringLiteral("Chinese"), QStringLiteral("ui"), QStringLiteral("项目资料")},       // compared in lower case
        {QStringLiteral("Chinese"), QStringLiteral("文档资料"), QString()},
        {QStringLiteral("English"), QStringLiteral("a"), QStringLiteral("Documents")},     // inside "contract"
        {QStringLiteral("English"), QStringLiteral("Creative Design"), QStringLiteral("Images")},
        {QStringLiteral("English"), QStringLiteral("Tech & Development"), QStringLiteral("Technical")},
        {QStringLiteral("English"), QStringLiteral("Project Assets"), QStringLiteral("Project Materials")},
        {QStringLiteral("English"), QStringLiteral("certificate"), QStringLiteral("Personal Files")},
        {QStringLiteral("English"), QStringLiteral("identity"), QStringLiteral("Creative Design")},
        {QStringLiteral("English"), QStringLiteral("Work Files"), QString()},
        {QStringLiteral("English"), QStringLiteral("Study Materials"), QString()},
        {QStringLiteral("English"), QStringLiteral("Technical"), QString()},
        {QStringLiteral("English"), QStringLiteral("Learning Materials"), QString()},
        {QStringLiteral("English"), QStringLiteral("Media"), QString()},
        {QStringLiteral("French"), QStringLiteral("Media"), QString()},                   // not Chinese: English tables
    };
    for (const Case& c : cases) {
        const CategoryAggregator aggregator(AggregationModelCall{}, c.language);
        OrganizedFiles map = mapWith({{c.category, 2}});
        map.categories[c.category].subcategories[QStringLiteral("细分")].files.push_back(
            {QStringLiteral("/in/sub-") + c.category, QStringLiteral("sub"), 0.5});
        const OrganizedFiles mapped = aggregator.apply_predefined_mapping(map);
        expectNothingLost(map, mapped);
        if (c.target.isEmpty()) {
            EXPECT_EQ(mapped, map) << c.category.toStdString();
            continue;
        }
        ASSERT_EQ(mapped.categories.keys(), QStringList{c.target}) << c.category.toStdString();
        // A renamed category becomes one subcategory named after it, holding all its files.
        EXPECT_EQ(subcategoriesOf(mapped, c.target), QStringList{c.category});
        EXPECT_EQ(mapped.categories.find(c.target)->itemCount(), 3);
    }
}

TEST(CategoryAggregator, PostMergeKeepsThePlaceOfTheFirstAndTheNameOfTheLarger)
{
    const CategoryAggregator aggregator;
    OrganizedFiles map = mapWith({{QStringLiteral("PDF文档"), 2}, {QStringLiteral("合同"), 1}, {QStringLiteral("PDF Documents"), 5},
                                  {QStringLiteral("图片"), 1}, {QStringLiteral("照片"), 1}});
    map.categories[QStringLiteral("照片")].subcategories[QStringLiteral("General")].files.push_back(
        {QStringLiteral("/in/g"), QStringLiteral("g"), 0.5});
    const OrganizedFiles before = map;
    aggregator.post_merge(map);
    expectNothingLost(before, map);
    EXPECT_EQ(map.categories.keys(), (QStringList{QStringLiteral("PDF Documents"), QStringLiteral("合同"), QStringLiteral("照片")}));
    EXPECT_EQ(map.categories.find(QStringLiteral("PDF Documents"))->itemCount(), 7);
    // Subcategories keep their level; "General" folds onto "general".
    EXPECT_EQ(subcategoriesOf(map, QStringLiteral("照片")), QStringList{QStringLiteral("general")});

    // Names that do not belong together stay apart.
    OrganizedFiles apart = mapWith({{QStringLiteral("财"), 1}, {QStringLiteral("财务"), 1}, {QStringLiteral("合同"), 1}});
    const OrganizedFiles apartBefore = apart;
    EXPECT_EQ(aggregator.post_merge(apart), apartBefore);
}

TEST(CategoryAggregator, TheModelStageRunsOnlyAboveTheTargetPlusTwo)
{
    const std::pair<int, int> cases[] = {{10, 0}, {11, 1}};
    for (const auto& [categories, calls] : cases) {
        ScriptedModel model;
        model.answers.push_back(QStringLiteral(R"({"aggregation_plan": {"大类": ["类别001", "类别002"]}})"));
        const CategoryAggregator aggregator(model.call(), QStringLiteral("Chinese"));
        const OrganizedFiles map = namedCategories(numbered(QStringLiteral("类别"), categories));
        const OrganizedFiles result = aggregator.aggregate(map, 8);
        EXPECT_EQ(static_cast<int>(model.prompts.size()), calls) << categories;
        expectNothingLost(map, result);
        EXPECT_EQ(result.categories.size(), calls ? categories - 1 : categories);
        EXPECT_EQ(map.categories.size(), categories); // the input is left unchanged
    }
}

TEST(CategoryAggregator, BatchesOfFiftyAndALaterBatchOverridesABroadName)
{
    ScriptedModel model;
    model.answers.push_back(QStringLiteral(
        "好的：\n{\"aggregation_plan\": {\"文档资料\": [\"类别001\", \"类别002\"], \"其他\": [\"类别003\", \"不存在\"]}}\n完毕"));
    model.answers.push_back(QStringLiteral(R"({"aggregation_plan": {"文档资料": ["类别051", "类别052"]}})"));
    model.answers.push_back(QStringLiteral(R"({"aggregation_plan": {"其他": ["类别101"]}})"));
    const CategoryAggregator aggregator(model.call(), QStringLiteral("Chinese"));
    const OrganizedFiles map = namedCategories(numbered(QStringLiteral("类别"), 120));
    const OrganizedFiles result = aggregator.intelligent_aggregate(map, 8);

    ASSERT_EQ(model.prompts.size(), 3u);
    const int counts[] = {50, 50, 20};
    for (int i = 0; i < 3; ++i) {
        const QString line = model.prompts[i].section(QStringLiteral("当前分类列表：\n"), 1).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(line.split(QStringLiteral(", ")).size(), counts[i]);
    }
    EXPECT_TRUE(model.prompts[2].startsWith(QStringLiteral("请分析以下文件分类列表")));
    EXPECT_TRUE(model.prompts[2].endsWith(QStringLiteral("只返回JSON，不要其他解释。\n")));
    EXPECT_TRUE(model.prompts[0].contains(QStringLiteral("        ...\n    }\n}\n")));

    expectNothingLost(map, result);
    EXPECT_EQ(subcategoriesOf(result, QStringLiteral("文档资料")), (QStringList{QStringLiteral("类别051"), QStringLiteral("类别052")}));
    EXPECT_EQ(subcategoriesOf(result, QStringLiteral("其他")), QStringList{QStringLiteral("类别101")});
    EXPECT_TRUE(result.categories.contains(QStringLiteral("类别001"))); // only the later list of a broad name counts
    EXPECT_EQ(result.categories.size(), 120 - 3 + 2);
}

TEST(CategoryAggregator, UnusableAnswersFallBackToTheSimpleRules)
{
    const QString answers[] = {QStringLiteral("我无法完成"), QStringLiteral("{not json}"), QStringLiteral(R"({"aggregation_plan": {}})"),
                               QStringLiteral(R"({"plan": {"a": ["b"]}})")};
    const QStringList names{QStringLiteral("技术文档"), QStringLiteral("财务报销"), QStringLiteral("合同条款"), QStringLiteral("个人简历"),
                            QStringLiteral("风景照片"), QStringLiteral("会议PPT"), QStringLiteral("甲"), QStringLiteral("乙"),
                            QStringLiteral("丙"), QStringLiteral("丁"), QStringLiteral("戊"), QStringLiteral("己")};
    for (const QString& answer : answers) {
        ScriptedModel model;
        model.answers.push_back(answer);
        const CategoryAggregator aggregator(model.call(), QStringLiteral("Chinese"));
        const OrganizedFiles map = namedCategories(names);
        const OrganizedFiles result = aggregator.intelligent_aggregate(map, 8);
        EXPECT_EQ(model.prompts.size(), 1u);
        expectNothingLost(map, result);
        EXPECT_EQ(result.categories.keys(), (QStringList{QStringLiteral("文档资料"), QStringLiteral("财务相关"), QStringLiteral("合同协议"),
                                                         QStringLiteral("个人文件"), QStringLiteral("图片媒体"), QStringLiteral("办公文件"),
                                                         QStringLiteral("其他文件")}))
            << answer.toStdString();
    }
}

TEST(CategoryAggregator, SimpleRulesWithoutAModel)
{
    const CategoryAggregator english(AggregationModelCall{}, QStringLiteral("English"));
    const OrganizedFiles map = namedCategories({QStringLiteral("Invoices"), QStringLiteral("Legal Contracts"), QStringLiteral("Photos"),
                                                QStringLiteral("x1"), QStringLiteral("x2"), QStringLiteral("x3"), QStringLiteral("x4"),
                                                QStringLiteral("x5"), QStringLiteral("x6")});
    const OrganizedFiles result = english.simple_aggregate(map, 8);
    expectNothingLost(map, result);
    EXPECT_EQ(result.categories.keys(),
              (QStringList{QStringLiteral("Financial"), QStringLiteral("Contracts"), QStringLiteral("Media Files"), QStringLiteral("Other Files")}));
    // At most the target number: nothing to do.
    EXPECT_EQ(english.simple_aggregate(map, 9), map);

    // Without a model, aggregate uses the simple rules above the threshold.
    const CategoryAggregator chinese;
    const OrganizedFiles many = namedCategories(numbered(QStringLiteral("类别"), 12));
    const OrganizedFiles reduced = chinese.aggregate(many, 8);
    expectNothingLost(many, reduced);
    EXPECT_EQ(reduced.categories.keys(), QStringList{QStringLiteral("其他文件")});
}

TEST(CategoryAggregator, AnAnswerThatOmitsACategoryLeavesIt)
{
    ScriptedModel model;
    model.answers.push_back(QStringLiteral(R"({"aggregation_plan": {"图片素材": ["图片", "照片"]}})"));
    const CategoryAggregator aggregator(model.call(), QStringLiteral("Chinese"));
    QStringList names{QStringLiteral("图片"), QStringLiteral("照片"), QStringLiteral("合同")};
    names += numbered(QStringLiteral("类别"), 9);
    const OrganizedFiles map = namedCategories(names);
    const OrganizedFiles result = aggregator.intelligent_aggregate(map, 8);
    expectNothingLost(map, result);
    EXPECT_EQ(result.categories.keys().mid(0, 2), (QStringList{QStringLiteral("图片素材"), QStringLiteral("合同")}));
    EXPECT_EQ(subcategoriesOf(result, QStringLiteral("图片素材")), (QStringList{QStringLiteral("图片"), QStringLiteral("照片")}));
}

TEST(CategoryAggregator, TheModelIsAskedThroughTheFactoryInEnglish)
{
    test::FakeOpenAIServer server;
    server.setDefaultReply(test::FakeReply::text(QStringLiteral(R"({"aggregation_plan": {"Resume": ["r001", "r002", "r003"]}})")));
    AIConfig config;
    config.api_base = server.baseUrl();
    config.api_key = QStringLiteral("sk-test-key");
    config.model_name = QStringLiteral("fake-model");
    const CategoryAggregator aggregator(std::make_shared<AIClientFactory>(config), QStringLiteral("English"));
    const OrganizedFiles map = namedCategories(numbered(QStringLiteral("r"), 11));
    const OrganizedFiles result = aggregator.intelligent_aggregate(map, 8);
    ASSERT_EQ(server.chatRequestCount(), 1);
    const QString sent = server.chatRequests()[0].messagesText();
    EXPECT_TRUE(sent.contains(QStringLiteral("CRITICAL REQUIREMENT: All aggregated category names MUST be in English")));
    EXPECT_TRUE(sent.contains(QStringLiteral("r001, r002")));
    expectNothingLost(map, result);
    EXPECT_EQ(result.categories.size(), 9);
    EXPECT_EQ(result.categories.keys().first(), QStringLiteral("Resume"));
}
