/*
 * Checks how a new category name is folded into the names already in use. The tests go from the
 * parts to the whole: the core left after a name's affixes are cut, the synonym group it falls
 * into, and the existing key that normalize_category_name picks with their help. The maps keep
 * insertion order, because the order of the keys decides between equal matches.
 */
#include "engine/category_normalizer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace zev;

namespace {

// Categories with the given number of files each, in this order.
InsertionOrderedMap<CategoryEntry> categoriesWith(const std::vector<std::pair<QString, int>>& counts)
{
    InsertionOrderedMap<CategoryEntry> map;
    for (const auto& [name, files] : counts) {
        // Indexing creates the entry, so a category with a count of 0 still becomes a key, just
        // without a subcategory.
        CategoryEntry& entry = map[name];
        for (int i = 0; i < files; ++i)
            entry.subcategories[QStringLiteral("general")].files.push_back(
                {QStringLiteral("/f/%1").arg(i), QStringLiteral("%1").arg(i), 0.9});
    }
    return map;
}

} // namespace

TEST(CategoryNormalizer, CoreWord)
{
    // Case, outer blanks, separators and generic words go together: "Other_Text-Files" loses its
    // leading word, its trailing word and both separators and leaves "text".
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("图片素材文件"), QStringLiteral("图片")},  // several suffixes one after another
        {QStringLiteral("其他文件"), QStringLiteral("其他")},      // prefix not cut: not longer than it
        {QStringLiteral("  PDF Documents "), QStringLiteral("pdf")},
        {QStringLiteral("Other_Text-Files"), QStringLiteral("text")},
        {QStringLiteral("文件"), QStringLiteral("文件")},          // a suffix alone is not cut
        {QStringLiteral("类型"), QStringLiteral("类型")},
        {QString(), QString()},
    };
    for (const auto& [name, core] : cases)
        EXPECT_EQ(_extract_category_core(name), core) << name.toStdString();
}

TEST(CategoryNormalizer, SynonymGroup)
{
    // The lookup ignores case and outer blanks and sees through generic words, so "PDF文档" lands in
    // "PDF". Group names keep their own spelling, "images" but "PDF". A name outside the groups
    // gives nullopt, not an empty string.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("照片"), QStringLiteral("images")},
        {QStringLiteral(" JPEG "), QStringLiteral("images")},
        {QStringLiteral("PDF文档"), QStringLiteral("PDF")},
        {QStringLiteral("Word Documents"), QStringLiteral("Word")},
        {QStringLiteral("视频资料"), QStringLiteral("video")},
        {QStringLiteral("Text Files"), QStringLiteral("text")},
        {QStringLiteral("合同"), std::nullopt},
    };
    for (const auto& [name, group] : cases)
        EXPECT_EQ(_get_synonym_group(name), group) << name.toStdString();
}

TEST(CategoryNormalizer, NewNameAgainstExistingCategories)
{
    struct Case {
        std::vector<std::pair<QString, int>> existing;
        QString newName;
        QString expected;
    };
    // A category without files weighs as much as one with a single file: 图片素材 with 0 against
    // Images with 1 is a tie, so the earlier key wins. An exact hit is settled before weights
    // count: 财务 stays 财务 although 财务报表 also contains it and has 9 files.
    const Case cases[] = {
        {{{QStringLiteral("PDF文档"), 3}}, QStringLiteral("PDF Documents"), QStringLiteral("PDF文档")},
        {{{QStringLiteral("PDF文档"), 3}}, QStringLiteral("pdf"), QStringLiteral("PDF文档")},
        // The matching key with more files wins; ties go to the earlier key.
        {{{QStringLiteral("图片素材"), 1}, {QStringLiteral("Images"), 4}}, QStringLiteral("照片"), QStringLiteral("Images")},
        {{{QStringLiteral("图片素材"), 2}, {QStringLiteral("Images"), 2}}, QStringLiteral("照片"), QStringLiteral("图片素材")},
        {{{QStringLiteral("图片素材"), 0}, {QStringLiteral("Images"), 1}}, QStringLiteral("照片"), QStringLiteral("图片素材")},
        // Containment of cores of at least two characters.
        {{{QStringLiteral("财务"), 1}}, QStringLiteral("财务报表"), QStringLiteral("财务")},
        {{{QStringLiteral("AI工具"), 1}}, QStringLiteral("AI"), QStringLiteral("AI工具")},
        {{{QStringLiteral("财务"), 1}}, QStringLiteral("财"), QStringLiteral("财")},
        {{{QStringLiteral("ab"), 1}}, QStringLiteral("a"), QStringLiteral("a")},
        // Equal after lower-casing and dropping spaces.
        {{{QStringLiteral("general"), 1}}, QStringLiteral("General"), QStringLiteral("general")},
        {{{QStringLiteral("Work Files"), 1}}, QStringLiteral("workfiles"), QStringLiteral("Work Files")},
        // Empty, blank and already present names stay as they are.
        {{{QStringLiteral("财务"), 1}}, QString(), QString()},
        {{{QStringLiteral("财务"), 1}}, QStringLiteral("  "), QStringLiteral("  ")},
        {{{QStringLiteral("财务"), 1}, {QStringLiteral("财务报表"), 9}}, QStringLiteral("财务"), QStringLiteral("财务")},
        {{}, QStringLiteral("合同"), QStringLiteral("合同")},
        {{{QStringLiteral("合同"), 1}}, QStringLiteral("照片"), QStringLiteral("照片")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_category_name(c.newName, categoriesWith(c.existing)), c.expected) << c.newName.toStdString();
}

TEST(CategoryNormalizer, SubcategoriesCountOneEach)
{
    InsertionOrderedMap<SubcategoryEntry> subs;
    // The bare index expression is enough to insert the key ahead of Images; it leaves the entry
    // without files.
    subs[QStringLiteral("图片素材")];
    auto& images = subs[QStringLiteral("Images")];
    for (int i = 0; i < 5; ++i)
        images.files.push_back({});
    // Every subcategory entry weighs 1, so the first matching one wins whatever its file count.
    EXPECT_EQ(normalize_category_name(QStringLiteral("照片"), subs), QStringLiteral("图片素材"));
    // No key matches here, so the name comes back unchanged, capital letter included.
    EXPECT_EQ(normalize_category_name(QStringLiteral("General"), subs), QStringLiteral("General"));
}
