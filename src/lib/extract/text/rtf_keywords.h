#pragma once

#include <cstdint>
#include <string_view>

namespace zev::rtf {

// What the RTF reader does with a control word. Every control word of a document is looked up once, so a
// file of millions of them costs a hash each, not a comparison with every name the reader knows.
enum class Keyword : std::uint8_t {
    Other,       // any control word the reader has no use for
    Binary,      // \binN: N raw bytes follow
    Unicode,     // \uN
    UnicodeSkip, // \ucN
    UnicodeDual, // \ud, the Unicode part of an \upr group
    UnicodePair, // \upr
    Font,        // \fN
    FontCharset, // \fcharsetN
    FontCodePage, // \cpgN
    FontTable,   // \fonttbl
    DefaultFont, // \deffN
    Plain,       // \plain
    Hidden,      // \v
    LineEnd,     // \par, \sect, \page, \line, \column, \cell, \nestcell
    RowEnd,      // \row, \nestrow
    Character,   // a character written as a word: \emdash, \bullet, \tab, ...
    AnsiCodePage, // \ansicpgN
    Ansi,        // \ansi, \mac, \pc and \pca: the document's character set
    Mac,
    Pc,
    Pca,
    SkippedDestination, // a destination whose content is never the body's text
};

struct KeywordInfo {
    Keyword keyword = Keyword::Other;
    char16_t character = 0; // of Keyword::Character
};

KeywordInfo keywordOf(std::string_view word);

} // namespace zev::rtf
