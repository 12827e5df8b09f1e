#pragma once

#include "extract/reader_result.h"

#include <QString>

namespace zev {

// The raw-byte scans of the legacy Office readers: the file is decoded with each encoding in turn (dropping
// bytes that do not decode) and searched for runs of readable text. The file is read in chunks and each
// decoding stops once it has the runs the text needs, so memory stays bounded whatever the file's size.
enum class RawScanVariant {
    WordDocument, // ".doc": utf-8, gbk, utf-16le, latin1; runs of 6+ characters; first 20 runs; > 50 characters
    Presentation  // ".ppt": utf-16le, utf-8, gbk, latin1; runs of 16+ characters; of the first 30, those > 20; > 100
};

// The text and "文本提取(<encoding>)" of the first encoding whose runs pass, or an empty result.
ReaderResult scanRawText(const QString& path, RawScanVariant variant);

} // namespace zev
