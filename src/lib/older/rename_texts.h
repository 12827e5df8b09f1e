/*
 * Declares the prompt constants that rename_texts.cpp defines. A const at namespace scope is
 * private to its file unless declared extern first, so each text needs its line here, and the .cpp
 * must include this header.
 */
#pragma once

#include <QString>

// The fixed texts of the older renamer, English and Chinese.
namespace zev::older::rename_texts {

extern const QString EN_IMAGE_SYSTEM;
extern const QString EN_DOCUMENT_SYSTEM;
extern const QString ZH_IMAGE_SYSTEM;
extern const QString ZH_DOCUMENT_SYSTEM;
extern const QString EN_IMAGE_USER;
extern const QString EN_DOCUMENT_USER;
extern const QString ZH_IMAGE_USER;
extern const QString ZH_DOCUMENT_USER;
extern const QString EN_RULE_SYSTEM;
extern const QString ZH_RULE_SYSTEM;
extern const QString EN_DATE_NOTE;
extern const QString ZH_DATE_NOTE;
extern const QString EN_RULE_USER;
extern const QString ZH_RULE_USER;
extern const QString EN_FORCE_SYSTEM;
extern const QString ZH_FORCE_SYSTEM;

} // namespace zev::older::rename_texts
