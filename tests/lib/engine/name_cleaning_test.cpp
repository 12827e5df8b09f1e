// Regression: a model's category holding U+202E (right-to-left override) was kept, so its folder showed
// as "…exe". Every step that turns a model's or a plan's text into a folder or file name drops the
// reordering marks beside the control characters.
#include "engine/category_aggregator.h"
#include "engine/file_classifier.h"
#include "engine/file_renamer.h"
#include "engine/procedural/plan.h"
#include "engine/result_accumulator.h"
#include "foundation/common.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

namespace zev {
namespace {

std::string jsonString(const QString& text)
{
    return nlohmann::json(text.toStdString()).dump();
}

TEST(NameCleaning, ReorderingMarksAndControlCharactersLeaveEveryNameThatReachesTheDisk)
{
    const struct {
        const char16_t* raw;
        const char16_t* clean;
    } rows[] = {
        { u"photo\u202Egpjexe", u"photogpjexe" }, // right-to-left override
        { u"\u202Aa\u202Bb\u202Cc\u202Dd", u"abcd" }, // embeddings, pop, left-to-right override
        { u"\u2066x\u2067y\u2068z\u2069", u"xyz" }, // isolates
        { u"left\u200Eright\u200F", u"leftright" }, // marks
        { u"财务\u0080报表\u009B", u"财务报表" }, // C1 controls, dropped as before
        { u"\u202E发票", u"发票" },
        { u"Invoices", u"Invoices" }, // nothing to drop
    };

    // Each step as it is reached from a model's answer or a plan; each answers the name it makes.
    const std::vector<std::pair<const char*, std::function<QString(const QString&)>>> steps = {
        { "sanitize_filename", [](const QString& raw) { return Common::sanitize_filename(raw); } },
        { "classifier category",
          [](const QString& raw) {
              const std::string answer = "{\"category\": " + jsonString(raw) + ", \"confidence\": 0.9}";
              return FileClassifier::parse_response(QString::fromStdString(answer), QStringLiteral("a.pdf")).category;
          } },
        { "classifier subcategory",
          [](const QString& raw) {
              const std::string answer = "{\"category\": \"文档\", \"subcategory\": " + jsonString(raw) + "}";
              return FileClassifier::parse_response(QString::fromStdString(answer), QStringLiteral("a.pdf")).subcategory;
          } },
        { "classifier answer line",
          [](const QString& raw) { return FileClassifier::parse_response(raw, QStringLiteral("a.pdf")).category; } },
        { "accumulated category and subcategory",
          [](const QString& raw) {
              ResultAccumulator accumulator(1);
              accumulator.add_classified(QStringLiteral("/in/a.pdf"), QStringLiteral("a.pdf"),
                                         ClassifyResult { raw, raw, 0.9, std::nullopt });
              const OrganizedFiles map = accumulator.get_organized_files();
              const auto& [category, entry] = *map.categories.begin();
              const QString sub = entry.subcategories.begin()->first;
              return category == sub ? category : category + QStringLiteral(" | ") + sub;
          } },
        { "aggregation plan",
          [](const QString& raw) {
              const std::string answer = "{\"aggregation_plan\": {" + jsonString(raw) + ": [\"old\"]}}";
              const auto plan = CategoryAggregator::parseAggregationPlan(QString::fromStdString(answer));
              return plan && !plan->empty() ? plan->begin()->first : QStringLiteral("<no plan>");
          } },
        { "renamer answer", [](const QString& raw) { return FileRenamer::cleanAnswer(raw, QStringLiteral("stem"), QStringLiteral(".txt")); } },
        { "renamer name", [](const QString& raw) { return FileRenamer::fitName(raw, QString()); } },
        { "plan folder and copy target",
          [](const QString& raw) {
              const std::string plan = "{\"operations\": [{\"op\": \"mkdir\", \"path\": " + jsonString(raw)
                  + "}, {\"op\": \"copy\", \"src\": \"a.pdf\", \"dst\": " + jsonString(raw + QStringLiteral("/a.pdf")) + "}]}";
              const Plan parsed = parse_and_validate(QString::fromStdString(plan), { QStringLiteral("a.pdf") },
                                                     QStringLiteral("/in"), QStringLiteral("/out"), QStringLiteral("copy"), {}, false);
              const QString folder = std::get<MkdirOp>(parsed.operations.at(0)).path;
              const QString target = std::get<CopyOp>(parsed.operations.at(1)).dst;
              return target == folder + QStringLiteral("/a.pdf") ? folder : QStringLiteral("<differs: %1>").arg(target);
          } },
    };

    for (const auto& row : rows) {
        const QString raw = QString::fromUtf16(row.raw);
        const QString clean = QString::fromUtf16(row.clean);
        for (const auto& [name, step] : steps)
            EXPECT_EQ(step(raw).toStdString(), clean.toStdString()) << name;
    }

    // A name made only of marks is no name: each step falls back as for an empty one.
    const QString onlyMarks = QString::fromUtf16(u"\u202E\u2066\u200F");
    EXPECT_EQ(Common::sanitize_filename(onlyMarks), QStringLiteral("未命名"));
    EXPECT_EQ(FileRenamer::cleanAnswer(onlyMarks, QStringLiteral("stem"), QStringLiteral(".txt")), QStringLiteral("stem"));
    EXPECT_FALSE(CategoryAggregator::parseAggregationPlan(
        QString::fromStdString("{\"aggregation_plan\": {" + jsonString(onlyMarks) + ": [\"old\"]}}")));
    EXPECT_THROW(parse_and_validate(QString::fromStdString("{\"operations\": [{\"op\": \"mkdir\", \"path\": " + jsonString(onlyMarks) + "}]}"),
                                    {}, QStringLiteral("/in"), QStringLiteral("/out")),
                 PlanValidationError);
    // A plan path with a C0 control character is refused (the model is told), as before.
    EXPECT_THROW(parse_and_validate(QString::fromStdString("{\"operations\": [{\"op\": \"mkdir\", \"path\": \"a\\u0001b\"}]}"),
                                    {}, QStringLiteral("/in"), QStringLiteral("/out")),
                 PlanValidationError);
    // A line break in a proposed name still becomes "_", as a blank does.
    EXPECT_EQ(FileRenamer::cleanAnswer(QStringLiteral("季度\n报告"), QStringLiteral("stem"), QStringLiteral(".txt")), QStringLiteral("季度_报告"));
}

} // namespace
} // namespace zev
