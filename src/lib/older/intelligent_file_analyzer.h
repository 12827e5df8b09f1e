#pragma once

#include "engine/file_metadata.h"
#include "older/content_topic_extractor.h"
#include "older/context_analyzer.h"
#include "older/document_classifier.h"
#include "older/filename_semantic_analyzer.h"
#include "older/user_preference_learner.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zev::older {

// Everything learned about one file without a model, in the record's order. A failed analysis holds only
// `file_path`, `error` and `analysis_timestamp`.
struct FileAnalysis {
    QString file_path;
    std::optional<FileMetadata> metadata; // nothing when reading it failed
    std::optional<FilenameAnalysis> filename_analysis;
    ContentTopics content_topics;
    QString document_type; // empty: none
    std::optional<DirectoryContext> context_analysis; // nothing without context files
    std::optional<PreferencePrediction> preference_prediction;
    QString analysis_timestamp;
    double confidence_score = 0.0;
    std::optional<QString> error; // set only in a failed analysis
};

// Gathers a file's metadata, the meaning of its name, the topics of its content, its folder's context and
// the user's earlier choices into one record, and builds a classification prompt from it. Owns one of each
// part for its whole life; only the preference learner has state. One thread.
class IntelligentFileAnalyzer final {
public:
    // Reads user_preferences.json of the configuration folder; throws an Error when that folder cannot be
    // created.
    IntelligentFileAnalyzer();

    const FilenameSemanticAnalyzer& filename_analyzer() const { return m_filenameAnalyzer; }
    const ContentTopicExtractor& content_extractor() const { return m_contentExtractor; }
    const ContextAnalyzer& context_analyzer() const { return m_contextAnalyzer; }
    UserPreferenceLearner& preference_learner() { return m_preferenceLearner; }

    // Never throws: a failure gives the failure record.
    FileAnalysis comprehensive_analysis(const QString& file_path, const QString& content = {},
        const QStringList& context_files = {});
    static double _calculate_overall_confidence(const FileAnalysis& analysis);
    // Chinese texts only for exactly "Chinese".
    static QString generate_enhanced_classification_prompt(const FileAnalysis& analysis, const QString& custom_prompt = {},
        const QString& language = QStringLiteral("Chinese"));
    // Records the result under the file's name without extension. Never throws.
    void learn_from_result(const FileAnalysis& analysis, const FileClassification& classification);
    std::optional<PreferencesSummary> get_user_preferences_summary() const;

private:
    FilenameSemanticAnalyzer m_filenameAnalyzer;
    ContentTopicExtractor m_contentExtractor;
    ContextAnalyzer m_contextAnalyzer;
    UserPreferenceLearner m_preferenceLearner;
};

} // namespace zev::older
