#include "extract/text/html_character_references.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zev::html {

namespace {

struct NamedReference {
    const char* name; // without the "&"; with its ";" where the standard's name has one
    char32_t first;
    char32_t second;
};

constexpr NamedReference kNamedReferences[] = {
#include "extract/text/html_named_references.inc"
};

// What the windows-1252 bytes 0x80-0x9F stand for, which numeric references of these values mean; 0 where
// the byte is undefined there and the value is kept.
constexpr char16_t kWindows1252Controls[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

bool isAsciiAlphanumeric(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The page's text, in UTF-16 or UTF-8 code units: references are ASCII, so either gives the same result.
template <typename Unit>
struct Units {
    const Unit* data;
    qsizetype length;
    qsizetype size() const { return length; }
    char16_t operator[](qsizetype i) const { return char16_t(data[i]); }
};

template <typename Unit>
DecodedReference numericReference(Units<Unit> text, qsizetype at)
{
    qsizetype i = at + 2; // past "&#"
    const bool hex = i < text.size() && (text[i] == u'x' || text[i] == u'X');
    if (hex)
        ++i;
    const qsizetype digitsStart = i;
    char32_t value = 0;
    bool tooLarge = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        const int digit = hex ? hexValue(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
        if (digit < 0)
            break;
        if (!tooLarge) {
            value = value * (hex ? 16 : 10) + char32_t(digit);
            tooLarge = value > 0x10FFFF; // stops the sum before it can wrap
        }
    }
    if (i == digitsStart)
        return {}; // "&#" or "&#x" with no digits is text
    if (i < text.size() && text[i] == u';')
        ++i;
    DecodedReference decoded { i - at, value, 0 };
    if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        decoded.first = 0xFFFD;
    else if (value >= 0x80 && value <= 0x9F && kWindows1252Controls[value - 0x80])
        decoded.first = kWindows1252Controls[value - 0x80];
    return decoded;
}

// The longest name the text at `at` (past the "&") starts with: the table is sorted by name, so the names
// that share the first k characters with the text form one range, narrowed a character at a time.
template <typename Unit>
DecodedReference namedReference(Units<Unit> text, qsizetype at)
{
    const NamedReference* low = std::begin(kNamedReferences);
    const NamedReference* high = std::end(kNamedReferences);
    const NamedReference* longest = nullptr;
    qsizetype longestLength = 0;
    for (qsizetype k = 0; at + 1 + k < text.size() && low < high; ++k) {
        const char16_t c = text[at + 1 + k];
        if (c >= 0x80)
            break;
        const char ascii = char(c);
        // Within the range every name has at least k characters equal to the text's; those with the same
        // character at k follow each other.
        low = std::lower_bound(low, high, ascii, [k](const NamedReference& entry, char wanted) {
            return static_cast<unsigned char>(entry.name[k]) < static_cast<unsigned char>(wanted);
        });
        high = std::upper_bound(low, high, ascii, [k](char wanted, const NamedReference& entry) {
            return static_cast<unsigned char>(wanted) < static_cast<unsigned char>(entry.name[k]);
        });
        if (low < high && low->name[k + 1] == '\0') { // the shortest name of the range comes first
            longest = low;
            longestLength = k + 1;
        }
        if (ascii == ';')
            break;
    }
    if (!longest)
        return {};
    return { 1 + longestLength, longest->first, longest->second };
}

template <typename Unit>
DecodedReference decodeReference(Units<Unit> text, qsizetype at)
{
    if (at + 1 >= text.size())
        return {};
    const char16_t next = text[at + 1];
    if (next == u'#')
        return numericReference(text, at);
    if (isAsciiAlphanumeric(next))
        return namedReference(text, at);
    return {};
}

} // namespace

DecodedReference decodeCharacterReference(QStringView text, qsizetype at)
{
    return decodeReference(Units<char16_t> { reinterpret_cast<const char16_t*>(text.utf16()), text.size() }, at);
}

DecodedReference decodeCharacterReference(std::u8string_view text, qsizetype at)
{
    return decodeReference(Units<char8_t> { text.data(), qsizetype(text.size()) }, at);
}

} // namespace zev::html
