#include "extract/text/plain_text_check.h"

#include "common/regular_file.h"
#include "common/text_cut.h"
#include "extract/text/legacy_encoding_detection.h"
#include "extract/text/text_decoding.h"

#include <QFile>

namespace zev {

namespace {

// Implausible characters allowed per character read: a stray control character or two in a long text.
constexpr qsizetype kCharactersPerImplausible = 50;

} // namespace

bool holdsPlainText(const QByteArray& bytes, bool whole)
{
    try {
        if (bytes.isEmpty())
            return false;
        const TextEncoding encoding = detectTextEncoding(bytes);
        auto decoder = StreamingDecoder::create(encoding.name, StreamingDecoder::InvalidBytes::Mark);
        if (!decoder)
            return false;
        const QByteArray text = bytes.mid(encoding.bomLength);
        const QString read = decoder.value()->feed(text.constData(), text.size(), whole);
        const qsizetype characters = codePointCount(read);
        if (characters == 0)
            return false;
        return qsizetype(implausibleCharacters(read)) * kCharactersPerImplausible <= characters;
    } catch (...) {
        return false;
    }
}

bool fileHoldsPlainText(const QString& path)
{
    QFile file;
    if (!openRegularFile(file, path))
        return false;
    const QByteArray sample = file.read(kEncodingSampleBytes);
    return holdsPlainText(sample, file.atEnd());
}

} // namespace zev
