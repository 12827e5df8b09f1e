#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <gumbo.h>

#include <optional>

// The sets of tags the parser's tree construction treats alike, by gumbo's tags and namespaces.
namespace zev::html {

enum class ScopeKind { Default, ListItem, Button, Table, Select };

// The "special" elements: an end tag of another element closes nothing past one.
bool isSpecial(GumboTag tag, GumboNamespaceEnum ns);
// Whether the element ends a scope of `kind` when the parser looks for an element in it.
bool endsScope(GumboTag tag, GumboNamespaceEnum ns, ScopeKind kind);
// HTML start tags before which the parser closes a paragraph open in button scope.
bool closesParagraph(GumboTag tag);
// HTML elements whose end tag closes the innermost one in scope (address, div, ul, ...).
bool isBlockWithEndTag(GumboTag tag);
bool isFormatting(GumboTag tag);
bool isHeading(GumboTag tag);
// dd, dt, li, option, optgroup, p, rb, rp, rt, rtc: closed implicitly before another element closes.
bool closesImplicitly(GumboTag tag);
// HTML elements that set the insertion mode: cells, rows, row groups, captions, column groups, tables,
// templates and list boxes.
bool setsMode(GumboTag tag);
// base, basefont, bgsound, link, meta, noframes, script, style, template, title: read as the head's anywhere.
bool readInHead(GumboTag tag);
// caption, col, colgroup, tbody, tfoot, thead, tr, td, th.
bool isTablePart(GumboTag tag);
// A table or a part of one whose content is placed before the table (foster parenting).
bool holdsNoContent(GumboTag tag);
// HTML start tags that end SVG and MathML content (font only with a colour, face or size: fontBreaksOut).
bool breaksOutOfForeignContent(GumboTag tag);
bool fontBreaksOut(QByteArrayView attributes);
// MathML's mi, mo, mn, ms and mtext, whose text and start tags are HTML's.
bool isMathTextPoint(GumboTag tag, GumboNamespaceEnum ns);
// SVG's foreignObject, desc and title, and MathML's annotation-xml encoded as HTML: their content is HTML.
bool isHtmlPoint(GumboTag tag, GumboNamespaceEnum ns, QByteArrayView attributes);

// The value of the first attribute named `name` (lower case) in a tag's text after its name, as the
// tokenizer reads it (character references left as they are); nothing where there is none.
std::optional<QByteArray> attributeValue(QByteArrayView attributes, QByteArrayView name);
// The attributes of a tag as a set (the first of a name twice, in the order of their names), which tells two
// formatting elements alike.
QByteArray attributeSet(QByteArrayView attributes);

} // namespace zev::html
