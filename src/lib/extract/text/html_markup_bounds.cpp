#include "extract/text/html_markup_bounds.h"

#include "extract/text/html_open_elements.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zev {

namespace {

bool isHtmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct TagEnd {
    qsizetype end = 0; // just after the tag's '>'
    bool complete = false; // false: the page ends inside the tag, which the parser then drops
    bool selfClosing = false; // ends with "/>"
    int attributes = 0;
    qsizetype keptEnd = -1; // where the last attribute kept ends, when there are more than kMaxAttributesPerTag
};

// The attributes of a tag from just after its name, as the parser's tokenizer reads them: names up to white
// space, '/', '>' or '=', values quoted or up to white space or '>'.
TagEnd scanAttributes(const char* data, qsizetype size, qsizetype i)
{
    TagEnd tag;
    for (;;) {
        while (i < size && isHtmlSpace(data[i]))
            ++i;
        if (i >= size)
            break;
        if (data[i] == '>')
            return { i + 1, true, false, tag.attributes, tag.keptEnd };
        if (data[i] == '/') {
            if (i + 1 < size && data[i + 1] == '>')
                return { i + 2, true, true, tag.attributes, tag.keptEnd };
            ++i;
            continue;
        }
        ++i; // a name's first character may be anything left, '=' too
        while (i < size && !isHtmlSpace(data[i]) && data[i] != '/' && data[i] != '>' && data[i] != '=')
            ++i;
        qsizetype afterName = i;
        while (afterName < size && isHtmlSpace(data[afterName]))
            ++afterName;
        if (afterName < size && data[afterName] == '=') {
            i = afterName + 1;
            while (i < size && isHtmlSpace(data[i]))
                ++i;
            if (i < size && (data[i] == '"' || data[i] == '\'')) {
                const void* close = std::memchr(data + i + 1, data[i], size_t(size - i - 1));
                i = close ? static_cast<const char*>(close) - data + 1 : size;
            } else {
                while (i < size && !isHtmlSpace(data[i]) && data[i] != '>')
                    ++i;
            }
        }
        if (++tag.attributes == kMaxAttributesPerTag)
            tag.keptEnd = i;
    }
    tag.end = size;
    return tag;
}

// Just after a markup declaration that starts at `at` ("<!"): a comment, a document type, or a bogus comment
// up to the next '>'; a CDATA section inside SVG or MathML.
qsizetype afterDeclaration(const QByteArray& page, qsizetype at, bool foreign)
{
    const qsizetype size = page.size();
    auto endOf = [&](const char* what, qsizetype from) {
        const qsizetype found = page.indexOf(what, from);
        return found < 0 ? size : found + qsizetype(std::strlen(what));
    };
    if (page.mid(at, 4) == "<!--") {
        if (page.mid(at + 4, 1) == ">")
            return at + 5;
        if (page.mid(at + 4, 2) == "->")
            return at + 6;
        for (qsizetype dashes = page.indexOf("--", at + 4); dashes >= 0; dashes = page.indexOf("--", dashes + 1)) {
            if (page.mid(dashes + 2, 1) == ">")
                return dashes + 3;
            if (page.mid(dashes + 2, 2) == "!>")
                return dashes + 4;
        }
        return size;
    }
    if (foreign && page.mid(at, 9) == "<![CDATA[")
        return endOf("]]>", at + 9);
    return endOf(">", at + 2);
}

// Where the raw text of an element named `name` ends: at its end tag, in any letter case.
qsizetype rawTextEnd(const QByteArray& page, qsizetype from, const QByteArray& name)
{
    const qsizetype size = page.size();
    for (qsizetype at = page.indexOf("</", from); at >= 0; at = page.indexOf("</", at + 2)) {
        const qsizetype after = at + 2 + name.size();
        if (after <= size && qstrnicmp(page.constData() + at + 2, name.constData(), size_t(name.size())) == 0
            && (after == size || isHtmlSpace(page[after]) || page[after] == '/' || page[after] == '>'))
            return at;
    }
    return size;
}

} // namespace

QByteArray boundedMarkup(const QByteArray& utf8, MarkupBoundsReport* report)
{
    QByteArray page = utf8;
    if (page.size() > kMaxParsedBytes) {
        qsizetype cut = kMaxParsedBytes;
        while (cut > 0 && (static_cast<unsigned char>(page[cut]) & 0xC0) == 0x80)
            --cut;
        page.truncate(cut);
    }
    const char* data = page.constData();
    const qsizetype size = page.size();
    QByteArray shortened; // the page so far with the attributes left out, once a tag had too many
    qsizetype copied = 0; // the bytes of `page` before this are in `shortened`
    MarkupBoundsReport seen;
    html::OpenElements open;
    qsizetype end = size;
    bool markupSeen = false; // a tag, or text other than white space
    // The page is cut before `at` where the step just taken nests too deep or costs the parser too much.
    auto exceeds = [&](qsizetype at) {
        if (open.depth() > kMaxNesting)
            seen.nestingCut = at;
        else if (open.steps() > kMaxParserSteps)
            seen.stepsCut = at;
        else
            return false;
        end = at;
        return true;
    };
    qsizetype textStart = 0; // of the text since the last markup
    // The text before `at`, which reopens the formatting elements another element's end closed.
    auto takeText = [&](qsizetype at) {
        if (at <= textStart)
            return true;
        const bool whitespace = std::all_of(data + textStart, data + at, isHtmlSpace);
        markupSeen = markupSeen || !whitespace;
        open.text(whitespace, at - textStart);
        if (exceeds(textStart))
            return false;
        seen.parserSteps = open.steps();
        return true;
    };
    for (qsizetype i = 0; i < size;) {
        const void* found = std::memchr(data + i, '<', size_t(size - i));
        if (!found)
            break;
        const qsizetype tagStart = static_cast<const char*>(found) - data;
        i = tagStart + 1;
        if (i >= size)
            break;
        if (data[i] == '!') {
            if (!takeText(tagStart))
                break;
            if (!markupSeen && qstrnicmp(data + tagStart, "<!doctype", std::min<qsizetype>(9, size - tagStart)) == 0
                && size - tagStart >= 9)
                open.documentType();
            const bool cdata = open.inForeignContent() && page.mid(tagStart, 9) == "<![CDATA[";
            i = afterDeclaration(page, tagStart, open.inForeignContent());
            if (cdata && i - tagStart > 12) { // its characters are the page's text, as any other
                textStart = tagStart + 9;
                if (!takeText(i - 3))
                    break;
            }
            textStart = i;
            continue;
        }
        const bool closing = data[i] == '/';
        const qsizetype nameStart = closing ? i + 1 : i;
        if (nameStart >= size || !isAsciiLetter(data[nameStart])) {
            if (data[i] == '?' || closing) { // a bogus comment up to the next '>' ("</>" included)
                if (!takeText(tagStart))
                    break;
                i = afterDeclaration(page, tagStart, false);
                textStart = i;
            }
            continue; // else a '<' of the text
        }
        qsizetype nameEnd = nameStart;
        while (nameEnd < size && !isHtmlSpace(data[nameEnd]) && data[nameEnd] != '/' && data[nameEnd] != '>')
            ++nameEnd;
        const QByteArray name = page.mid(nameStart, nameEnd - nameStart).toLower();
        const TagEnd tag = scanAttributes(data, size, nameEnd);
        if (!tag.complete)
            break;
        if (!takeText(tagStart))
            break;
        markupSeen = true;
        const qsizetype copiedBeforeTag = copied;
        const qsizetype shortenedBeforeTag = shortened.size();
        if (tag.attributes > kMaxAttributesPerTag) {
            shortened += QByteArrayView(data + copied, tag.keptEnd - copied);
            shortened += tag.selfClosing ? "/>" : ">";
            copied = tag.end;
            ++seen.tagsShortened;
        }
        i = tag.end;
        if (closing) {
            open.endTag(name);
        } else {
            const qsizetype attributesEnd
                = std::min(tag.keptEnd >= 0 ? tag.keptEnd : tag.end, tag.end - (tag.selfClosing ? 2 : 1));
            const html::TextState next
                = open.startTag(name, QByteArrayView(data + nameEnd, attributesEnd - nameEnd), tag.selfClosing);
            if (next == html::TextState::RawText)
                i = rawTextEnd(page, i, name);
            else if (next == html::TextState::Plaintext)
                i = size;
        }
        textStart = i;
        if (exceeds(tagStart)) {
            if (copied > tagStart) { // the tag cut off was one shortened: it goes whole
                shortened.truncate(shortenedBeforeTag);
                copied = copiedBeforeTag;
                --seen.tagsShortened;
            }
            break;
        }
        seen.deepestNesting = std::max(seen.deepestNesting, open.depth());
        seen.parserSteps = open.steps();
    }
    if (end == size && textStart < size && takeText(size))
        seen.deepestNesting = std::max(seen.deepestNesting, open.depth());
    if (report)
        *report = seen;
    if (seen.tagsShortened == 0)
        return page.left(end);
    shortened += QByteArrayView(data + copied, end - copied);
    return shortened;
}

} // namespace zev
