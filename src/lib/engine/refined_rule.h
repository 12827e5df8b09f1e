#pragma once

#include <QString>

#include <optional>

namespace zev {

// A user's classification rule as the model restated it. Made once per organise job by the
// orchestrator's rule refinement; read by the classifier and the prompt engine. Each field may be
// absent (the model's answer left it out); the accessors give the documented defaults.
struct RefinedRule {
    std::optional<QString> refined_prompt;           // the rule restated
    std::optional<QString> classification_dimension; // "type", "time", "content", ... or what the model said
    std::optional<bool> needs_content;               // the file's content is to be read

    // The rule text to send: the restated rule, or the user's own rule when none came back.
    QString ruleText(const QString& userRule) const
    {
        return refined_prompt && !refined_prompt->isEmpty() ? *refined_prompt : userRule;
    }
    QString dimension() const
    {
        return classification_dimension && !classification_dimension->isEmpty() ? *classification_dimension
                                                                                 : QStringLiteral("content");
    }
    bool needsContent() const { return needs_content.value_or(true); }

    bool operator==(const RefinedRule&) const = default;
};

} // namespace zev
