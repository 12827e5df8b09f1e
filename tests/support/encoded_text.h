#pragma once

#include <QByteArray>
#include <QString>

namespace zev::test {

// The bytes of `text` in a named encoding ("GBK", "UTF-16LE", "Big5", "windows-1252", ...), through ICU, or
// through iconv for an encoding ICU has no table for ("JOHAB").
QByteArray encodeText(const QString& text, const char* encoding);

// The same through the C library's iconv, the reference for encodings whose converters differ between
// libraries (ISO-2022-JP): the bytes of `text`, and the text of `bytes`. Empty when iconv cannot convert.
QByteArray iconvEncode(const QString& text, const char* encoding);
QString iconvDecode(const QByteArray& bytes, const char* encoding);

// The text of `bytes` as a text file's reader gives it (zev::readDecodedText): in the encoding they are
// detected to be in.
QString readAsTextFile(const QByteArray& bytes);

} // namespace zev::test
