/*
 * Turns an image file into an upright, size-limited JPEG copy without metadata, or a file into
 * base64 text. The pixels are decoded and encoded under the process-wide image lock and a time
 * limit; the temporary file is written after the lock is released. Failures while preparing a copy
 * are thrown and gathered in one handler that removes a half-made copy, logs and returns the
 * error. optimize_image_for_ai builds on that and swaps an error for the source path.
 */
#include "extract/image/image_processor.h"

#include "common/atomic_file.h"
#include "extract/image/image_decoding.h"
#include "extract/image/image_library.h"
#include "foundation/folders.h"
#include "foundation/image_lock.h"
#include "foundation/logger.h"

#include <QFile>

#include <vips/vips8>

namespace zev {

namespace {

// RGB and grey stay as they are; every other mode becomes RGB, its transparency dropped (not composited).
vips::VImage toRgbOrGrey(vips::VImage image)
{
    const VipsInterpretation interpretation = image.interpretation();
    const bool grey = interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16
        || (image.bands() <= 2 && interpretation != VIPS_INTERPRETATION_CMYK);
    if (grey) {
        if (image.bands() > 1)
            image = image.extract_band(0);
        // Converting scales 16-bit grey down (32768 becomes 128), whereas a bare cast would clip
        // everything above 255 to white.
        if (image.format() != VIPS_FORMAT_UCHAR)
            image = image.colourspace(VIPS_INTERPRETATION_B_W);
        if (image.format() != VIPS_FORMAT_UCHAR)
            image = image.cast(VIPS_FORMAT_UCHAR);
        return image;
    }
    // Done before bands are dropped: a CMYK image needs its fourth band for the conversion, and
    // cutting it to three first would lose the black.
    if (interpretation != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() > 3)
        image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    return image;
}

} // namespace

Result<QString> ImageProcessor::prepare_image_for_ai(const QString& image_path, int max_size) const
{
    QString copy;
    try {
        ensureImageLibraryStarted();
        const ImageLimits limits = imageLimits();
        QByteArray jpeg;
        {
            std::lock_guard lock(image_lock());
            // Started once the lock is held, so time spent waiting for other image work does not
            // count.
            DecodeDeadline deadline(limits.lockTimeLimit);
            try {
                const ShrunkImage opened = openShrunkToFit(image_path, { max_size, true, limits.maxPixels });
                deadline.watch(opened.image);
                const vips::VImage image = toRgbOrGrey(opened.image);
                // Pixels only: the photo's EXIF (camera, GPS position), XMP, IPTC and ICC data stay at home.
                VipsBlob* blob = image.jpegsave_buffer(
                    vips::VImage::option()->set("Q", 85)->set("optimize_coding", true)->set("strip", true));
                size_t length = 0;
                const void* data = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
                jpeg = QByteArray(static_cast<const char*>(data), qsizetype(length));
                vips_area_unref(VIPS_AREA(blob));
            } catch (...) {
                // Translated here, while the deadline still exists to tell a timeout from a
                // decoding error; the outer handler passes the Error on unchanged.
                throw deadline.failure();
            }
        }
        const Result<QString> created = createPrivateTempFile(QStringLiteral("optimized_"), QStringLiteral(".jpg"));
        if (!created)
            throw created.error();
        copy = created.value();
        QFile file(copy);
        // The flush brings out a write error, such as a full disk, that buffering could hide until
        // the close.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(jpeg) != jpeg.size() || !file.flush())
            throw Error(QStringLiteral("OSError"), QStringLiteral("cannot write ") + copy + QStringLiteral(": ") + file.errorString());
        file.close();
        logger().info(QStringLiteral("图片优化完成: ") + image_path + QStringLiteral(" -> ") + copy);
        return copy;
    } catch (...) {
        const Error error = currentImageError();
        if (!copy.isEmpty())
            QFile::remove(copy);
        logger().error(QStringLiteral("图片优化失败: ") + error.text());
        return error;
    }
}

QString ImageProcessor::optimize_image_for_ai(const QString& image_path, int max_size) const
{
    const Result<QString> copy = prepare_image_for_ai(image_path, max_size);
    // The result may be the source itself, so a caller that deletes the copy must first compare it
    // with image_path.
    return copy ? copy.value() : image_path;
}

QString ImageProcessor::encode_image_to_base64(const QString& image_path) const
{
    const Result<QByteArray> bytes = readWholeFile(image_path);
    if (!bytes) {
        logger().error(QStringLiteral("图片base64编码失败: ") + bytes.error().text());
        return {};
    }
    return QString::fromLatin1(bytes.value().toBase64());
}

} // namespace zev
