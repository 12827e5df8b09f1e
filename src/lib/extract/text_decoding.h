#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace zev {

// Decodes bytes of a named encoding ("utf-8", "gbk", "utf-16le", "latin1", ...) through ICU, dropping
// bytes that do not decode. Qt 6.4 has no GBK codec, so every legacy decoding of the program goes here.
// Feed a file in chunks: a character split between two chunks is decoded whole. Not thread-safe: one per caller.
class StreamingDecoder final {
public:
    // Fails (OSError) when ICU does not know the encoding.
    static Result<std::unique_ptr<StreamingDecoder>> create(const QString& encoding);
    ~StreamingDecoder();
    StreamingDecoder(const StreamingDecoder&) = delete;
    StreamingDecoder& operator=(const StreamingDecoder&) = delete;

    // Decodes the next chunk; `last` flushes a trailing incomplete sequence (it is dropped).
    QString feed(const char* data, qsizetype size, bool last);

private:
    explicit StreamingDecoder(void* converter) : m_converter(converter) {}
    void* m_converter; // UConverter*, owned
};

// One-shot decoding of a whole buffer, dropping undecodable bytes. An unknown encoding gives empty text.
QString decodeDroppingInvalid(const QByteArray& bytes, const QString& encoding);

// UTF-8, dropping undecodable bytes.
inline QString decodeUtf8DroppingInvalid(const QByteArray& bytes)
{
    return decodeDroppingInvalid(bytes, QStringLiteral("utf-8"));
}

} // namespace zev
