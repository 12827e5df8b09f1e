#include "extract/text/html_text.h"

#include "common/regular_file.h"
#include "extract/text/html_tokenizer.h"
#include "extract/text/text_decoding.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

namespace zev {

namespace {

bool nameIn(const QByteArray& name, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&name](const char* n) { return name == n; });
}

using namespace std::literals;

// What an element does to the text around it.
enum ElementRole : unsigned {
    Hidden = 1 << 0,     // its content is never text (script and style)
    Block = 1 << 1,      // laid out as a block of its own, or the line break: it ends a line of the visible text
    BreakAfter = 1 << 2, // the readers' stripping puts a "\n" after it, whatever stood before
    Cell = 1 << 3,       // a table cell: its text is kept apart from its neighbours' by a space
    Void = 1 << 4,       // it has no content: its start tag ends it too
    ClosesP = 1 << 5,    // its start tag ends a paragraph still open
    // Elements whose start tag ends an earlier one of the same group left open, as in "<li>one<li>two".
    InGroupP = 1 << 6,
    InGroupLi = 1 << 7,
    InGroupDtDd = 1 << 8,
    InGroupTr = 1 << 9,
    InGroupHeading = 1 << 10,
    EndsGroupLi = 1 << 11, // its end tag ends a list item left open (ul, ol)
    EndsGroupDtDd = 1 << 12,
    EndsGroupTr = 1 << 13, // the end of a table or row group ends a row left open
};

struct ElementRoles {
    std::u16string_view name;
    unsigned roles;
};

constexpr unsigned kBlockClosingP = Block | ClosesP;
constexpr unsigned kHeading = Block | BreakAfter | ClosesP | InGroupHeading;

// The one table of the elements that matter to the text. The blocks are those HTML's rendering rules lay out
// as blocks (display: block, list-item, table, table-caption, a table's rows and row groups) and the line
// break; the document's own html and body are left out: they begin and end it.
constexpr ElementRoles kElementRoles[] = {
    { u"address"sv, kBlockClosingP },
    { u"article"sv, kBlockClosingP },
    { u"aside"sv, kBlockClosingP },
    { u"blockquote"sv, kBlockClosingP },
    { u"br"sv, Block | BreakAfter | Void },
    { u"caption"sv, Block },
    { u"center"sv, kBlockClosingP },
    { u"dd"sv, kBlockClosingP | InGroupDtDd },
    { u"details"sv, kBlockClosingP },
    { u"dialog"sv, kBlockClosingP },
    { u"dir"sv, kBlockClosingP | EndsGroupLi },
    { u"div"sv, kBlockClosingP | BreakAfter },
    { u"dl"sv, kBlockClosingP | EndsGroupDtDd },
    { u"dt"sv, kBlockClosingP | InGroupDtDd },
    { u"fieldset"sv, kBlockClosingP },
    { u"figcaption"sv, kBlockClosingP },
    { u"figure"sv, kBlockClosingP },
    { u"footer"sv, kBlockClosingP },
    { u"form"sv, kBlockClosingP },
    { u"h1"sv, kHeading },
    { u"h2"sv, kHeading },
    { u"h3"sv, kHeading },
    { u"h4"sv, kHeading },
    { u"h5"sv, kHeading },
    { u"h6"sv, kHeading },
    { u"header"sv, kBlockClosingP },
    { u"hgroup"sv, kBlockClosingP },
    { u"hr"sv, kBlockClosingP | Void },
    { u"legend"sv, Block },
    { u"li"sv, kBlockClosingP | BreakAfter | InGroupLi },
    { u"listing"sv, kBlockClosingP },
    { u"main"sv, kBlockClosingP },
    { u"menu"sv, kBlockClosingP | EndsGroupLi },
    { u"nav"sv, kBlockClosingP },
    { u"ol"sv, kBlockClosingP | EndsGroupLi },
    { u"p"sv, kBlockClosingP | BreakAfter | InGroupP },
    { u"plaintext"sv, kBlockClosingP },
    { u"pre"sv, kBlockClosingP },
    { u"script"sv, Hidden },
    { u"search"sv, kBlockClosingP },
    { u"section"sv, kBlockClosingP },
    { u"style"sv, Hidden },
    { u"summary"sv, kBlockClosingP },
    { u"table"sv, kBlockClosingP | EndsGroupTr },
    { u"tbody"sv, Block | EndsGroupTr },
    { u"td"sv, Cell },
    { u"tfoot"sv, Block | EndsGroupTr },
    { u"th"sv, Cell },
    { u"thead"sv, Block | EndsGroupTr },
    { u"tr"sv, Block | BreakAfter | InGroupTr },
    { u"ul"sv, kBlockClosingP | EndsGroupLi },
    { u"xmp"sv, kBlockClosingP },
};

static_assert(std::is_sorted(std::begin(kElementRoles), std::end(kElementRoles),
    [](const ElementRoles& a, const ElementRoles& b) { return a.name < b.name; }));

unsigned rolesOf(QStringView name)
{
    const std::u16string_view wanted(reinterpret_cast<const char16_t*>(name.utf16()), size_t(name.size()));
    const auto* found = std::lower_bound(std::begin(kElementRoles), std::end(kElementRoles), wanted,
        [](const ElementRoles& entry, std::u16string_view n) { return entry.name < n; });
    return found != std::end(kElementRoles) && found->name == wanted ? found->roles : 0;
}

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

enum class Layout {
    Stripped, // the readers': a "\n" after the end of every block
    Visible,  // the extractor's: a line ends before and after every block, then lines and phrases are trimmed
};

// The visible text's last steps, as the text comes: each line (ended by "\n" or "\r") trimmed and split at
// every run of two spaces, each piece trimmed, the non-empty pieces joined by "\n". Only the line being read
// is kept besides the result.
class VisibleLines {
public:
    void append(QStringView raw)
    {
        qsizetype from = 0;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (isLineEnd(raw[i])) {
                m_line.append(raw.mid(from, i - from));
                endLine();
                from = i + 1;
            }
        }
        m_line.append(raw.mid(from));
    }

    QString finish()
    {
        endLine();
        m_line = QString();
        return std::move(m_result);
    }

private:
    void endLine()
    {
        const QStringView line = QStringView(m_line).trimmed();
        for (qsizetype from = 0; from <= line.size();) {
            qsizetype run = line.indexOf(u"  ", from);
            if (run < 0)
                run = line.size();
            const QStringView piece = line.mid(from, run - from).trimmed();
            if (!piece.isEmpty()) {
                if (!m_result.isEmpty())
                    m_result.append(u'\n');
                m_result.append(piece);
            }
            from = run + 2;
        }
        m_line.clear();
    }

    QString m_line;
    QString m_result;
};

// The text of a page's tokens, laid out by the table of elements.
class TextCollector final : public html::TokenSink {
public:
    explicit TextCollector(Layout layout)
        : m_layout(layout)
    {
    }

    void text(QStringView piece) override
    {
        if (m_hidden)
            return;
        if (m_hasText) {
            // Only a line end already in the text pays a line owed ("Apple " and "Pear" of two list items
            // are two lines); any white space pays a space owed between cells.
            if (m_pending == Boundary::Line && !isLineEnd(m_last))
                raw(u"\n");
            else if (m_pending == Boundary::Space && !m_last.isSpace() && !piece.front().isSpace())
                raw(u" ");
        }
        m_pending = Boundary::None;
        raw(piece);
    }

    void startTag(QStringView name, bool selfClosing) override
    {
        const unsigned roles = rolesOf(name);
        if (roles & Hidden) {
            m_hidden = m_hidden || !selfClosing;
            return;
        }
        if (m_hidden)
            return;
        // What this start tag ends of the elements left open.
        if (roles & ClosesP)
            endOpen(InGroupP);
        for (const unsigned group : { InGroupLi, InGroupDtDd, InGroupTr, InGroupHeading })
            if (roles & group)
                endOpen(group);
        m_open |= roles & (InGroupP | InGroupLi | InGroupDtDd | InGroupTr | InGroupHeading);
        owe(roles);
        if (roles & Void || selfClosing) {
            m_open &= ~(roles & (InGroupP | InGroupLi | InGroupDtDd | InGroupTr | InGroupHeading));
            end(roles);
        }
    }

    void endTag(QStringView name) override
    {
        const unsigned roles = rolesOf(name);
        if (roles & Hidden) {
            m_hidden = false;
            return;
        }
        if (m_hidden)
            return;
        if (roles & (Block | Cell) && !(roles & InGroupP))
            endOpen(InGroupP);
        if (roles & EndsGroupLi)
            endOpen(InGroupLi);
        if (roles & EndsGroupDtDd)
            endOpen(InGroupDtDd);
        if (roles & EndsGroupTr)
            endOpen(InGroupTr);
        m_open &= ~(roles & (InGroupP | InGroupLi | InGroupDtDd | InGroupTr | InGroupHeading));
        end(roles);
    }

    void foreignContentLeft() override
    {
        m_hidden = false; // a script or style element of SVG is closed with it
    }

    QString finish()
    {
        if (m_layout == Layout::Visible)
            return m_lines.finish();
        m_result.squeeze();
        return std::move(m_result).trimmed();
    }

private:
    enum class Boundary { None, Space, Line };

    void raw(QStringView piece)
    {
        if (piece.isEmpty())
            return;
        m_hasText = true;
        m_last = piece.back();
        if (m_layout == Layout::Visible)
            m_lines.append(piece);
        else
            m_result.append(piece);
    }

    // The separator owed where the text of a cell or block meets other text.
    void owe(unsigned roles)
    {
        if (roles & Cell && m_pending == Boundary::None)
            m_pending = Boundary::Space;
        else if (roles & Block && m_layout == Layout::Visible)
            m_pending = Boundary::Line;
    }

    // The end of an element, by its end tag or by what ended it.
    void end(unsigned roles)
    {
        if (m_layout == Layout::Stripped && (roles & BreakAfter || (roles & Block && m_hasText && !isLineEnd(m_last))))
            raw(u"\n");
        owe(roles);
    }

    // An element of `group` still open ends.
    void endOpen(unsigned group)
    {
        if (!(m_open & group))
            return;
        m_open &= ~group;
        end(rolesOf(group == InGroupP ? u"p" : group == InGroupLi ? u"li" : group == InGroupDtDd ? u"dd" : group == InGroupTr ? u"tr" : u"h1"));
    }

    Layout m_layout;
    bool m_hidden = false; // inside a script or style element: one flag, set by the start tag of either, cleared by the end tag
    unsigned m_open = 0;   // the groups of which an element is open
    Boundary m_pending = Boundary::None;
    bool m_hasText = false;
    QChar m_last;
    QString m_result;      // the stripped text
    VisibleLines m_lines;  // the visible text
};

QString collectText(QStringView html, Layout layout)
{
    TextCollector collector(layout);
    html::tokenize(html, collector);
    return collector.finish();
}

QString collectText(std::u8string_view html, Layout layout)
{
    TextCollector collector(layout);
    html::tokenizeUtf8(html, collector);
    return collector.finish();
}

// How far into a page browsers look for its charset before parsing it.
constexpr qsizetype kCharsetPrescanBytes = 1024;

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The charset named by the content of a meta element, in lower case ("text/html; charset=gbk"): the value
// after the first "charset" followed by "=", quoted or up to white space or ";". Empty when there is none.
QByteArray charsetOfContent(const QByteArray& content)
{
    const qsizetype size = content.size();
    for (qsizetype at = content.indexOf("charset"); at >= 0; at = content.indexOf("charset", at)) {
        qsizetype i = at + 7;
        while (i < size && isAsciiSpace(content[i]))
            ++i;
        if (i >= size || content[i] != '=') {
            at = i;
            continue;
        }
        ++i;
        while (i < size && isAsciiSpace(content[i]))
            ++i;
        if (i >= size)
            return {};
        if (content[i] == '"' || content[i] == '\'') {
            const qsizetype close = content.indexOf(content[i], i + 1);
            return close < 0 ? QByteArray() : content.mid(i + 1, close - i - 1);
        }
        qsizetype end = i;
        while (end < size && !isAsciiSpace(content[end]) && content[end] != ';')
            ++end;
        return content.mid(i, end - i);
    }
    return {};
}

// Where a charset declaration is looked for.
enum class CharsetScan {
    Prescan, // the first bytes, as browsers scan them before parsing
    Head,    // the whole head, as a browser's parser meets a declaration there and reads the page again by it
};

// Elements a page's head holds; any other start tag begins its body.
bool isHeadElement(const QByteArray& name)
{
    return nameIn(name, { "html", "head", "meta", "title", "link", "style", "script", "noscript", "base", "template",
                          "basefont", "bgsound" });
}

// The labels of a page's declarations already looked up. A label the decoders do not know costs a failed
// decoder's creation (about 0.1 ms): a page of 20,000 meta elements of made-up labels cost 2 s before its
// parsing began. A page's declarations are one or two; past kMaxCharsetLabels different ones it declares
// nothing, and detection decides.
class CharsetLabels {
public:
    static constexpr int kMaxCharsetLabels = 16;
    // Whether `label` names an encoding; nullopt once too many labels were asked.
    std::optional<bool> known(const QByteArray& label)
    {
        if (const auto seen = m_known.constFind(label); seen != m_known.constEnd())
            return seen.value();
        if (m_known.size() >= kMaxCharsetLabels)
            return std::nullopt;
        const bool known = !encodingForLabel(label).isEmpty();
        m_known.insert(label, known);
        return known;
    }

private:
    QHash<QByteArray, bool> m_known;
};

// The scan of `head` (a page's first bytes) for the charset it declares: tags and comments are stepped over,
// and the first meta element with a charset attribute, or with http-equiv "content-type" and a content that
// names a charset, whose label is an encoding ICU knows, gives it. Over the whole head the contents of
// script, style and title are stepped over too, and the scan ends where the body begins. Empty when none does.
QByteArray declaredCharsetIn(const QByteArray& head, CharsetScan scan, CharsetLabels& labels)
{
    const qsizetype size = head.size();
    qsizetype i = 0;
    // One attribute of a tag from `i` on, names and values in lower case; false at the end of the tag.
    auto attribute = [&](QByteArray* name, QByteArray* value) {
        name->clear();
        value->clear();
        while (i < size && (isAsciiSpace(head[i]) || head[i] == '/'))
            ++i;
        if (i >= size || head[i] == '>')
            return false;
        while (i < size) {
            const char c = head[i];
            if (c == '=' && !name->isEmpty())
                break;
            if (isAsciiSpace(c)) {
                while (i < size && isAsciiSpace(head[i]))
                    ++i;
                if (i >= size || head[i] != '=')
                    return true;
                break;
            }
            if (c == '/' || c == '>')
                return true;
            name->append(char(std::tolower(static_cast<unsigned char>(c))));
            ++i;
        }
        if (i >= size)
            return !name->isEmpty();
        ++i; // the '='
        while (i < size && isAsciiSpace(head[i]))
            ++i;
        if (i >= size)
            return true;
        if (head[i] == '"' || head[i] == '\'') {
            const char quote = head[i++];
            while (i < size && head[i] != quote)
                value->append(char(std::tolower(static_cast<unsigned char>(head[i++]))));
            ++i;
            return true;
        }
        while (i < size && !isAsciiSpace(head[i]) && head[i] != '>')
            value->append(char(std::tolower(static_cast<unsigned char>(head[i++]))));
        return true;
    };
    auto startsHere = [&](const char* what, qsizetype length) {
        return size - i >= length && qstrnicmp(head.constData() + i, what, size_t(length)) == 0;
    };
    while (i < size) {
        if (head[i] != '<') {
            i = head.indexOf('<', i);
            if (i < 0)
                return {};
        }
        if (startsHere("<!--", 4)) {
            const qsizetype close = head.indexOf("-->", i + 2);
            if (close < 0)
                return {};
            i = close + 3;
            continue;
        }
        if (i + 5 < size && startsHere("<meta", 5)
            && (isAsciiSpace(head[i + 5]) || head[i + 5] == '/')) {
            i += 5;
            QByteArray name;
            QByteArray value;
            QByteArray charset;
            // Of an attribute named twice only the first counts; no other attribute counts at all, so a tag of
            // thousands of attributes costs a pass.
            bool seenHttpEquiv = false;
            bool seenContent = false;
            bool seenCharset = false;
            bool contentTypePragma = false;
            std::optional<bool> needsPragma;
            while (attribute(&name, &value)) {
                bool* seen = name == "http-equiv" ? &seenHttpEquiv : name == "content" ? &seenContent
                                                                     : name == "charset" ? &seenCharset : nullptr;
                if (!seen || *seen)
                    continue;
                *seen = true;
                if (name == "http-equiv" && value == "content-type") {
                    contentTypePragma = true;
                } else if (name == "content" && charset.isEmpty()) {
                    const QByteArray named = charsetOfContent(value);
                    if (!named.isEmpty()) {
                        charset = named;
                        needsPragma = true;
                    }
                } else if (name == "charset") {
                    charset = value;
                    needsPragma = false;
                }
            }
            if (needsPragma && (!*needsPragma || contentTypePragma)) {
                const std::optional<bool> known = labels.known(charset);
                if (!known)
                    return {};
                if (*known)
                    return charset;
            }
            ++i;
            continue;
        }
        if (head[i] == '<' && i + 1 < size
            && (isAsciiLetter(head[i + 1]) || (head[i + 1] == '/' && i + 2 < size && isAsciiLetter(head[i + 2])))) {
            const bool closing = head[i + 1] == '/';
            i += closing ? 2 : 1;
            QByteArray tag;
            for (; i < size && !isAsciiSpace(head[i]) && head[i] != '>' && head[i] != '/'; ++i)
                tag.append(char(std::tolower(static_cast<unsigned char>(head[i]))));
            if (scan == CharsetScan::Head && (closing ? tag == "head" : !isHeadElement(tag)))
                return {};
            QByteArray name;
            QByteArray value;
            while (attribute(&name, &value)) {
            }
            ++i;
            if (scan == CharsetScan::Head && !closing && nameIn(tag, { "script", "style", "title", "textarea" })) {
                // raw text up to its closing tag, whose name may be in any letter case
                const QByteArray end = "</" + tag;
                for (i = head.indexOf("</", i); i >= 0 && !startsHere(end.constData(), end.size()); i = head.indexOf("</", i + 2)) {
                }
                if (i < 0)
                    return {};
            }
            continue;
        }
        if (head[i] == '<' && i + 1 < size && (head[i + 1] == '!' || head[i + 1] == '/' || head[i + 1] == '?')) {
            const qsizetype close = head.indexOf('>', i + 2);
            if (close < 0)
                return {};
            i = close + 1;
            continue;
        }
        ++i;
    }
    return {};
}

// The charset a page declares: in its first 1,024 bytes, as browsers look before parsing, else further on in
// its head (after a long script or style sheet), where a browser's parser meets it.
QByteArray declaredCharset(const QByteArray& page)
{
    CharsetLabels labels;
    const QByteArray early = declaredCharsetIn(page.left(kCharsetPrescanBytes), CharsetScan::Prescan, labels);
    return early.isEmpty() ? declaredCharsetIn(page, CharsetScan::Head, labels) : early;
}

} // namespace

QString _strip_html_tags(const QString& html)
{
    return collectText(html, Layout::Stripped);
}

QString visibleHtmlText(const QString& html)
{
    return collectText(html, Layout::Visible);
}

QString decodeHtmlPage(const QByteArray& bytes)
{
    return decodeDocument(bytes, declaredCharset(bytes), UndeclaredEncoding::Detect);
}

namespace {

// A page's text as it is read: its bytes where they are UTF-8 that decodes whole (the usual page), else the
// page decoded as decodeHtmlPage decodes it.
struct HtmlPage {
    QByteArrayView utf8; // valid UTF-8, without the byte-order mark and a sequence the end cuts short
    QString decoded;     // where `utf8` is not used
    bool isUtf8 = false;

    static HtmlPage of(const QByteArray& bytes)
    {
        const TextEncoding encoding = documentEncoding(bytes, declaredCharset(bytes), UndeclaredEncoding::Detect);
        HtmlPage page;
        if (encoding.name.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0) {
            // The decoder drops the cut sequence too; a byte it drops elsewhere would join the characters
            // around it, so such a page is read decoded.
            const QByteArrayView text = withoutCutUtf8Sequence(QByteArrayView(bytes).sliced(encoding.bomLength));
            if (text.isValidUtf8()) {
                page.utf8 = text;
                page.isUtf8 = true;
                return page;
            }
        }
        page.decoded = decodeDroppingInvalid(encoding.bomLength > 0 ? bytes.mid(encoding.bomLength) : bytes, encoding.name);
        return page;
    }

    QString visibleText() const
    {
        if (isUtf8)
            return collectText(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), size_t(utf8.size())), Layout::Visible);
        return collectText(decoded, Layout::Visible);
    }
};

} // namespace

QString visibleHtmlPageText(const QByteArray& bytes)
{
    return HtmlPage::of(bytes).visibleText();
}

namespace {

// How much of a file the extractor reads: a page of gigabytes costs what its first megabytes cost, and its
// text is cut to a few thousand characters in any case.
constexpr qsizetype kMaxReadBytes = qsizetype(4) << 20;

// The bytes `text` takes in UTF-8.
qsizetype utf8Size(const QString& text)
{
    qsizetype size = 0;
    for (const QChar c : text)
        size += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
    return size;
}

} // namespace

Result<QString> readVisibleHtmlFile(const QString& path)
{
    QFile file;
    if (const Status opened = openRegularFile(file, path); !opened)
        return opened.error();
    // A page is read as far as its first kMaxReadBytes of UTF-8. A page in UTF-8 gives them from as many bytes;
    // one in another encoding may need more (UTF-16 twice, UTF-32 four times as many), so more is read only
    // while the text read so far is shorter.
    QByteArray bytes;
    for (qint64 wanted = kMaxReadBytes;; wanted *= 2) {
        const QByteArray more = file.read(wanted - bytes.size());
        if (more.isEmpty() && file.error() != QFileDevice::NoError)
            return Error(QStringLiteral("OSError"), file.errorString());
        bytes += more;
        HtmlPage page = HtmlPage::of(bytes);
        if (qint64(bytes.size()) < wanted || file.atEnd() || wanted >= 4 * kMaxReadBytes
            || (page.isUtf8 ? page.utf8.size() : utf8Size(page.decoded)) >= kMaxReadBytes) {
            if (!page.isUtf8)
                bytes = QByteArray(); // the page's text is all that is needed from here on
            return page.visibleText();
        }
    }
}

} // namespace zev
