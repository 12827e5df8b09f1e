#pragma once

#include "extract/readers/ooxml/zip_package.h"

#include <QString>

#include <optional>
#include <vector>

namespace zev {

// The Office Open XML readers of the document readers, over one package parser of our own.
// Each opens its own package: safe to call from many threads at once. Failures are errors, never exceptions.
// Each reads the main part the package's relationships name and the parts that part's relationships name
// (package_relationships.h).

// Body paragraphs (each non-blank one a trimmed line), then table rows (non-blank cells joined by " | ", a
// cell's paragraphs and nested tables' rows on lines of their own), stopping once `maxChars` characters were
// collected; the lines joined by "\n" and cut to the limit. Content controls count in their place, and so do
// text boxes: a box's paragraphs and tables are read, once, where it is anchored, as content of that place.
Result<QString> readDocxParagraphsAndTables(const QString& path, int maxChars);

// All text of the document's parts in document order (headers, body with text boxes and content controls,
// footers): paragraphs end with a line break, tabs and breaks kept; trimmed and cut to the limit.
// Reads only files that really are .docx packages.
Result<QString> convertDocxToText(const QString& path, int maxChars);

struct PptxSlideText {
    int number = 0;    // from 1, in presentation order
    QStringList texts; // one per shape with text, or per table row
};
struct PptxSlides {
    int slideCount = 0;
    QStringList slideTexts; // "幻灯片 N:\n" + the slide's texts, one per line; slides without text left out
    std::vector<PptxSlideText> slides; // the same slides, their texts apart
};
// Slides in presentation order, at most `maxSlides`, stopping once the collected length reaches `maxChars`.
// `onOpened` is told the slide count before the slides are read.
Result<PptxSlides> readPptxSlides(const QString& path, int maxSlides, int maxChars, const std::function<void(int)>& onOpened = {});

} // namespace zev
