#pragma once

#include "models/chat_model.h"
#include "older/document_classifier.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>

// Classification by a free-text rule of the user, in which the rule alone decides the category: the rule is
// restated once per rule and language by the model (with the dimension it classifies by and whether file
// contents matter), then every file is classified with a strict prompt that carries only the restated rule
// and only the facts of the file that the dimension needs. An unusable answer falls back to a fixed result.
namespace zev::older {

// A rule as the model restated it. `classification_dimension` is one of "type", "time", "address",
// "content", "size", "organization", "author", "project", "custom", or whatever else the model said; it is
// compared exactly, letter case included.
struct RefinedClassificationRule {
    QString refined_prompt;
    QString classification_dimension = QStringLiteral("content");
    bool needs_content = true;
    bool operator==(const RefinedClassificationRule&) const = default;
};

// How a `needs_content` value of a model answer reads: false only for JSON false, null, 0 or an empty text.
bool needsContentValue(const nlohmann::ordered_json& value);

// The refinements of this process, keyed by the rule, "_" and the language. Entries are never removed, so a
// rule is refined once per language per process, a failed refinement included. Thread-safe: one lock guards
// the map; the model call runs outside it, so two threads refining the same rule at once both call the model
// and the later store wins.
class RefinedPromptCache final {
public:
    static QString keyOf(const QString& rule, const QString& language);
    std::optional<RefinedClassificationRule> find(const QString& key) const;
    void store(const QString& key, const RefinedClassificationRule& rule);
    int size() const;

private:
    mutable std::mutex m_mutex;
    std::map<QString, RefinedClassificationRule> m_entries; // guarded by m_mutex
};

// The process-wide refinement cache.
RefinedPromptCache& _refined_prompt_cache();

// Restates the rule through one model call (or takes the cached record). An answer without a usable JSON
// object, or any failure, gives the rule itself with a guessed dimension and `needs_content` true; that
// record is cached too. Never throws.
RefinedClassificationRule refine_user_prompt(const QString& user_prompt, const ChatModelPtr& llm,
    const QString& language = QStringLiteral("Chinese"));

// The dimension a rule names by its keywords ("type", "time", "address", "size", "organization"), else
// "content".
QString _guess_dimension(const QString& user_prompt);

// The first date in the text ("2024-03-05", "2024年3月5日", "2024_03", "20240305", ...), or nothing.
std::optional<QString> _extract_date_from_text(const QString& text);
// Every date of the text, distinct, in order of first appearance (full dates first, then year and month).
QStringList _extract_dates_from_content(const QString& text);
// At most 10 distinct addresses (place names ending in 省, 市, 路, ... and the big cities), in order.
QStringList _extract_addresses_from_content(const QString& text);
// At most 10 distinct organisation names (ending in 公司, 大学, 局, ...), in order.
QStringList _extract_organizations_from_content(const QString& text);

// The classifier of one file under a refined rule. Holds no state, so any number of threads use it at once,
// each with the chat model it passes.
class CustomPromptClassifier final {
public:
    // Always gives a classification: the model's, else the deterministic fallback. Never throws.
    FileClassification classify_with_custom_prompt(const QString& file_path, const QString& content, const ChatModelPtr& llm,
        const RefinedClassificationRule& refined_info, const QStringList& existing_categories = {},
        const QString& language = QStringLiteral("Chinese")) const;

    // The facts of the file the dimension needs: name and extension always; dates for a time rule or when the
    // content is not needed; the size for a size rule; the first 2000 characters of the content (with the
    // dates, addresses or organisations found in them) only when the content is needed.
    QString _build_context_by_dimension(const QString& file_path, const QString& content, const QString& dimension,
        bool needs_content) const;
    QString _build_system_prompt(const QString& refined_prompt, const QString& dimension,
        const QStringList& existing_categories, const QString& language) const;
    // One model call and a lenient read of its answer; nothing when the answer is unusable or the call fails.
    std::optional<FileClassification> _execute_classification(const QString& system_prompt, const QString& context,
        const ChatModelPtr& llm, const QString& language) const;
    // By extension for a type rule (0.95), else "待整理" / "Uncategorized" (0.5).
    FileClassification _deterministic_fallback(const QString& file_path, const QString& dimension,
        const QString& language) const;
};

// The one classifier of the process, made at the first call (also when several threads ask at once).
CustomPromptClassifier& get_custom_prompt_classifier();

// The classification entry of the rule path. A blank rule classifies as the standard single-document
// classification does (a failure there gives "待整理", "general", 0.5); otherwise the rule is refined (unless
// `refined_info` is given) and the classifier decides. `context_analysis` is accepted and not used. Never
// throws.
FileClassification classify_with_custom_prompt_priority(const QString& file_path, const QString& content,
    const ChatModelPtr& llm, const QString& custom_prompt, const std::optional<ReferenceItems>& reference_items = std::nullopt,
    const QStringList& existing_categories = {}, const std::optional<nlohmann::ordered_json>& context_analysis = std::nullopt,
    const QString& language = QStringLiteral("Chinese"),
    const std::optional<RefinedClassificationRule>& refined_info = std::nullopt);

// The document-level entry the rule-priority driver's workers call: a non-blank rule goes to the rule path with
// the given name or path ("unknown_file" without one); a blank rule to classify_document().
FileClassification classify_document_with_custom_prompt_priority(const QString& content, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt = std::nullopt, const std::optional<QString>& filename = std::nullopt,
    const std::optional<ReferenceItems>& reference_items = std::nullopt, const QString& language = QStringLiteral("Chinese"),
    const std::optional<RefinedClassificationRule>& refined_info = std::nullopt);

} // namespace zev::older
