#include "extract/text/html_tokenizer.h"

#include "extract/text/html_character_references.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include <QStringDecoder>

namespace zev::html {

namespace {

using namespace std::literals;

bool isAsciiAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c;
}

// The white space that ends a tag's name or an attribute (a "\r" counts: the page's line ends are "\n" to
// the standard's tokenizer).
bool isTagSpace(char16_t c)
{
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'\f' || c == u'\r';
}

bool sortedContains(const std::u16string_view* begin, const std::u16string_view* end, std::u16string_view name)
{
    return std::binary_search(begin, end, name);
}

// Start tags that end SVG or MathML content, where the elements open in it are closed and the tag is read as
// HTML ("font" only with a color, face or size attribute).
constexpr std::u16string_view kBreakoutTags[] = { u"b"sv, u"big"sv, u"blockquote"sv, u"body"sv, u"br"sv, u"center"sv,
    u"code"sv, u"dd"sv, u"div"sv, u"dl"sv, u"dt"sv, u"em"sv, u"embed"sv, u"h1"sv, u"h2"sv, u"h3"sv, u"h4"sv, u"h5"sv,
    u"h6"sv, u"head"sv, u"hr"sv, u"i"sv, u"img"sv, u"li"sv, u"listing"sv, u"menu"sv, u"meta"sv, u"nobr"sv, u"ol"sv,
    u"p"sv, u"pre"sv, u"ruby"sv, u"s"sv, u"small"sv, u"span"sv, u"strike"sv, u"strong"sv, u"sub"sv, u"sup"sv,
    u"table"sv, u"tt"sv, u"u"sv, u"ul"sv, u"var"sv };

// End tags of HTML elements that no SVG or MathML element shares a name with. Met in SVG or MathML content,
// they close an HTML element the svg or math element lies in (a "</div>" after an unclosed "<svg>"), or,
// for "</p>" and "</br>", stand for HTML elements of their own: either way that content has ended.
constexpr std::u16string_view kHtmlOnlyEndTags[] = { u"address"sv, u"article"sv, u"aside"sv, u"b"sv, u"big"sv,
    u"blockquote"sv, u"body"sv, u"br"sv, u"button"sv, u"caption"sv, u"center"sv, u"code"sv, u"dd"sv, u"details"sv,
    u"dialog"sv, u"div"sv, u"dl"sv, u"dt"sv, u"em"sv, u"fieldset"sv, u"figcaption"sv, u"figure"sv, u"footer"sv,
    u"form"sv, u"h1"sv, u"h2"sv, u"h3"sv, u"h4"sv, u"h5"sv, u"h6"sv, u"header"sv, u"html"sv, u"i"sv, u"label"sv,
    u"li"sv, u"main"sv, u"nav"sv, u"nobr"sv, u"ol"sv, u"p"sv, u"pre"sv, u"section"sv, u"small"sv, u"span"sv,
    u"strike"sv, u"strong"sv, u"sub"sv, u"sup"sv, u"table"sv, u"tbody"sv, u"td"sv, u"tfoot"sv, u"th"sv, u"thead"sv,
    u"tr"sv, u"tt"sv, u"u"sv, u"ul"sv, u"var"sv };

static_assert(std::is_sorted(std::begin(kBreakoutTags), std::end(kBreakoutTags)));
static_assert(std::is_sorted(std::begin(kHtmlOnlyEndTags), std::end(kHtmlOnlyEndTags)));

// How an HTML start tag sets the tokenizer's state for the element's content.
enum class Content {
    Data,
    RcData,    // text with character references, up to its own end tag
    RawText,   // text as written, up to its own end tag
    Script,    // script data, with its escaped states
    PlainText, // the rest of the page is text
};

Content contentOf(std::u16string_view name)
{
    if (name == u"title"sv || name == u"textarea"sv)
        return Content::RcData;
    if (name == u"style"sv || name == u"xmp"sv || name == u"iframe"sv || name == u"noembed"sv || name == u"noframes"sv)
        return Content::RawText;
    if (name == u"script"sv)
        return Content::Script;
    if (name == u"plaintext"sv)
        return Content::PlainText;
    return Content::Data;
}

// Whether an attribute's name is `lower` in ASCII letters of any case (as the tokenizer lowers a name: other
// letters are kept as they are).
template <typename Unit>
bool equalsIgnoringAsciiCase(const Unit* name, qsizetype length, std::u16string_view lower)
{
    if (length != qsizetype(lower.size()))
        return false;
    for (qsizetype k = 0; k < length; ++k)
        if (asciiLower(char16_t(name[k])) != lower[size_t(k)])
            return false;
    return true;
}

// The page in UTF-16 (char16_t) or in valid UTF-8 (char8_t). Every decision is taken on ASCII characters,
// which UTF-8 keeps as they are and never uses inside a multi-byte sequence, so both give the same tokens;
// UTF-8 text goes to the sink decoded a piece at a time.
template <typename Unit>
class Tokenizer {
public:
    Tokenizer(const Unit* text, qsizetype size, TokenSink& sink)
        : m_text(text)
        , m_size(size)
        , m_sink(sink)
    {
    }

    void run()
    {
        while (m_pos < m_size) {
            switch (m_content) {
            case Content::Data:
                data();
                break;
            case Content::RcData:
            case Content::RawText:
                rawText();
                break;
            case Content::Script:
                scriptData();
                break;
            case Content::PlainText:
                emitText(m_size, false, false);
                break;
            }
        }
    }

private:
    enum class Nul { Drop, Replace };

    char16_t at(qsizetype i) const { return i < m_size ? m_text[i] : u'\0'; }
    bool startsWith(qsizetype i, std::u16string_view what) const
    {
        return m_size - i >= qsizetype(what.size()) && std::equal(what.begin(), what.end(), m_text + i);
    }
    bool startsWithIgnoringCase(qsizetype i, std::u16string_view lower) const
    {
        if (m_size - i < qsizetype(lower.size()))
            return false;
        for (size_t k = 0; k < lower.size(); ++k)
            if (asciiLower(m_text[i + qsizetype(k)]) != lower[k])
                return false;
        return true;
    }

    void text(QStringView piece)
    {
        if (m_dropLeadingNewline) {
            m_dropLeadingNewline = false;
            if (piece.startsWith(u'\n'))
                piece = piece.mid(1);
        }
        if (!piece.isEmpty())
            m_sink.text(piece);
    }

    void text(qsizetype from, qsizetype to)
    {
        if (to <= from)
            return;
        if constexpr (std::is_same_v<Unit, char16_t>) {
            text(QStringView(m_text + from, to - from));
        } else {
            // A piece never cuts a sequence: it starts and ends at ASCII characters or at the page's ends.
            m_piece.resize(to - from);
            QChar* const end = m_utf8.appendToBuffer(m_piece.data(),
                QByteArrayView(reinterpret_cast<const char*>(m_text + from), to - from));
            text(QStringView(m_piece.data(), end - m_piece.data()));
        }
    }

    // Where `c` (ASCII) is first found from `from` on; -1 where it is not.
    qsizetype find(char16_t c, qsizetype from) const
    {
        if (from >= m_size)
            return -1;
        if constexpr (std::is_same_v<Unit, char16_t>) {
            return QStringView(m_text, m_size).indexOf(QChar(c), from);
        } else {
            const void* found = std::memchr(m_text + from, int(c), size_t(m_size - from));
            return found ? static_cast<const Unit*>(found) - m_text : -1;
        }
    }

    qsizetype find(std::u16string_view what, qsizetype from) const
    {
        for (qsizetype at = find(what.front(), from); at >= 0; at = find(what.front(), at + 1))
            if (startsWith(at, what))
                return at;
        return -1;
    }

    auto view(qsizetype limit) const
    {
        if constexpr (std::is_same_v<Unit, char16_t>)
            return QStringView(m_text, limit);
        else
            return std::u8string_view(m_text, size_t(limit));
    }

    // Emits the text from m_pos up to `limit`, or up to the first "<" (left at m_pos) when `stopAtTag`:
    // line ends made "\n", U+0000 dropped in data and made U+FFFD elsewhere, character references decoded
    // where `references`.
    void emitText(qsizetype limit, bool references, bool stopAtTag)
    {
        const Nul nul = stopAtTag ? Nul::Drop : Nul::Replace;
        qsizetype run = m_pos;
        while (m_pos < limit) {
            const char16_t c = m_text[m_pos];
            if (c > u'<') { // every character with a meaning here comes before "<"
                ++m_pos;
                continue;
            }
            if (c == u'<' && stopAtTag)
                break;
            if (c == u'&' && references) {
                const DecodedReference reference = decodeCharacterReference(view(limit), m_pos);
                if (reference.length == 0) {
                    ++m_pos;
                    continue;
                }
                text(run, m_pos);
                char16_t decoded[4];
                qsizetype length = 0;
                for (const char32_t point : { reference.first, reference.second }) {
                    if (point == 0)
                        continue;
                    if (point > 0xFFFF) {
                        decoded[length++] = char16_t(0xD7C0 + (point >> 10));
                        decoded[length++] = char16_t(0xDC00 | (point & 0x3FF));
                    } else {
                        decoded[length++] = char16_t(point);
                    }
                }
                text(QStringView(decoded, length));
                m_pos += reference.length;
                run = m_pos;
                continue;
            }
            if (c == u'\r') {
                text(run, m_pos);
                text(u"\n");
                ++m_pos;
                if (m_pos < limit && m_text[m_pos] == u'\n')
                    ++m_pos;
                run = m_pos;
                continue;
            }
            if (c == u'\0') {
                text(run, m_pos);
                if (nul == Nul::Replace)
                    text(u"\uFFFD");
                ++m_pos;
                run = m_pos;
                continue;
            }
            ++m_pos;
        }
        text(run, m_pos);
    }

    // The data state: text up to a "<", then what that "<" opens.
    void data()
    {
        emitText(m_size, true, true);
        if (m_pos >= m_size)
            return;
        const char16_t next = at(m_pos + 1);
        if (isAsciiAlpha(next)) {
            tag(m_pos + 1, false);
        } else if (next == u'/') {
            const char16_t first = at(m_pos + 2);
            if (isAsciiAlpha(first))
                tag(m_pos + 2, true);
            else if (first == u'>')
                m_pos += 3; // "</>" is nothing
            else if (m_pos + 2 >= m_size)
                textAsWritten(2); // "</" at the end of the page
            else
                bogusComment(m_pos + 2);
        } else if (next == u'!') {
            markupDeclaration(m_pos + 2);
        } else if (next == u'?') {
            bogusComment(m_pos + 1);
        } else {
            textAsWritten(1); // a "<" that opens nothing is text
        }
    }

    // The next `length` characters are text as written.
    void textAsWritten(qsizetype length)
    {
        text(m_pos, std::min(m_pos + length, m_size));
        m_pos += length;
    }

    void skipTo(qsizetype end)
    {
        m_pos = std::min(end, m_size);
        m_dropLeadingNewline = false; // a comment is the token after the start tag
    }

    // A comment that ends at the first ">": after "<?", "<!" not followed by "--", DOCTYPE or CDATA in SVG or
    // MathML, and "</" not followed by a letter.
    void bogusComment(qsizetype from)
    {
        const qsizetype close = find(u'>', from);
        skipTo(close < 0 ? m_size : close + 1);
    }

    void markupDeclaration(qsizetype from)
    {
        if (startsWith(from, u"--"sv)) {
            comment(from + 2);
        } else if (startsWithIgnoringCase(from, u"doctype"sv)) {
            bogusComment(from); // a DOCTYPE ends at the first ">", inside its quotes too
        } else if (startsWith(from, u"[CDATA["sv) && m_foreignDepth > 0) {
            m_pos = from + 7;
            const qsizetype close = find(u"]]>"sv, m_pos);
            const qsizetype end = close < 0 ? m_size : close;
            emitText(end, false, false);
            m_pos = close < 0 ? m_size : close + 3;
        } else {
            bogusComment(from);
        }
    }

    // A comment from after its "<!--": it ends at "-->", "--!>", or at once at "<!-->" and "<!--->"; an
    // unclosed one runs to the end of the page.
    void comment(qsizetype i)
    {
        enum { Start, StartDash, Body, EndDash, End, EndBang } state = Start;
        for (; i < m_size; ++i) {
            const char16_t c = m_text[i];
            switch (state) {
            case Start:
                if (c == u'>')
                    return skipTo(i + 1);
                state = c == u'-' ? StartDash : Body;
                break;
            case StartDash:
                if (c == u'>')
                    return skipTo(i + 1);
                state = c == u'-' ? End : Body;
                break;
            case Body: {
                const qsizetype dash = find(u'-', i);
                if (dash < 0)
                    return skipTo(m_size);
                i = dash;
                state = EndDash;
                break;
            }
            case EndDash:
                state = c == u'-' ? End : Body;
                break;
            case End:
                if (c == u'>')
                    return skipTo(i + 1);
                state = c == u'!' ? EndBang : c == u'-' ? End : Body;
                break;
            case EndBang:
                if (c == u'>')
                    return skipTo(i + 1);
                state = c == u'-' ? EndDash : Body;
                break;
            }
        }
        skipTo(m_size);
    }

    // A start or end tag whose name begins at `i`: its name, its attributes (quoted values may hold ">"), and
    // whether it closes itself. A tag the page ends inside is dropped.
    void tag(qsizetype i, bool endTag)
    {
        m_nameLength = 0;
        for (; i < m_size; ++i) {
            const char16_t c = m_text[i];
            if (isTagSpace(c) || c == u'/' || c == u'>')
                break;
            if (m_nameLength < qsizetype(m_name.size()))
                m_name[size_t(m_nameLength++)] = c == u'\0' ? u'\uFFFD' : asciiLower(c);
            else
                m_nameLength = qsizetype(m_name.size()) + 1; // no name this long has a meaning
        }
        const bool isFont = !endTag && name() == u"font"sv;
        bool fontAttribute = false;
        bool selfClosing = false;
        // The states from "before attribute name" on; `i` stands on the character each is about to read.
        while (true) {
            while (i < m_size && isTagSpace(m_text[i]))
                ++i;
            if (i >= m_size)
                return skipTo(m_size);
            char16_t c = m_text[i];
            if (c == u'>')
                break;
            if (c == u'/') {
                ++i;
                if (i < m_size && m_text[i] == u'>') {
                    selfClosing = true;
                    break;
                }
                continue; // a "/" elsewhere in a tag is nothing
            }
            // An attribute's name: its first character may be anything, "=" too.
            const qsizetype nameStart = i++;
            while (i < m_size && !isTagSpace(m_text[i]) && m_text[i] != u'/' && m_text[i] != u'>' && m_text[i] != u'=')
                ++i;
            if (isFont) {
                const Unit* const attribute = m_text + nameStart;
                const qsizetype length = i - nameStart;
                fontAttribute = fontAttribute || equalsIgnoringAsciiCase(attribute, length, u"color"sv)
                    || equalsIgnoringAsciiCase(attribute, length, u"face"sv)
                    || equalsIgnoringAsciiCase(attribute, length, u"size"sv);
            }
            while (i < m_size && isTagSpace(m_text[i]))
                ++i;
            if (i >= m_size || m_text[i] != u'=')
                continue; // no value: the next attribute, a "/" or the end
            ++i;
            while (i < m_size && isTagSpace(m_text[i]))
                ++i;
            if (i >= m_size)
                return skipTo(m_size);
            c = m_text[i];
            if (c == u'"' || c == u'\'') {
                const qsizetype close = find(c, i + 1);
                if (close < 0)
                    return skipTo(m_size);
                i = close + 1;
            } else if (c != u'>') { // an unquoted value, up to white space or ">"
                while (i < m_size && !isTagSpace(m_text[i]) && m_text[i] != u'>')
                    ++i;
            }
        }
        m_pos = i + 1;
        m_dropLeadingNewline = false;
        if (endTag)
            emitEndTag();
        else
            emitStartTag(selfClosing, fontAttribute);
    }

    std::u16string_view name() const
    {
        return m_nameLength <= qsizetype(m_name.size()) ? std::u16string_view(m_name.data(), size_t(m_nameLength))
                                                       : u"\uFFFF"sv;
    }

    void leaveForeignContent()
    {
        m_foreignDepth = 0;
        m_sink.foreignContentLeft();
    }

    void emitStartTag(bool selfClosing, bool fontAttribute)
    {
        const std::u16string_view tagName = name();
        const bool opensForeign = (tagName == u"svg"sv || tagName == u"math"sv) && !selfClosing;
        if (m_foreignDepth > 0) {
            if (!sortedContains(std::begin(kBreakoutTags), std::end(kBreakoutTags), tagName)
                && !(tagName == u"font"sv && fontAttribute)) {
                // Inside SVG and MathML a tag is read as XML is: no element's content is raw text there.
                if (opensForeign)
                    ++m_foreignDepth;
                m_sink.startTag(QStringView(tagName.data(), qsizetype(tagName.size())), selfClosing);
                return;
            }
            leaveForeignContent();
        }
        // An HTML element's content is read by its kind, whether or not its tag ends in "/>": a "<script/>"
        // is followed by its script all the same.
        const Content content = opensForeign ? Content::Data : contentOf(tagName);
        m_sink.startTag(QStringView(tagName.data(), qsizetype(tagName.size())), selfClosing && content == Content::Data);
        if (opensForeign) {
            m_foreignDepth = 1;
            return;
        }
        m_content = content;
        if (m_content != Content::Data) {
            m_rawEndNameStorage = m_name; // m_name is the next tag's
            m_rawEndName = std::u16string_view(m_rawEndNameStorage.data(), tagName.size());
        }
        m_dropLeadingNewline = tagName == u"pre"sv || tagName == u"listing"sv || tagName == u"textarea"sv;
    }

    void emitEndTag()
    {
        const std::u16string_view tagName = name();
        if (m_foreignDepth > 0) {
            if (tagName == u"svg"sv || tagName == u"math"sv)
                --m_foreignDepth;
            else if (sortedContains(std::begin(kHtmlOnlyEndTags), std::end(kHtmlOnlyEndTags), tagName))
                leaveForeignContent();
        }
        m_sink.endTag(QStringView(tagName.data(), qsizetype(tagName.size())));
    }

    // Whether the end tag of the element whose raw text is read begins at `i`: "</" and its name in any
    // letter case, then white space, "/" or ">".
    bool rawEndTagAt(qsizetype i) const
    {
        if (at(i + 1) != u'/' || !startsWithIgnoringCase(i + 2, m_rawEndName))
            return false;
        const qsizetype after = i + 2 + qsizetype(m_rawEndName.size());
        return after < m_size && (isTagSpace(m_text[after]) || m_text[after] == u'/' || m_text[after] == u'>');
    }

    // RCDATA and RAWTEXT: text up to the element's own end tag, read as any end tag is.
    void rawText()
    {
        qsizetype end = m_pos;
        while ((end = find(u'<', end)) >= 0 && !rawEndTagAt(end))
            ++end;
        emitText(end < 0 ? m_size : end, m_content == Content::RcData, false);
        finishRawText(end);
    }

    void finishRawText(qsizetype endTagAt)
    {
        m_content = Content::Data;
        if (endTagAt < 0)
            return skipTo(m_size);
        tag(endTagAt + 2, true);
    }

    // The letters from `i` on in lower case are "script", followed by white space, "/" or ">"; `i` is moved
    // past the letters.
    bool scriptNameAt(qsizetype& i) const
    {
        const qsizetype start = i;
        while (i < m_size && isAsciiAlpha(m_text[i]))
            ++i;
        return i - start == 6 && startsWithIgnoringCase(start, u"script"sv) && i < m_size
            && (isTagSpace(m_text[i]) || m_text[i] == u'/' || m_text[i] == u'>');
    }

    // Script data: where "<!--" opens an escaped part, and "<script" inside that a doubly escaped one, in
    // which "</script>" only closes the inner part. Finds the script's end tag; its text goes out as it is.
    void scriptData()
    {
        enum { Plain, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash } state = Plain;
        qsizetype i = m_pos;
        qsizetype endTagAt = -1;
        while (i < m_size && endTagAt < 0) {
            const char16_t c = m_text[i];
            switch (state) {
            case Plain:
                if (c == u'<') {
                    if (rawEndTagAt(i)) {
                        endTagAt = i;
                        continue;
                    }
                    if (startsWith(i + 1, u"!--"sv)) {
                        state = EscapedDashDash;
                        i += 4;
                        continue;
                    }
                }
                ++i;
                break;
            case Escaped:
            case EscapedDash:
            case EscapedDashDash:
                if (c == u'-') {
                    state = state == Escaped ? EscapedDash : EscapedDashDash;
                    ++i;
                } else if (c == u'<') {
                    state = Escaped;
                    if (rawEndTagAt(i)) {
                        endTagAt = i;
                        continue;
                    }
                    ++i;
                    if (i < m_size && isAsciiAlpha(m_text[i]) && scriptNameAt(i))
                        state = Double;
                } else {
                    state = c == u'>' && state == EscapedDashDash ? Plain : Escaped;
                    ++i;
                }
                break;
            case Double:
            case DoubleDash:
            case DoubleDashDash:
                if (c == u'-') {
                    state = state == Double ? DoubleDash : DoubleDashDash;
                    ++i;
                } else if (c == u'<') {
                    state = Double;
                    ++i;
                    if (i < m_size && m_text[i] == u'/') {
                        ++i;
                        if (scriptNameAt(i))
                            state = Escaped;
                    }
                } else {
                    state = c == u'>' && state == DoubleDashDash ? Plain : Double;
                    ++i;
                }
                break;
            }
        }
        emitText(endTagAt < 0 ? m_size : endTagAt, false, false);
        finishRawText(endTagAt);
    }

    const Unit* m_text;
    qsizetype m_size;
    TokenSink& m_sink;
    qsizetype m_pos = 0;
    Content m_content = Content::Data;
    std::array<char16_t, 32> m_name {};
    qsizetype m_nameLength = 0; // past m_name's size where the name is longer
    std::array<char16_t, 32> m_rawEndNameStorage {};
    std::u16string_view m_rawEndName;
    int m_foreignDepth = 0; // svg and math elements open, while no tag only HTML has closed them
    bool m_dropLeadingNewline = false;
    // UTF-8 pages: each piece decoded in turn into one buffer, a U+FEFF at a piece's start kept as the
    // page's decoding keeps it
    QStringDecoder m_utf8 { QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom };
    QString m_piece;
};

} // namespace

void tokenize(QStringView page, TokenSink& sink)
{
    Tokenizer<char16_t>(reinterpret_cast<const char16_t*>(page.utf16()), page.size(), sink).run();
}

void tokenizeUtf8(std::u8string_view page, TokenSink& sink)
{
    Tokenizer<char8_t>(page.data(), qsizetype(page.size()), sink).run();
}

} // namespace zev::html
