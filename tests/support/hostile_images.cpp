#include "hostile_images.h"

#include "extract/image/image_library.h"

#include <QFile>
#include <QtEndian>

#include <vips/vips8>
#include <zlib.h>

#include <stdexcept>

namespace zev::test {

namespace {

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()));
    return bigEndian32(quint32(data.size())) + typed + bigEndian32(quint32(crc));
}

// Feeds `count` zero bytes to the stream and returns what it writes with `flush`.
QByteArray deflateZeros(z_stream& stream, qint64 count, int flush)
{
    static const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    qint64 left = count;
    for (;;) {
        const qint64 piece = std::min<qint64>(left, zeros.size());
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(piece);
        left -= piece;
        const int mode = left == 0 ? flush : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            if (deflate(&stream, mode) == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        if (left == 0)
            return out;
    }
}

} // namespace

QByteArray deflatedZeros(qint64 count)
{
    // After a sync flush the compressor has emptied its state, and the next megabyte of zeros after a window
    // of zeros encodes to the same bytes wherever it stands, so one such segment repeated stands for all the
    // zeros in between.
    constexpr qint64 segment = 1 << 20;
    z_stream stream {};
    if (deflateInit(&stream, 9) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    QByteArray compressed;
    if (count < 3 * segment) {
        compressed = deflateZeros(stream, count, Z_FINISH);
    } else {
        compressed = deflateZeros(stream, segment, Z_SYNC_FLUSH); // with the zlib header
        const QByteArray repeated = deflateZeros(stream, segment, Z_SYNC_FLUSH);
        const qint64 repeats = count / segment - 1;
        compressed.reserve(compressed.size() + repeated.size() * repeats + 64);
        for (qint64 i = 0; i < repeats; ++i)
            compressed += repeated;
        QByteArray last = deflateZeros(stream, count % segment, Z_FINISH);
        // The stream's own checksum covers only what it was fed; Adler-32 of `count` zeros is a = 1, b = count.
        last.chop(4);
        compressed += last + bigEndian32(quint32((count % 65521) << 16 | 1));
    }
    deflateEnd(&stream);
    return compressed;
}

void writeBlackPng(const QString& path, int width, int height)
{
    // Filter byte 0 and black pixels: every byte of the row data is zero.
    const QByteArray compressed = deflatedZeros(qint64(height) * (1 + qint64(width) * 3));

    QByteArray header = bigEndian32(quint32(width)) + bigEndian32(quint32(height));
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, standard filters, not interlaced
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", header);
    for (qsizetype at = 0; at < compressed.size(); at += 1 << 20)
        png += pngChunk("IDAT", compressed.mid(at, 1 << 20));
    png += pngChunk("IEND", QByteArray());
    writeAll(path, png);
}

void writeJpegClaimingSize(const QString& path, int claimedWidth, int claimedHeight)
{
    ensureImageLibraryStarted();
    const auto band = [] { return vips::VImage::gaussnoise(300, 300, vips::VImage::option()->set("sigma", 60.0)); };
    vips::VImage noise = band()
                             .bandjoin({ band(), band() })
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buffer = nullptr;
    size_t length = 0;
    vips_jpegsave_buffer(noise.get_image(), &buffer, &length, "Q", 75, nullptr);
    if (!buffer)
        throw std::runtime_error("jpegsave failed");
    QByteArray jpeg(static_cast<const char*>(buffer), qsizetype(length));
    g_free(buffer);
    // Walk the marker segments to the frame header (SOF0..SOF15 except DHT, JPG and DAC) and rewrite its size.
    for (qsizetype at = 2; at + 9 < jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const int length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            jpeg[at + 5] = char(claimedHeight >> 8);
            jpeg[at + 6] = char(claimedHeight);
            jpeg[at + 7] = char(claimedWidth >> 8);
            jpeg[at + 8] = char(claimedWidth);
            writeAll(path, jpeg);
            return;
        }
        at += 2 + length;
    }
    throw std::runtime_error("no frame header in the JPEG");
}

void writePhotoJpeg(const QString& path, int width, int height)
{
    ensureImageLibraryStarted();
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage photo = (xy.bandjoin(xy[0] + xy[1]) * (255.0 / (width + height)) + vips::VImage::gaussnoise(width, height) * 0.3)
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    photo.jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 90));
}

} // namespace zev::test
