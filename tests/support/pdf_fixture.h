#pragma once

#include <QByteArray>
#include <QStringList>

namespace zev::test {

// A small valid PDF with one page per entry: a text page shows the entry's text in Helvetica, an empty entry
// gives a page with a filled square and no text layer (a "scanned" page).
QByteArray makePdf(const QStringList& pageTexts);

} // namespace zev::test
