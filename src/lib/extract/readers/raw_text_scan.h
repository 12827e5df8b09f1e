#pragma once

#include "extract/reader_result.h"

#include <QString>

namespace zev {

// The raw-byte scans of the legacy Office readers: the file is decoded with each encoding in turn (dropping
// bytes that do not decode) and searched for runs of readable text. UTF-16 is read at both byte alignments;
// runs made only of code points U+xx00 (UTF-16 read one byte off), or in UTF-16 only of code points of two
// text bytes (8-bit text read as UTF-16), are no text; accented Latin letters continue a run. The first encoding whose runs
// pass wins, unless it dropped bytes inside its runs and a later encoding passes without dropping any.
// The file is read in chunks and each decoding stops once it has the runs the text needs, so memory stays
// bounded whatever the file's size.
enum class RawScanVariant {
    WordDocument, // ".doc": utf-8, gbk, utf-16le, latin1; runs of 6+ characters; first 20 runs; > 50 characters
    Presentation  // ".ppt": utf-16le, utf-8, gbk, latin1; runs of 16+ characters; of the first 30, those > 20; > 100
};

// The text and "文本提取(<encoding>)" of the first encoding whose runs pass, or an empty result.
ReaderResult scanRawText(const QString& path, RawScanVariant variant);

} // namespace zev
