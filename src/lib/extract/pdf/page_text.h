#pragma once

#include <QByteArray>

#include <mupdf/fitz.h>

namespace zev::pdf {

// A page's structured text as UTF-8, printed as MuPDF prints it (each line's characters and a line break, and a
// further line break after each block), except that a line whose right-to-left text the page drew in visual
// order (see drawnInVisualOrder) is put into logical order, in the paragraph direction of the page's
// predominant script. Touches no MuPDF context; may throw std::bad_alloc.
QByteArray printedPageText(const fz_stext_page* page);

// printedPageText as a MuPDF buffer, for a caller inside fz_try: failures come as MuPDF errors.
fz_buffer* newPageTextBuffer(fz_context* ctx, const fz_stext_page* page);

} // namespace zev::pdf
