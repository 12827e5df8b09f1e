#pragma once

#include <QString>

// The system messages of the older folder classifier, Chinese and English.
namespace zev::older::folder_texts {

extern const QString ZH_FOLDER_SYSTEM;
extern const QString EN_FOLDER_SYSTEM;

} // namespace zev::older::folder_texts
