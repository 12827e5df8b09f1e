/*
 * Scores a file name with weighted groups of regular expressions and collects the words that say
 * something about it. The constructor fills the pattern table, and analyze_filename walks it in
 * order, adding weights, setting flags and gathering matched text as keywords. Language and naming
 * style are worked out separately from the raw name, and the name's own parts are appended to the
 * keywords last. The table does not change after construction, so analyses share no mutable state.
 */
#include "older/filename_semantic_analyzer.h"

#include "common/text_cut.h"

namespace zev::older {

namespace {

// With Unicode properties on, \d also accepts digits of other scripts, and ignoring case lets
// "V1.2" match a pattern written with a small v.
constexpr auto kPatternOptions = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

FilenamePatternGroup group(const char* key, double weight, std::initializer_list<const char*> patterns)
{
    FilenamePatternGroup made;
    made.key = QString::fromLatin1(key);
    made.weight = weight;
    for (const char* pattern : patterns)
        made.patterns.emplace_back(QString::fromUtf8(pattern), kPatternOptions);
    return made;
}

// What a pattern contributes per match: its group when it has one (empty when an optional group took no
// part), else the whole match.
QStringList allMatches(const QRegularExpression& pattern, const QString& text)
{
    QStringList found;
    // Capture 0 is the whole match. For the version pattern with an optional third part, "v1.2.3"
    // therefore contributes ".3", not the full version.
    const int wanted = pattern.captureCount() > 0 ? 1 : 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found << it.next().captured(wanted);
    return found;
}

bool isAllDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Whole code points are tested, so a digit stored as a surrogate pair is still recognised.
    for (const uint codePoint : text.toUcs4())
        if (!QChar::isDigit(codePoint))
            return false;
    return true;
}

} // namespace

FilenameSemanticAnalyzer::FilenameSemanticAnalyzer()
{
    m_patterns.push_back(group("date_patterns", 0.2,
        {R"(\d{4}-\d{2}-\d{2})", R"(\d{4}\d{2}\d{2})", R"(\d{2}-\d{2}-\d{4})", R"(\d{4}年\d{1,2}月\d{1,2}日)"}));
    m_patterns.push_back(group("version_patterns", 0.15,
        {R"(v\d+\.\d+(\.\d+)?)", R"(版本\d+)", R"(_v\d+)", "(final|draft|review|修改|最终|草稿)", R"((\d+\.\d+))"}));
    m_patterns.push_back(group("project_patterns", 0.25,
        {"(项目|project|proj)", "(方案|plan|proposal|scheme)", "(报告|report|rpt)", "(合同|contract|agreement)",
         "(会议|meeting|会纪要)", "(培训|training|train)", "(需求|requirement|req)", "(设计|design|des)"}));
    m_patterns.push_back(group("document_type_patterns", 0.3,
        {"(简历|resume|cv)", "(发票|invoice|bill)", "(收据|receipt)", "(证书|certificate|cert)", "(手册|manual|guide)",
         "(教程|tutorial|tut)", "(说明|instruction|readme)"}));
    m_patterns.push_back(group("status_patterns", 0.1,
        {"(待办|todo|pending)", "(完成|done|finished|completed)", "(进行中|ongoing|inprogress)", "(已取消|cancelled|canceled)",
         "(暂停|paused|suspended)"}));
}

FilenameAnalysis FilenameSemanticAnalyzer::analyze_filename(const QString& filename) const
{
    FilenameAnalysis analysis;
    analysis.language = _detect_language(filename);
    analysis.naming_style = _detect_naming_style(filename);

    for (const FilenamePatternGroup& patternGroup : m_patterns) {
        for (const QRegularExpression& pattern : patternGroup.patterns) {
            const QStringList matches = allMatches(pattern, filename);
            if (matches.isEmpty())
                continue;
            // The weight counts per pattern, not per match: "report_v1.2.docx" hits three version
            // patterns (3 × 0.15) and one project pattern (0.25), giving 0.70.
            analysis.semantic_score += patternGroup.weight;
            analysis.keywords += matches;
            // Document type and status are overwritten by each later pattern that matches, so
            // table order decides, not position in the name: "invoice_manual.pdf" ends with
            // "manual".
            if (patternGroup.key == QLatin1String("date_patterns"))
                analysis.has_date = true;
            else if (patternGroup.key == QLatin1String("version_patterns"))
                analysis.has_version = true;
            else if (patternGroup.key == QLatin1String("project_patterns"))
                analysis.has_project_indicator = true;
            else if (patternGroup.key == QLatin1String("document_type_patterns"))
                analysis.document_type = matches.front();
            else if (patternGroup.key == QLatin1String("status_patterns"))
                analysis.status_indicator = matches.front();
        }
    }
    // Nothing removes duplicates: a word found by a pattern and again as a name part is listed
    // twice.
    analysis.keywords += _extract_keywords(filename);
    return analysis;
}

QString FilenameSemanticAnalyzer::_detect_language(const QString& filename)
{
    qsizetype ideographs = 0;
    for (const QChar c : filename)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            ++ideographs;
    // The extension counts towards the length: "报告.pdf" has 2 ideographs against 6 × 0.3 = 1.8 and
    // is Chinese, while "报告.docx" has 2 against 2.1 and is English. An empty name is English.
    return double(ideographs) > double(codePointCount(filename)) * 0.3 ? QStringLiteral("chinese") : QStringLiteral("english");
}

QString FilenameSemanticAnalyzer::_detect_naming_style(const QString& filename)
{
    // The order of the tests matters: a name with both separators, such as "my_file-v2", is
    // snake_case.
    if (filename.contains(QLatin1Char('_')))
        return QStringLiteral("snake_case");
    if (filename.contains(QLatin1Char('-')))
        return QStringLiteral("kebab-case");
    const QList<uint> codePoints = filename.toUcs4();
    // Starting at 1 ignores a leading capital, so "Report.pdf" is lowercase, but a capital
    // anywhere later, even in the extension, gives camelCase.
    for (qsizetype i = 1; i < codePoints.size(); ++i)
        if (QChar::isUpper(codePoints[i]))
            return QStringLiteral("camelCase");
    return QStringLiteral("lowercase");
}

QStringList FilenameSemanticAnalyzer::_extract_keywords(const QString& filename)
{
    static const QRegularExpression separators(QStringLiteral(R"([-_\s\.])"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList keywords;
    // "Q3_report_2024.pdf" yields "report" and "pdf": "Q3" is too short and "2024" is all digits.
    // Empty parts between adjacent separators fail the length test.
    for (const QString& part : filename.split(separators))
        if (codePointCount(part) > 2 && !isAllDigits(part))
            keywords << part.toLower();
    return keywords;
}

} // namespace zev::older
