#pragma once

#include <QString>

#include <vector>

namespace zev {

// One file of a planning batch as the model sees it. Empty fields are left out of the prompt.
struct PromptFileEntry {
    QString name;    // relative to the source root, "/" between components
    QString size;    // human-readable, such as "12KB"
    QString mtime;   // "YYYY-mm-dd HH:MM"
    QString content; // what an image shows (recognised text and a summary); empty for other files
};

// The planner's system message: the plan contract and its rules. Only the exact value "English" selects the
// English text; every other value the Chinese one (which also carries a worked example).
QString build_system_prompt(const QString& language = QStringLiteral("Chinese"));

// The user message of one planning call: the rule, the roots, the batch's files and, when not empty, the
// batch note, the summary of earlier batches and the errors of the previous answer (in front of everything).
QString build_user_prompt(const QString& user_rule, const QString& source_root, const QString& output_root,
                          const std::vector<PromptFileEntry>& file_entries, const QString& language = QStringLiteral("Chinese"),
                          const QString& retry_feedback = {}, const QString& chunk_info = {}, const QString& carry_context = {});

} // namespace zev
