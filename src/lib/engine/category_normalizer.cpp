/*
 * Maps a new category or subcategory name onto a key already in an insertion-ordered map, so that
 * spelling variants share one entry. Both public overloads of the normaliser feed one template,
 * which first lets blank and exactly known names through, then tests each key and keeps the
 * heaviest match. Two names are compared by reduced form, by synonym table and finally by
 * containment. Nothing here changes the map; the caller gets a name back and does the insertion
 * itself.
 */
#include "category_normalizer.h"

#include "common/text_cut.h"
#include "foundation/logger.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace zev {

namespace {

// `name` is the group's identity: two names are synonyms when their lookups return the same one.
// `members` must be written in lower case, because the lookup lower-cases its input and then
// compares exactly.
struct SynonymGroup {
    const char* name;
    std::vector<const char*> members;
};

// Searched in this order; the first group that holds a name counts.
const std::array<SynonymGroup, 9>& synonymGroups()
{
    static const std::array<SynonymGroup, 9> groups{{
        {"images", {"图像", "图片", "照片", "图像文件", "图片文件", "图片素材", "图片资料", "bmp", "gif", "ico", "jpg", "png",
                    "svg", "jpeg", "tiff", "webp", "image", "photo", "images", "photos", "picture", "pictures"}},
        {"PDF", {"pdf文件", "pdf文档", "pdf资料", "pdf documents", "pdf"}},
        {"Word", {"word文件", "word文档", "word documents", "doc", "docx", "word"}},
        {"spreadsheets", {"表格", "excel文件", "excel表格", "表格文件", "xls", "xlsx", "excel", "spreadsheet", "spreadsheets"}},
        {"presentations", {"ppt文件", "ppt演示", "演示文件", "演示文稿", "ppt", "pptx", "powerpoint", "presentation",
                           "presentations"}},
        {"video", {"视频", "视频文件", "视频资料", "avi", "flv", "mkv", "mov", "mp4", "wmv", "webm", "video", "videos"}},
        {"audio", {"音乐", "音频", "音乐文件", "音频文件", "aac", "mp3", "ogg", "wav", "wma", "flac", "audio"}},
        {"archives", {"压缩包", "压缩文件", "归档文件", "7z", "gz", "rar", "tar", "zip", "archive", "archives", "compressed"}},
        {"text", {"文本", "文本文件", "text files", "md", "csv", "ini", "log", "txt", "xml", "yml", "json", "text", "yaml"}},
    }};
    return groups;
}

bool groupHolds(const SynonymGroup& group, const QString& name)
{
    return std::any_of(group.members.begin(), group.members.end(),
                       [&](const char* member) { return name == QString::fromUtf8(member); });
}

QString squeezeLower(const QString& name)
{
    QString text = name.trimmed().toLower();
    text.remove(QLatin1Char(' '));
    return text;
}

// Ignores the weight mode so that the template can call both overloads alike. The floor of 1 keeps
// an empty category a valid candidate.
qsizetype entryWeight(const CategoryEntry& entry, SubcategoryWeight) { return std::max<qsizetype>(entry.itemCount(), 1); }
qsizetype entryWeight(const SubcategoryEntry& entry, SubcategoryWeight weight)
{
    return weight == SubcategoryWeight::Files ? std::max<qsizetype>(entry.itemCount(), 1) : 1;
}

template <typename Entry>
QString normalizeAgainst(const QString& newName, const InsertionOrderedMap<Entry>& existing,
                         SubcategoryWeight subcategoryWeight = SubcategoryWeight::One)
{
    // An exact key wins at once, even when a heavier key would also match, so a name already in
    // the map stays put.
    if (newName.trimmed().isEmpty() || existing.contains(newName))
        return newName;

    const QString squeezedNew = squeezeLower(newName);
    const QString* winner = nullptr;
    qsizetype winnerWeight = 0;
    for (const auto& [key, entry] : existing) {
        // The squeezed comparison still joins names whose core is empty, such as "--" and "- -".
        const bool matches = squeezedNew == squeezeLower(key) || categoryNamesBelongTogether(newName, key);
        if (!matches)
            continue;
        const qsizetype weight = entryWeight(entry, subcategoryWeight);
        // The strict comparison keeps the earlier key on a tie: weights 3, 5, 5 choose the second
        // key.
        if (!winner || weight > winnerWeight) {
            winner = &key;
            winnerWeight = weight;
        }
    }
    if (!winner)
        return newName;
    logger().debug(QStringLiteral("分类名归一化: '%1' -> '%2'").arg(newName, *winner));
    return *winner;
}

} // namespace

QString _extract_category_core(const QString& name)
{
    static const QStringList suffixes{QStringLiteral("文件"), QStringLiteral("文档"), QStringLiteral("素材"),
                                      QStringLiteral("资料"), QStringLiteral("类"),   QStringLiteral("类型"),
                                      QStringLiteral("格式"), QStringLiteral("files"), QStringLiteral("documents")};
    static const QStringList prefixes{QStringLiteral("其他"), QStringLiteral("other")};

    QString core = name.trimmed().toLower();
    // Each suffix is tried once, in list order, so several can fall: "pdf资料文件" loses "文件", then
    // "资料", and gives "pdf". The size test keeps a name that is nothing but a suffix, such as
    // "文件", whole.
    for (const QString& suffix : suffixes)
        if (core.endsWith(suffix) && core.size() > suffix.size())
            core.chop(suffix.size());
    for (const QString& prefix : prefixes)
        if (core.startsWith(prefix) && core.size() > prefix.size())
            core.remove(0, prefix.size());
    core = core.trimmed();
    core.remove(QLatin1Char(' '));
    core.remove(QLatin1Char('_'));
    core.remove(QLatin1Char('-'));
    return core;
}

std::optional<QString> _get_synonym_group(const QString& name)
{
    const QString lower = name.trimmed().toLower();
    const QString core = _extract_category_core(name);
    // Both forms are needed: members with a space, like "text files", match only the lower-case
    // form, while "MP4 files" reaches "video" through its core "mp4".
    for (const SynonymGroup& group : synonymGroups())
        if (groupHolds(group, lower) || groupHolds(group, core))
            return QString::fromUtf8(group.name);
    return std::nullopt;
}

bool categoryNamesBelongTogether(const QString& newName, const QString& existingName)
{
    const QString coreA = _extract_category_core(newName);
    const QString coreB = _extract_category_core(existingName);
    // A core can be empty: "Other files" loses its suffix and its prefix. Without this test it
    // would equal "Other documents", which also reduces to nothing.
    if (!coreA.isEmpty() && coreA == coreB)
        return true;
    // The first group must exist, otherwise two names without a group would compare equal as empty
    // optionals.
    const std::optional<QString> groupA = _get_synonym_group(newName);
    if (groupA && _get_synonym_group(existingName) == groupA)
        return true;
    // "发票" and "电子发票" join here. The minimum of two also shuts out an empty core, which every
    // string contains.
    return codePointCount(coreA) >= 2 && codePointCount(coreB) >= 2 && (coreA.contains(coreB) || coreB.contains(coreA));
}

QString normalize_category_name(const QString& new_name, const InsertionOrderedMap<CategoryEntry>& existing)
{
    return normalizeAgainst(new_name, existing);
}

QString normalize_category_name(const QString& new_name, const InsertionOrderedMap<SubcategoryEntry>& existing,
                                SubcategoryWeight weight)
{
    return normalizeAgainst(new_name, existing, weight);
}

} // namespace zev
