#pragma once

#include <QByteArray>
#include <QString>

namespace zev::test {

// The bytes of `text` in a named encoding ("GBK", "UTF-16LE", "Big5", "windows-1252", ...), through ICU.
QByteArray encodeText(const QString& text, const char* encoding);

} // namespace zev::test
