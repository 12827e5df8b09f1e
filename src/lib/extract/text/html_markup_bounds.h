#pragma once

#include <QByteArray>

namespace zev {

// The HTML parser cannot be stopped once it runs, keeps the whole tree and its stack of open elements in
// memory, and some of its steps cost the depth of that stack or the attributes a tag has so far: a page is
// bounded before it reaches the parser.
inline constexpr qsizetype kMaxParsedBytes = qsizetype(4) << 20; // the bytes of UTF-8 the parser reads
inline constexpr int kMaxNesting = 400;          // the depth of the tree it may build down to the element open
inline constexpr int kMaxAttributesPerTag = 64;  // the attributes of one tag it is given
// The steps the parser's walks of its stack and of its list of formatting elements may take, summed over the
// page (a step is of the order of 10 ns): at the 400 elements it may find open, some tags cost it 400 each.
inline constexpr long long kMaxParserSteps = 60'000'000;

// What counts against the bounds of a page, for the tests.
struct MarkupBoundsReport {
    qsizetype nestingCut = -1;   // where the page was cut for its nesting, -1 where it was not
    qsizetype stepsCut = -1;     // where it was cut for the parser's work (kMaxParserSteps), -1 where it was not
    long long parserSteps = 0;   // the steps of the parser's walks in the part kept
    int tagsShortened = 0;       // tags whose attributes past kMaxAttributesPerTag were left out
    int deepestNesting = 0;      // the deepest element open in the part kept (elements above it in the tree, and itself)
};

// The part of a page (UTF-8) the parser is given: at most kMaxParsedBytes, cut on a character boundary, and
// no further than the first tag (or text, which reopens formatting elements) at which the markup nests deeper
// than kMaxNesting elements or the parser's walks would pass kMaxParserSteps, with every tag's attributes
// past kMaxAttributesPerTag left out (the text of a page never depends on them). Both are found by a model of
// the parser's tree construction (html::OpenElements); comments and the contents of script, style, textarea,
// title and the like are stepped over. Linear in the size of the page.
QByteArray boundedMarkup(const QByteArray& utf8, MarkupBoundsReport* report = nullptr);

} // namespace zev
