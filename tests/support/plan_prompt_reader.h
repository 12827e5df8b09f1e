#pragma once

#include <QString>
#include <QStringList>

namespace zev::test {

// The heading under which a Chinese planning request lists its batch's files.
QString planListHeading();

// The file names a planning request lists (image summary lines and metadata left out); empty when the text
// holds no Chinese file list.
QStringList listedBatchNames(const QString& requestText);

} // namespace zev::test
