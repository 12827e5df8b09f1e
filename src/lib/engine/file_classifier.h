#pragma once

#include "engine/prompt_engine.h"
#include "engine/refined_rule.h"
#include "engine/result_records.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zev {

class AIClientFactory;
class ContentExtractor;
class ModelCallLedger;

// The settings of one classifier, fields in their documented order.
struct ClassifyConfig {
    QString language = QStringLiteral("Chinese"); // "English" selects English; any other value Chinese
    std::optional<QString> custom_prompt;         // the user's rule; absent when blank
    std::optional<RefinedRule> refined_info;      // the restated rule
    std::optional<ReferenceItems> reference_items; // what a match against existing categories looks at
    bool match_existing = false;                   // try the existing categories first
    std::optional<QStringList> existing_categories; // folders already in the output folder
    double confidence_threshold = 0.8;             // declared setting; no step consults it
    bool speed_mode = false;                       // read less content
    std::shared_ptr<ModelCallLedger> call_ledger;  // when set, counts the job's model calls and fallbacks
    // A file's extraction limit in seconds; unset, or nothing for the file: the limit of its type. Tests
    // shorten it.
    std::function<std::optional<double>(const QString& file_path)> extraction_time_limit;
};

// Decides category, subcategory and confidence of one file, or of one folder by its name. Keeps no
// mutable state: one instance is shared by every worker thread of a job, and workers that a time limit
// abandoned may still run on it, so it keeps shared ownership of the factory and the extractor.
// No operation ever throws: every path ends in a result, with a fallback named from the extension.
// Once the job that owns the factory is asked to stop, no step that may reach a model starts (nor a retry
// of a call): the result is then a failure "已取消" without a category.
class FileClassifier final {
public:
    FileClassifier(std::shared_ptr<AIClientFactory> client_factory, std::shared_ptr<ContentExtractor> extractor,
        ClassifyConfig config);

    ClassifyResult classify(const QString& file_path) const;
    ClassifyResult classify_folder(const QString& folder_path, const QString& folder_name) const;

    const ClassifyConfig& config() const { return m_config; }

    // Reads a model's answer. A category or subcategory that is not text throws (the caller treats it as a
    // failed call); every other unusable answer gives a result with an error.
    static ClassifyResult parse_response(const QString& response, const QString& filename);
    // The category named from the extension (lower case, with its dot) when the model cannot help.
    static ClassifyResult extensionFallback(const QString& extension, const QString& language);
    // The fallback of a custom rule that classifies by file type.
    static ClassifyResult fileTypeFallback(const QString& extension, const QString& language);

private:
    QString readContent(const QString& file_path, const QString& filename) const;
    std::optional<ClassifyResult> matchExisting(const QString& content, const QString& filename) const;
    ClassifyResult classifyWithModel(const QString& file_path, const QString& filename, const QString& content) const;
    ClassifyResult classifyByCustomRule(const QString& file_path, const QString& filename, const QString& fileType,
        const QString& content) const;
    QString ask(const PromptPair& prompt, int timeoutSeconds) const;
    // Counts a file that fell back to a fixed category after a failed or unusable model call.
    void noteFallback() const;
    bool stopRequested() const;
    bool english() const { return m_config.language == QLatin1String("English"); }

    std::shared_ptr<AIClientFactory> m_factory;
    std::shared_ptr<ContentExtractor> m_extractor;
    ClassifyConfig m_config;
};

} // namespace zev
