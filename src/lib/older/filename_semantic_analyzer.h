#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

namespace zev::older {

// What a file name says about itself, in the record's order.
struct FilenameAnalysis {
    bool has_date = false;
    bool has_version = false;
    bool has_project_indicator = false;
    QString document_type;    // empty: none found
    QString status_indicator; // empty: none found
    QStringList keywords;
    double semantic_score = 0.0; // from 0 upwards, not capped
    QString language;            // "chinese" or "english"
    QString naming_style;        // "snake_case", "kebab-case", "camelCase" or "lowercase"
    bool operator==(const FilenameAnalysis&) const = default;
};

// One group of name patterns: every pattern of the group that matches adds the weight once.
struct FilenamePatternGroup {
    QString key; // "date_patterns", "version_patterns", "project_patterns", "document_type_patterns", "status_patterns"
    double weight = 0.0;
    std::vector<QRegularExpression> patterns; // case-insensitive, Unicode digits and letters
};

// Reads dates, versions, project and document words and status words out of a file name by patterns
// alone. Stateless after construction; const operations may run on any thread.
class FilenameSemanticAnalyzer final {
public:
    FilenameSemanticAnalyzer();

    const std::vector<FilenamePatternGroup>& patterns() const { return m_patterns; }

    // `filename` is the base name with its extension.
    FilenameAnalysis analyze_filename(const QString& filename) const;

    static QString _detect_language(const QString& filename);
    static QString _detect_naming_style(const QString& filename);
    // The parts between "-", "_", white space and "." longer than two characters and not all digits, lower-cased.
    static QStringList _extract_keywords(const QString& filename);

private:
    std::vector<FilenamePatternGroup> m_patterns;
};

} // namespace zev::older
