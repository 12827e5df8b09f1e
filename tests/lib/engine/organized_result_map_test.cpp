/*
 * Checks the insertion-ordered map and the nested organise result built on it, both in memory and
 * as JSON. The tests fill a result by indexing, which creates missing categories and
 * subcategories, then send it through toJson and organizedFilesFromJson and compare the two. Key
 * order counts as part of the data, so it is checked after inserting, erasing and overwriting.
 * Malformed JSON must still give a usable result.
 */
#include "engine/organized_result_map.h"

#include <gtest/gtest.h>

using namespace zev;

TEST(OrganizedResultMap, KeepsInsertionOrderAndRoundTripsThroughJson)
{
    OrganizedFiles map;
    // Keys inserted in an order that is neither sorted nor reverse-sorted.
    for (const QString& name : {QStringLiteral("图片素材"), QStringLiteral("Beta"), QStringLiteral("alpha"), QStringLiteral("文档资料")})
        map.categories[name].subcategories[QStringLiteral("general")].files.push_back(
            {QStringLiteral("/in/") + name, name, 0.75});
    // Zeta gets a folder and no file, so the JSON checks below can show that an empty list is left
    // out.
    map.categories[QStringLiteral("Beta")].subcategories[QStringLiteral("Zeta")].folders.push_back(
        {QStringLiteral("/in/dir"), QStringLiteral("dir"), 1.0});
    // A file fills the second field and a folder the third; the unused one stays empty.
    map.unclassified.push_back({QStringLiteral("/in/x.tmp"), QStringLiteral("x.tmp"), {}, QStringLiteral("临时文件")});
    map.unclassified.push_back({QStringLiteral("/in/d"), {}, QStringLiteral("d"), QStringLiteral("分类失败")});
    map.processing_info = nlohmann::ordered_json{{"z", 1}, {"a", 2}};

    EXPECT_EQ(map.categories.keys(), (QStringList{QStringLiteral("图片素材"), QStringLiteral("Beta"), QStringLiteral("alpha"),
                                                  QStringLiteral("文档资料")}));
    // Four files under "general" plus the folder under Zeta make 5; the two unclassified items
    // don't count.
    EXPECT_EQ(map.classifiedCount(), 5);

    const auto json = toJson(map);
    EXPECT_EQ(json.begin().key(), "categories");
    EXPECT_TRUE(json["categories"]["Beta"]["subcategories"]["Zeta"].contains("folders"));
    EXPECT_FALSE(json["categories"]["Beta"]["subcategories"]["Zeta"].contains("files"));
    EXPECT_EQ(json["unclassified"][1]["folder_name"], "d");
    EXPECT_EQ(organizedFilesFromJson(json), map);

    // A copy is deep: changing it leaves the original alone.
    OrganizedFiles copy = map;
    copy.categories[QStringLiteral("Beta")].subcategories[QStringLiteral("general")].files.clear();
    EXPECT_EQ(map.categories.find(QStringLiteral("Beta"))->subcategories.find(QStringLiteral("general"))->files.size(), 1u);
}

TEST(OrganizedResultMap, EraseKeepsTheOrderOfTheRest)
{
    InsertionOrderedMap<int> map;
    map[QStringLiteral("c")] = 1;
    map[QStringLiteral("a")] = 2;
    map[QStringLiteral("b")] = 3;
    EXPECT_TRUE(map.erase(QStringLiteral("a")));
    EXPECT_FALSE(map.erase(QStringLiteral("a")));
    EXPECT_EQ(map.keys(), (QStringList{QStringLiteral("c"), QStringLiteral("b")}));
    // Erasing "a" moves "b" from third place to second, and looking it up must still give 3.
    EXPECT_EQ(*map.find(QStringLiteral("b")), 3);
    // Overwriting an existing key changes its value and leaves its place, so "c" stays first.
    map.insert_or_assign(QStringLiteral("c"), 9);
    EXPECT_EQ(map.keys().first(), QStringLiteral("c"));
    EXPECT_EQ(*map.find(QStringLiteral("c")), 9);
}

TEST(OrganizedResultMap, LenientJsonGivesDefaults)
{
    // Wrong types at four levels: a number as path, a string as file entry, a number as category
    // and a string as list.
    const auto json = nlohmann::ordered_json::parse(
        R"({"categories": {"A": {"subcategories": {"s": {"files": [{"original_path": 3}, "junk"]}}}, "B": 7},
            "unclassified": "not a list"})");
    const OrganizedFiles map = organizedFilesFromJson(json);
    ASSERT_EQ(map.categories.size(), 2);
    const auto& files = map.categories.find(QStringLiteral("A"))->subcategories.find(QStringLiteral("s"))->files;
    // Even "junk" keeps its slot, as an entry of defaults. The assertion stops the test before
    // files[0] could read past the end.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].original_path, QString());
    EXPECT_TRUE(map.unclassified.empty());
    EXPECT_FALSE(map.processing_info.has_value());
}
