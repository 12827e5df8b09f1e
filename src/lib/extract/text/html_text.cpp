#include "extract/text/html_text.h"

#include "common/regular_file.h"
#include "extract/text/html_markup_bounds.h"
#include "extract/text/text_decoding.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace zev {

namespace {

bool nameIn(const QByteArray& name, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&name](const char* n) { return name == n; });
}

// The elements HTML's rendering rules lay out as blocks of their own (display: block, list-item, table,
// table-caption, a table's rows and row groups), and the line break: each ends a line of the visible text.
// The document's own html and body are left out: they begin and end it.
bool isBlock(const GumboElement& element)
{
    switch (element.tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_XMP:
        return true;
    case GUMBO_TAG_UNKNOWN: {
        // Blocks younger than the parser, which knows them only by name.
        GumboStringPiece name = element.original_tag;
        gumbo_tag_from_original_text(&name);
        const QByteArray lower = QByteArray(name.data, qsizetype(name.length)).toLower();
        return lower == "dialog" || lower == "search";
    }
    default:
        return false;
    }
}

// The blocks after which the readers' stripping has always put a line break, whatever stood before it.
bool breaksAfterAlways(GumboTag tag)
{
    return tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_BR || tag == GUMBO_TAG_LI || tag == GUMBO_TAG_TR
        || (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6); // the parser numbers the six headings in a row
}

bool isCell(GumboTag tag)
{
    return tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH;
}

// Whether the character whose UTF-8 starts at `at` (of `size` bytes left) is white space, of any kind
// QString::trimmed takes. The parser's text is valid UTF-8.
bool isSpaceAt(const char* at, qsizetype size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    char32_t c = bytes[0];
    int length = 1;
    if (c >= 0xF0) {
        c &= 0x07;
        length = 4;
    } else if (c >= 0xE0) {
        c &= 0x0F;
        length = 3;
    } else if (c >= 0xC0) {
        c &= 0x1F;
        length = 2;
    }
    if (length > size)
        return false;
    for (int i = 1; i < length; ++i)
        c = (c << 6) | (bytes[i] & 0x3F);
    return QChar::isSpace(c);
}

bool endsWithSpace(const QByteArray& utf8)
{
    qsizetype start = utf8.size() - 1;
    while (start > 0 && utf8.size() - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
        --start;
    return start >= 0 && isSpaceAt(utf8.constData() + start, utf8.size() - start);
}

bool endsWithLineEnd(const QByteArray& utf8)
{
    return !utf8.isEmpty() && (utf8.back() == '\n' || utf8.back() == '\r');
}

enum class Layout {
    Stripped, // the readers': a "\n" after every block
    Visible,  // the extractor's: a line ends before and after every block
};

// Walks the tree without recursion (deeply nested markup must not exhaust a worker's stack).
QString collectText(const QByteArray& wholeUtf8, Layout layout)
{
    const QByteArray utf8 = boundedMarkup(wholeUtf8);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 100; // the errors of a broken page are not read, only kept
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output)
        return {};
    QByteArray text;
    // The separator owed where the text of a cell or block meets other text. Only a line end already in the
    // text pays a line owed ("Apple " and "Pear" of two list items are two lines); any white space pays a
    // space owed between cells.
    enum class Boundary { None, Space, Line } pending = Boundary::None;
    auto boundary = [&](const GumboElement& element) {
        if (isCell(element.tag) && pending == Boundary::None)
            pending = Boundary::Space;
        else if (isBlock(element) && layout == Layout::Visible)
            pending = Boundary::Line;
    };
    auto appendText = [&](const char* piece) {
        if (!*piece)
            return;
        if (!text.isEmpty()) {
            if (pending == Boundary::Line && !endsWithLineEnd(text))
                text.append('\n');
            else if (pending == Boundary::Space && !endsWithSpace(text) && !isSpaceAt(piece, qsizetype(qstrnlen(piece, 4))))
                text.append(' ');
        }
        pending = Boundary::None;
        text.append(piece);
    };
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack { { output->document, 0 } };
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboNode* node = frame.node;
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT)
            children = &node->v.document.children;
        else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            children = &node->v.element.children;
        if (children && frame.next < children->length) {
            const auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                appendText(child->v.text.text);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                if (child->v.element.tag == GUMBO_TAG_SCRIPT || child->v.element.tag == GUMBO_TAG_STYLE)
                    break;
                boundary(child->v.element);
                stack.push_back({ child, 0 });
                break;
            default:
                break; // comments and the document type are no text
            }
            continue;
        }
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const GumboElement& element = node->v.element;
            if (layout == Layout::Stripped
                && (breaksAfterAlways(element.tag) || (isBlock(element) && !text.isEmpty() && !endsWithLineEnd(text))))
                text.append('\n');
            boundary(element);
        }
        stack.pop_back();
    }
    gumbo_destroy_output(&options, output);
    return QString::fromUtf8(text);
}

// At most kMaxParsedBytes of UTF-8 come from this many UTF-16 units, so the rest is never converted.
QByteArray parsedUtf8(const QString& html)
{
    return html.left(kMaxParsedBytes).toUtf8();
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
    return collectText(parsedUtf8(html), Layout::Stripped).trimmed();
}

QString visibleHtmlText(const QString& html)
{
    const QString all = collectText(parsedUtf8(html), Layout::Visible);
    QStringList pieces;
    const QStringList lines = all.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& line : lines) {
        const QStringList phrases = line.trimmed().split(QStringLiteral("  "));
        for (const QString& phrase : phrases) {
            const QString piece = phrase.trimmed();
            if (!piece.isEmpty())
                pieces.append(piece);
        }
    }
    return pieces.join(QLatin1Char('\n'));
}

QString decodeHtmlPage(const QByteArray& bytes)
{
    return decodeDocument(bytes, declaredCharset(bytes), UndeclaredEncoding::Detect);
}

namespace {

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
    // The parser keeps at most kMaxParsedBytes of UTF-8. A page in UTF-8 gives them from as many bytes; one in
    // another encoding may need more (UTF-16 twice, UTF-32 four times as many), so more is read only while the
    // text read so far is shorter.
    QByteArray bytes;
    for (qint64 wanted = kMaxParsedBytes;; wanted *= 2) {
        const QByteArray more = file.read(wanted - bytes.size());
        if (more.isEmpty() && file.error() != QFileDevice::NoError)
            return Error(QStringLiteral("OSError"), file.errorString());
        bytes += more;
        QString page = decodeHtmlPage(bytes);
        if (qint64(bytes.size()) < wanted || file.atEnd() || wanted >= 4 * kMaxParsedBytes || utf8Size(page) >= kMaxParsedBytes)
            return visibleHtmlText(page);
    }
}

} // namespace zev
