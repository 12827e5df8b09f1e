#pragma once

#include <QString>

// The fixed texts of the rule-priority classifier, Chinese and English.
namespace zev::older::custom_prompt_texts {

// The system messages of the rule refinement.
extern const QString ZH_REFINE_SYSTEM;
extern const QString EN_REFINE_SYSTEM;

} // namespace zev::older::custom_prompt_texts
