/*
 * Describes a folder from a list of path strings, with no access to the disk.
 * analyze_directory_context runs the static helpers one after another and gathers their results in
 * one record. The helpers work on the list independently, except that the folder's purpose is
 * derived from the extension counts, which must therefore be ready first. Names are compared by
 * their parts between separators, and the same separator pattern serves both the prefix statistics
 * and the search for related files.
 */
#include "older/context_analyzer.h"

#include "engine/file_name_parts.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace zev::older {

namespace {

const QRegularExpression& nameSeparators()
{
    // The Unicode option lets \s match wide spaces such as U+3000 too. The pattern takes one
    // character at a time, so two separators in a row leave an empty part between them.
    static const QRegularExpression separators(QStringLiteral(R"([-_\s])"), QRegularExpression::UseUnicodePropertiesOption);
    return separators;
}

// The at most three texts that occur more than once, most frequent first, equal counts in order of first
// appearance.
QStringList mostCommonRepeated(const QStringList& texts)
{
    InsertionOrderedMap<int> counts;
    for (const QString& text : texts)
        ++counts[text];
    // The map keeps first-appearance order, and the stable sort preserves it among equal counts.
    std::vector<std::pair<QString, int>> ranked(counts.begin(), counts.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList common;
    for (const auto& [text, count] : ranked)
        if (count > 1 && common.size() < 3)
            common << text;
    return common;
}

// The first component of a path with more than one: "/" for an absolute path; "." components do not count.
std::optional<QString> firstComponent(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts << part;
    if (path.startsWith(QLatin1Char('/')))
        parts.prepend(QStringLiteral("/"));
    // A bare file name has no folder: "src/a.cpp" gives "src", while "a.cpp" and "./a.cpp" give
    // nothing.
    if (parts.size() > 1)
        return parts.front();
    return std::nullopt;
}

} // namespace

std::optional<DirectoryContext> ContextAnalyzer::analyze_directory_context(const QStringList& file_list, const QString& current_file) const
{
    if (file_list.isEmpty())
        return std::nullopt;
    DirectoryContext context;
    context.total_files = static_cast<int>(file_list.size());
    context.file_types = _analyze_file_types(file_list);
    context.naming_patterns = _analyze_naming_patterns(file_list);
    context.project_indicators = _find_project_indicators(file_list);
    context.related_files = _find_related_files(file_list, current_file);
    // Needs the file_types filled above. The total also counts files without an extension, so they
    // lower each share.
    context.directory_purpose = _infer_directory_purpose(context.file_types, context.total_files);
    return context;
}

InsertionOrderedMap<int> ContextAnalyzer::_analyze_file_types(const QStringList& file_list)
{
    InsertionOrderedMap<int> types;
    // The size check drops names without an extension and a lone dot. Lower-casing puts ".JPG" and
    // ".jpg" under one key, which _infer_directory_purpose relies on.
    for (const QString& path : file_list)
        if (const QString extension = FileNameParts::of(path).extension.toLower(); extension.size() > 1)
            ++types[extension];
    return types;
}

NamingPatterns ContextAnalyzer::_analyze_naming_patterns(const QStringList& file_list)
{
    // Counts files, not matches: a name with two dates adds one. Any run of eight digits passes as
    // a date, with no check of month or day.
    static const QRegularExpression date(QStringLiteral(R"(\d{4}-\d{2}-\d{2}|\d{8})"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression version(QString::fromUtf8(R"(v\d+\.\d+|版本\d+|_v\d+)"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    NamingPatterns patterns;
    QStringList prefixes;
    QStringList suffixes;
    for (const QString& path : file_list) {
        const QString name = FileNameParts::of(path).stem;
        if (date.match(name).hasMatch())
            ++patterns.has_dates;
        if (version.match(name).hasMatch())
            ++patterns.has_versions;
        const QStringList parts = name.split(nameSeparators());
        // A name without a separator has no prefix or suffix. "report_2024-01-05" splits into four
        // parts and gives the prefix "report" and the suffix "05".
        if (parts.size() > 1) {
            prefixes << parts.front();
            suffixes << parts.back();
        }
    }
    patterns.common_prefixes = mostCommonRepeated(prefixes);
    patterns.common_suffixes = mostCommonRepeated(suffixes);
    return patterns;
}

QStringList ContextAnalyzer::_find_project_indicators(const QStringList& file_list)
{
    // Both tables are compared with lower-cased names, so new entries must be in lower case.
    static const QStringList projectFiles{QStringLiteral("package.json"), QStringLiteral("requirements.txt"),
        QStringLiteral("pom.xml"), QStringLiteral("makefile"), QStringLiteral("readme.md"), QStringLiteral("readme.txt"),
        QStringLiteral(".gitignore"), QStringLiteral("license")};
    static const QStringList projectFolders{QStringLiteral("src"), QStringLiteral("lib"), QStringLiteral("docs"),
        QStringLiteral("test"), QStringLiteral("config"), QStringLiteral("assets")};
    QStringList indicators;
    for (const QString& path : file_list) {
        const QString name = FileNameParts::of(path).name.toLower();
        if (projectFiles.contains(name))
            indicators << QString::fromUtf8("项目文件: ") + name;
    }
    // First components are collected without repeats, so a hundred paths below "src" give one
    // folder entry, whereas matching files give one entry per path. An absolute path yields "/",
    // which is not in the folder table.
    QStringList seen;
    for (const QString& path : file_list)
        if (const auto first = firstComponent(path); first && !seen.contains(*first))
            seen << *first;
    for (const QString& folder : seen)
        if (projectFolders.contains(folder.toLower()))
            indicators << QString::fromUtf8("项目目录: ") + folder;
    return indicators;
}

QStringList ContextAnalyzer::_find_related_files(const QStringList& file_list, const QString& current_file)
{
    QStringList related;
    if (current_file.isEmpty())
        return related;
    const QString currentName = FileNameParts::of(current_file).stem.toLower();
    for (const QString& path : file_list) {
        if (path == current_file)
            continue;
        // The score must be above 0.6. "a_b_c" and "a_b_c_d" share 3 of 4 parts (0.75) and are
        // related; "report_2024_q1" and "report_2024_q2" share 2 of 4 (0.5) and are not. Equal
        // stems with different extensions score 1.
        if (_calculate_name_similarity(currentName, FileNameParts::of(path).stem.toLower()) > 0.6)
            related << path;
        if (related.size() == 5)
            break;
    }
    return related;
}

double ContextAnalyzer::_calculate_name_similarity(const QString& name1, const QString& name2)
{
    const QStringList parts1 = name1.split(nameSeparators());
    const QStringList parts2 = name2.split(nameSeparators());
    const QSet<QString> words1(parts1.begin(), parts1.end());
    const QSet<QString> words2(parts2.begin(), parts2.end());
    if (words1.isEmpty() || words2.isEmpty())
        return 0.0;
    // intersect and unite change the set they are called on, so each works on a copy of words1.
    const double shared = double(QSet<QString>(words1).intersect(words2).size());
    const double all = double(QSet<QString>(words1).unite(words2).size());
    return shared / all;
}

QString ContextAnalyzer::_infer_directory_purpose(const InsertionOrderedMap<int>& file_types, int total_files)
{
    // Sums the counts of several extensions and returns a double, so that the shares below are not
    // integer divisions. An extension missing from the map adds nothing.
    auto countOf = [&](std::initializer_list<const char*> extensions) {
        int count = 0;
        for (const char* extension : extensions)
            if (const int* found = file_types.find(QString::fromLatin1(extension)))
                count += *found;
        return double(count);
    };
    const double total = double(total_files);
    if (total <= 0)
        return QString::fromUtf8("混合目录");
    // The limits are strict: 7 images among 10 files are not enough, 8 are. The three extension
    // groups do not overlap and two shares above these limits would exceed the whole, so at most
    // one test can succeed.
    if (countOf({".bmp", ".gif", ".jpg", ".png", ".jpeg", ".tiff", ".webp"}) / total > 0.7)
        return QString::fromUtf8("图片目录");
    if (countOf({".md", ".doc", ".pdf", ".txt", ".docx"}) / total > 0.7)
        return QString::fromUtf8("文档目录");
    if (countOf({".c", ".h", ".js", ".py", ".cpp", ".css", ".html", ".java"}) / total > 0.5)
        return QString::fromUtf8("代码目录");
    return QString::fromUtf8("混合目录");
}

} // namespace zev::older
