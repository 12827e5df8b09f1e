#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace zev {

// The one reader of HTML's text, shared by the document readers and the content extractor. A page is read as
// a stream of tokens (html_tokenizer.h), in time linear in its size whatever its nesting: character
// references are decoded; script and style contents never count as text. Never throws.

// Where text of one element would otherwise run into the next one's, a boundary keeps them apart: a space
// before and after a table cell (td, th), and in the extractor's visible text a line break before and after
// a block (p, div, br, h1-h6, li, tr and the other blocks of HTML's rendering rules). Text that white space
// already separates is left as it is. An element a later tag ends without its end tag ("<li>one<li>two",
// "<p>one<div>") ends there.

// The readers' stripping: text in document order, a "\n" after every p, div, br, h1-h6, li and tr element
// (a self-closing tag counts as its start and end), one after any other block that does not already end a
// line, cells kept apart, the whole trimmed.
QString _strip_html_tags(const QString& html);

// The extractor's visible text: all text of the document in order with script and style removed, blocks and
// cells kept apart, then split into lines and at every run of two spaces, each piece trimmed, the non-empty
// pieces joined by "\n".
QString visibleHtmlText(const QString& html);

// The text of an HTML page's bytes: a byte-order mark decides, then the charset the page declares in its
// first 1,024 bytes (a meta element, found as browsers look for it before parsing) or later in its head (after
// a long script or style sheet, where a browser's parser meets it), else the encoding detected as for a text
// file. Undecodable bytes are dropped, and so is the mark. Pages in UTF-8 read as UTF-8.
QString decodeHtmlPage(const QByteArray& bytes);

// visibleHtmlText(decodeHtmlPage(bytes)), read from the bytes themselves where they are UTF-8: a page costs
// no copy of itself in UTF-16.
QString visibleHtmlPageText(const QByteArray& bytes);

// The extractor's visible text of an HTML file (visibleHtmlText of decodeHtmlPage) from the bytes that give
// its first 4 MiB of UTF-8: a page of gigabytes costs what its first megabytes cost. Fails with the open's
// or the read's error.
Result<QString> readVisibleHtmlFile(const QString& path);

} // namespace zev
