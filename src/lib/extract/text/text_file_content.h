#pragma once

#include "common/result.h"

#include <QString>

class QIODevice;

namespace zev {

// What a text file holds for its reader: an ".rtf" file whose bytes are RTF as its visible text (see
// RtfTextReader), any other text file in its own encoding (readDecodedText). Stops once `maxChars` code
// points are read (all of it when negative; the result may run a little past the limit: cut it). Fails
// (OSError) with the device's error text when reading fails. The content extractor, the document loader and
// through it the search scanner read text files here.
Result<QString> readTextFileContent(QIODevice& device, const QString& extension, qsizetype maxChars);

} // namespace zev
