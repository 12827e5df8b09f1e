#pragma once

#include <QString>

namespace zev {

// Characters that never stand in a folder or file name made from a model's answer or a plan: the control
// characters (a NUL cuts a path short, a line break splits a listing) and the format characters that
// reorder the text around them when it is shown (U+202A-U+202E embeddings and overrides, U+2066-U+2069
// isolates, U+200E and U+200F marks), with which a name "photo\u202Egpj.exe" shows as "photoexe.jpg".
bool isNameBreakingCharacter(QChar c);

// The text without those characters; everything else stays as it is.
QString withoutNameBreakingCharacters(const QString& text);

} // namespace zev
