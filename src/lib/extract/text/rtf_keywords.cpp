#include "extract/text/rtf_keywords.h"

#include <array>
#include <utility>

namespace zev::rtf {

namespace {

// The control words the reader knows, in a table of open addressing: a lookup is a short hash and a compare
// or two (a file of millions of control words spends most of its time here).
class KeywordTable {
public:
    KeywordTable()
    {
        const std::pair<const char*, Keyword> words[] = {
            { "bin", Keyword::Binary }, { "u", Keyword::Unicode }, { "uc", Keyword::UnicodeSkip }, { "ud", Keyword::UnicodeDual },
            { "upr", Keyword::UnicodePair }, { "f", Keyword::Font }, { "fcharset", Keyword::FontCharset },
            { "cpg", Keyword::FontCodePage }, { "fonttbl", Keyword::FontTable }, { "deff", Keyword::DefaultFont },
            { "plain", Keyword::Plain }, { "v", Keyword::Hidden }, { "row", Keyword::RowEnd }, { "nestrow", Keyword::RowEnd },
            { "ansicpg", Keyword::AnsiCodePage }, { "ansi", Keyword::Ansi }, { "mac", Keyword::Mac }, { "pc", Keyword::Pc },
            { "pca", Keyword::Pca },
        };
        for (const auto& [name, keyword] : words)
            insert(name, { keyword });
        for (const char* name : { "par", "sect", "page", "line", "column", "cell", "nestcell" })
            insert(name, { Keyword::LineEnd });
        const std::pair<const char*, char16_t> characters[] = {
            { "emdash", 0x2014 }, { "endash", 0x2013 }, { "emspace", 0x2003 }, { "enspace", 0x2002 }, { "qmspace", 0x2005 },
            { "bullet", 0x2022 }, { "lquote", 0x2018 }, { "rquote", 0x2019 }, { "ldblquote", 0x201C }, { "rdblquote", 0x201D },
            { "zwj", 0x200D }, { "zwnj", 0x200C }, { "tab", u'\t' },
        };
        for (const auto& [name, character] : characters)
            insert(name, { Keyword::Character, character });
        // Destinations whose content is never the body's text, also where they are not marked ignorable.
        for (const char* name : { "colortbl", "stylesheet", "info", "listtable", "listoverridetable", "revtbl", "rsidtbl",
                 "generator", "pict", "nonshppict", "shppict", "objdata", "objclass", "header", "headerl", "headerr", "headerf",
                 "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor", "atrfstart", "atrfend",
                 "xe", "tc", "tcn", "fldinst", "themedata", "colorschememapping", "datastore", "latentstyles", "xmlnstbl",
                 "pgdsctbl", "filetbl", "listtext", "pntext", "pn", "pntxta", "pntxtb", "bkmkstart", "bkmkend", "docvar",
                 "userprops", "shpinst", "shprslt", "do", "template", "fchars", "lchars", "keycode", "private", "mmathPr", "txe",
                 "rxe", "falt", "panose", "fname", "listname", "leveltext", "levelnumbers", "ftnsep", "ftnsepc", "ftncn",
                 "aftnsep", "aftnsepc", "aftncn", "picprop", "blipuid", "macpict", "wmetafile", "dibitmap", "wbitmap", "emfblip",
                 "pngblip", "jpegblip" })
            insert(name, { Keyword::SkippedDestination });
    }

    KeywordInfo find(std::string_view word) const
    {
        for (size_t i = hashOf(word) & kMask; !m_slots[i].name.empty(); i = (i + 1) & kMask)
            if (m_slots[i].name == word)
                return m_slots[i].info;
        return {};
    }

private:
    static constexpr size_t kSlots = 512; // a power of two, over three times the words known
    static constexpr size_t kMask = kSlots - 1;

    struct Slot {
        std::string_view name; // of a string literal
        KeywordInfo info;
    };

    static size_t hashOf(std::string_view word)
    {
        std::uint32_t hash = 2166136261u; // FNV-1a
        for (const char c : word)
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        return hash;
    }

    void insert(const char* name, KeywordInfo info)
    {
        size_t i = hashOf(name) & kMask;
        while (!m_slots[i].name.empty())
            i = (i + 1) & kMask;
        m_slots[i] = { name, info };
    }

    std::array<Slot, kSlots> m_slots {};
};

} // namespace

KeywordInfo keywordOf(std::string_view word)
{
    static const KeywordTable table;
    return table.find(word);
}

} // namespace zev::rtf
