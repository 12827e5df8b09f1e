#pragma once

#include <QByteArray>
#include <QString>

namespace zev {

// Whether bytes are plain text: read in the encoding detected for them (detectTextEncoding), at most one
// character in 50 is one no text holds (implausibleCharacters: a control character, a byte that did not
// decode, a private-use or unassigned character, ...). The bytes of a binary file give one for about every
// ten characters in whatever encoding they are read. `whole`: the bytes are all of the file, so a character
// cut off at their end is a fault of the text, not of the sample. Empty bytes are no text. Never throws.
bool holdsPlainText(const QByteArray& bytes, bool whole);

// The same for the first bytes of the file at `path` (kEncodingSampleBytes of them); false when it cannot be read.
bool fileHoldsPlainText(const QString& path);

} // namespace zev
