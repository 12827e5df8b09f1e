// The organise page's display-only plan and the removal of one path from a result map.
#include "engine/organized_result_removal.h"
#include "engine/procedural/display_plan.h"

#include <gtest/gtest.h>

using namespace zev;

namespace {

// Shared input for both tests, where nearly each entry is an edge case: subcategories differing
// only in case, missing names, a missing path, a repeated file name and a folder path ending in a
// slash.
OrganizedFiles sampleResult()
{
    OrganizedFiles r;
    auto& docs = r.categories[QStringLiteral("文档")];
    docs.subcategories[QStringLiteral("general")].files = {{QStringLiteral("/in/a.pdf"), QStringLiteral("a.pdf"), 0.9}};
    docs.subcategories[QStringLiteral("General")].files = {{QStringLiteral("/in/b.pdf"), QStringLiteral("b.pdf"), 0.8}};
    // The first entry has no name, the second no path, and the third ends up with the same name as
    // the first.
    docs.subcategories[QStringLiteral("发票")].files = {{QStringLiteral("/in/c.pdf"), QString(), 0.7},
                                                                     {QString(), QStringLiteral("no-path.pdf"), 0.5},
                                                                     {QStringLiteral("/in/x/c.pdf"), QStringLiteral("c.pdf"), 0.6}};
    auto& photos = r.categories[QStringLiteral("照片")];
    // An empty subcategory name stands for the category itself, so the plan puts the folder
    // directly under it.
    photos.subcategories[QString()].folders = {{QStringLiteral("/in/trip/"), QString(), 0.9}};
    r.unclassified = {{QStringLiteral("/in/z.bin"), QStringLiteral("z.bin"), QString(), QStringLiteral("处理超时 (150秒)")}};
    return r;
}

} // namespace

TEST(DisplayPlan, FoldsDefaultSubcategoriesAndNamesEveryItem)
{
    const Plan plan = _organized_to_display_plan(sampleResult(), QStringLiteral("/out"), QStringLiteral("move"));
    EXPECT_EQ(plan.mode, QStringLiteral("move"));
    EXPECT_EQ(plan.source_root, QString());
    EXPECT_EQ(plan.output_root, QStringLiteral("/out"));
    // Operations are compared in order, each folder before what goes into it. "general" and
    // "General" share a single mkdir, and no-path.pdf has no operation because there is nothing to
    // copy from. Equal targets stay as they are, without a numbered suffix.
    const std::vector<PlanOp> expected{
        MkdirOp{QStringLiteral("文档")},
        CopyOp{QStringLiteral("/in/a.pdf"), QStringLiteral("文档/a.pdf")},
        CopyOp{QStringLiteral("/in/b.pdf"), QStringLiteral("文档/b.pdf")}, // "General" folds here too
        MkdirOp{QStringLiteral("文档/发票")},
        CopyOp{QStringLiteral("/in/c.pdf"), QStringLiteral("文档/发票/c.pdf")}, // name from the path
        CopyOp{QStringLiteral("/in/x/c.pdf"), QStringLiteral("文档/发票/c.pdf")}, // same destination twice
        MkdirOp{QStringLiteral("照片")},
        CopyOp{QStringLiteral("/in/trip/"), QStringLiteral("照片/trip")},
        MkdirOp{QStringLiteral("未分类")},
        CopyOp{QStringLiteral("/in/z.bin"), QStringLiteral("未分类/z.bin")},
    };
    EXPECT_EQ(plan.operations, expected);
    // An empty result gives no operations at all, not even the folder for unclassified items.
    EXPECT_TRUE(_organized_to_display_plan(OrganizedFiles{}, QStringLiteral("/o"), QStringLiteral("copy")).operations.empty());
}

TEST(OrganizedResultRemoval, RemovesTheFirstMatchAndKeepsEmptiedEntries)
{
    OrganizedFiles r = sampleResult();
    // Paths are compared in normalised form, so "/in/./a.pdf" finds "/in/a.pdf". The answer names
    // where the item was, as category/subcategory.
    EXPECT_EQ(removeFromOrganizedResult(r, QStringLiteral("/in/./a.pdf")), QStringLiteral("文档/general"));
    EXPECT_TRUE(r.categories.find(QStringLiteral("文档"))->subcategories.find(QStringLiteral("general"))->files.empty());
    EXPECT_TRUE(r.categories.find(QStringLiteral("文档"))->subcategories.contains(QStringLiteral("general")));
    // The stored path is "/in/trip/", so the trailing slash makes no difference. The empty
    // subcategory leaves the answer ending in "/".
    EXPECT_EQ(removeFromOrganizedResult(r, QStringLiteral("/in/trip")), QStringLiteral("照片/"));
    // "sub/.." cancels out to "/in/z.bin"; an unclassified item answers with the bare folder name,
    // without a slash.
    EXPECT_EQ(removeFromOrganizedResult(r, QStringLiteral("/in/sub/../z.bin")), QStringLiteral("未分类"));
    EXPECT_TRUE(r.unclassified.empty());
    // An empty string means that nothing matched.
    EXPECT_EQ(removeFromOrganizedResult(r, QStringLiteral("/in/none.pdf")), QString());
}
