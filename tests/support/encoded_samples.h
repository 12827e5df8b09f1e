#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace zev::test {

// A text of a language in an encoding, as a reader of the field finds it: the bytes iconv writes for it (what
// a code page lacks transliterated: the quotes and dashes of KOI8-R or ISO-8859-1 become ASCII), and the text
// iconv reads back from those bytes, which a reader must give.
struct EncodedSample {
    QString encoding; // iconv's name ("WINDOWS-1251", "KOI8-R", "IBM866", "TIS-620", "GBK", "UTF-8", ...), with
                      // "+BOM" where a byte-order mark starts the bytes
    QString language;
    QString size;     // "line" (a sentence), "paragraph" (about 500 characters), "page" (about 2,500)
    QByteArray bytes;
    QString iconvText;
    bool singleByte;  // in a code page of one byte a character
};

// A report to the staff in Russian, Bulgarian, Greek, Thai, Hebrew, Arabic, Czech, Polish, Hungarian, French,
// German, Spanish, Turkish, Lithuanian, Latvian, Chinese, Japanese and Korean, each in three sizes: in every
// code page of its script in common use (Windows', ISO's, DOS's, KOI8-R, TIS-620; GB18030, GBK, Big5,
// Shift_JIS, EUC-JP, EUC-KR and the ISO-2022 forms), in UTF-8, and in UTF-16 of both byte orders with and
// without a byte-order mark.
std::vector<EncodedSample> encodedSamples();

} // namespace zev::test
