/*
 * Gives access to the prompt texts by name, each EN_ constant having a ZH_ partner with the same
 * ending, so that a language choice swaps one constant for the other.
 */
#pragma once

#include <QString>

// The fixed texts of the older single-document classifier and matcher, English and Chinese.
namespace zev::older::classifier_texts {

// Without extern, a namespace-scope const would be private to its source file. Static initialisers
// elsewhere must not read these, as initialisation order between source files is not fixed.
extern const QString EN_BASE;
extern const QString ZH_BASE;
extern const QString EN_FILENAME_NOTE;
extern const QString ZH_FILENAME_NOTE;
extern const QString EN_BOTH_NOTE;
extern const QString ZH_BOTH_NOTE;
extern const QString EN_FORMAT;
extern const QString ZH_FORMAT;
extern const QString EN_RULE_HEAD;
extern const QString ZH_RULE_HEAD;
extern const QString EN_RULE_REQUIREMENTS;
extern const QString ZH_RULE_REQUIREMENTS;
extern const QString EN_SHORT_RULE_JSON;
extern const QString ZH_SHORT_RULE_JSON;
extern const QString EN_SHORT;
extern const QString ZH_SHORT;
extern const QString EN_SIMPLE_SYSTEM;
extern const QString ZH_SIMPLE_SYSTEM;
extern const QString EN_MATCH_SYSTEM;
extern const QString ZH_MATCH_SYSTEM;
extern const QString EN_MATCH_FILENAME_NOTE;
extern const QString ZH_MATCH_FILENAME_NOTE;
extern const QString EN_MATCH_BOTH_NOTE;
extern const QString ZH_MATCH_BOTH_NOTE;

} // namespace zev::older::classifier_texts
