#pragma once

#include <QStringView>

#include <string_view>

namespace zev::html {

// One character reference decoded as the HTML standard's tokenizer decodes it in text.
struct DecodedReference {
    qsizetype length = 0; // the UTF-16 units the reference takes, from its "&"; 0 where none starts there
    char32_t first = 0;
    char32_t second = 0;  // a few named references stand for two code points; 0 for the others
};

// The character reference at `at` of `text`, which holds "&" there: a numeric one ("&#38;", "&#x26", the ";"
// may be missing), with 0, surrogates and values past U+10FFFF read as U+FFFD and 0x80-0x9F as windows-1252
// reads those bytes; or the longest of the standard's named references the text starts with, the legacy
// names that need no ";" among them ("&notit;" is "¬it;"). length 0 where the "&" starts none ("&&",
// "&#;", "&madeup;"): it is text as written.
DecodedReference decodeCharacterReference(QStringView text, qsizetype at);
// The same in a page's UTF-8 bytes; `length` counts bytes.
DecodedReference decodeCharacterReference(std::u8string_view text, qsizetype at);

} // namespace zev::html
