#pragma once

#include <QByteArray>
#include <QSize>
#include <QStringList>

namespace zev::test {

// A small valid PDF with one page per entry: a text page shows the entry's text in Helvetica, an empty entry
// gives a page with a filled square and no text layer (a "scanned" page). Pages are 400 × 200 points unless
// `pageSize` says otherwise.
QByteArray makePdf(const QStringList& pageTexts, QSize pageSize = QSize(400, 200));

} // namespace zev::test
