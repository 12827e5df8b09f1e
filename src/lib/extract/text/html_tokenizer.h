#pragma once

#include <QStringView>

#include <string_view>

namespace zev::html {

// What the tokenizer finds in a page, in document order.
class TokenSink {
public:
    virtual ~TokenSink() = default;
    // Character data as the tokenizer gives it: character references decoded (outside raw text and script),
    // line ends made "\n", U+0000 dropped (in data) or made U+FFFD (elsewhere). The contents of script and
    // style elements come here too: which elements' text is shown is the sink's choice. Comments, the
    // document type and processing instructions never do. Text comes in pieces of any size; the view lives
    // only for the call.
    virtual void text(QStringView piece) = 0;
    // A start or end tag; `name` in ASCII lower case. `selfClosing` where the tag ends in "/>" and no
    // content of the element follows it (an HTML script, style, title and the like read theirs all the same).
    virtual void startTag(QStringView name, bool selfClosing) = 0;
    virtual void endTag(QStringView name) = 0;
    // A tag that only HTML has ended SVG or MathML content: the elements still open in it are closed.
    virtual void foreignContentLeft() { }
};

// Reads a page as the HTML standard's tokenizer does: data, RCDATA (title, textarea), RAWTEXT (style, xmp,
// iframe, noembed, noframes), script data with its escaped states, PLAINTEXT, tags with their attributes,
// comments with their abrupt and unclosed ends, bogus comments, the document type, and CDATA sections inside
// SVG and MathML. Of the tree's construction it keeps only what decides the tokenizer's state: whether SVG or
// MathML content is open (how many svg and math elements, until a tag only HTML has ends it) and the leading
// line end a pre, listing or textarea drops. No stack of elements is kept: the cost is linear in the page,
// whatever its nesting. Never throws; not thread-safe, one per page.
void tokenize(QStringView page, TokenSink& sink);

// The same over a page's bytes in valid UTF-8 (a page whose bytes do not decode is read decoded: a dropped
// byte may join a "<" to a tag's name), with the same tokens and text.
void tokenizeUtf8(std::u8string_view page, TokenSink& sink);

} // namespace zev::html
