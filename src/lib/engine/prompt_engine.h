#pragma once

#include "engine/refined_rule.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zev {

// The fixed texts the prompts are built from. Their output-format lines are the contract the answer
// parsers of the classifier, the renamer and the rule refinement read against.
namespace prompt_texts {
extern const QString CN_STANDARD_CATEGORIES;
extern const QString CN_CATEGORY_TABLE;
extern const QString CN_MERGE_RULES;
extern const QString CN_CLASSIFY_BASE;
extern const QString EN_CLASSIFY_BASE;
extern const QString CN_JSON_FORMAT; // begins with a line break: appended directly to a system prompt
extern const QString EN_JSON_FORMAT;
extern const QString CN_RENAME_DOC;
extern const QString CN_RENAME_IMAGE;
extern const QString EN_RENAME_DOC;
extern const QString EN_RENAME_IMAGE;
} // namespace prompt_texts

// One system message and one user message.
struct PromptPair {
    QString system;
    QString user;
    bool operator==(const PromptPair&) const = default;
};

// The organise page's flags that say what a match against existing categories may look at.
struct ReferenceItems {
    bool content = true;
    bool filename = false;
};

// Values for the metadata block of the rename prompts. The renamer leaves it unfed: it adds dates,
// type and size to a user's naming rule itself, and the default prompts forbid dates in names.
struct RenamePromptMetadata {
    QString created_date;
    QString modified_date;
    QString file_size;
};

// Builds every prompt the engine sends to a model. Pure functions of their arguments: no state, no
// model call, safe from any thread. The English variant is chosen only when language is exactly
// "English"; every other value gives the Chinese variant.
class PromptEngine final {
public:
    PromptEngine() = delete;

    static PromptPair classify(const QString& language, const QString& content, const QString& filename,
        const QString& file_type = {}, const std::optional<QString>& custom_prompt = std::nullopt,
        const std::optional<RefinedRule>& refined_info = std::nullopt,
        const std::optional<QStringList>& existing_categories = std::nullopt);

    // filename is the stem (without extension).
    static PromptPair rename(const QString& language, const QString& content, const QString& filename,
        const QString& file_extension = {}, const std::optional<QString>& custom_prompt = std::nullopt,
        const std::optional<RenamePromptMetadata>& metadata = std::nullopt, bool is_image = false);

    static PromptPair classify_folder(const QString& language, const QString& folder_name,
        const QString& folder_summary = {}, const std::optional<QString>& custom_prompt = std::nullopt);

    static PromptPair match_existing(const QString& language, const QString& content,
        const QStringList& existing_categories, const std::optional<QString>& custom_prompt = std::nullopt,
        const std::optional<QString>& filename = std::nullopt,
        const std::optional<ReferenceItems>& reference_items = std::nullopt);

    static PromptPair refine_user_prompt(const QString& custom_prompt, const QString& language = QStringLiteral("Chinese"));

    static PromptPair aggregate_categories(const QStringList& categories,
        const QString& language = QStringLiteral("Chinese"), int max_count = 8);

    // The two answers of match_existing that mean "no category fits".
    static bool isNoMatchAnswer(const QString& answer);
};

} // namespace zev
