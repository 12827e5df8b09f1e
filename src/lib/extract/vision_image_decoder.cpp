/*
 * Decodes an image file into packed RGB bytes for a vision model, upright, without transparency
 * and shrunk to a side limit. Failures come back as an Error value instead of an exception.
 */
#include "extract/vision_image_decoder.h"

#include "extract/image_library.h"
#include "extract/opaque_rgb.h"
#include "foundation/image_lock.h"

#include <QFile>

#include <vips/vips8>

namespace zev {

Result<RgbImage> decodeImageForVisionModel(const QString& imagePath, int maxSide)
{
    try {
        ensureImageLibraryStarted();
        // Held to the end, since libvips may put off decoding until the pixels are written out.
        std::lock_guard lock(image_lock());
        const QByteArray encodedPath = QFile::encodeName(imagePath);
        vips::VImage image = vips::VImage::new_from_file(
            encodedPath.constData(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        image = toOpaqueRgb(image.autorot());
        image = shrunkToFit(image, maxSide);
        size_t size = 0;
        void* memory = image.write_to_memory(&size);
        RgbImage rgb;
        rgb.width = image.width();
        rgb.height = image.height();
        // Copies the pixels, because the buffer from libvips must be released with g_free.
        rgb.pixels = QByteArray(static_cast<const char*>(memory), qsizetype(size));
        g_free(memory);
        // Three bytes per pixel: 4 by 2 must give 24.
        if (rgb.pixels.size() != qsizetype(rgb.width) * rgb.height * 3)
            return Error(QStringLiteral("OSError"), QStringLiteral("The image decoded to an unexpected size"));
        return rgb;
    } catch (const Error& error) {
        return error;
    } catch (...) {
        return Error(QStringLiteral("OSError"), currentImageErrorText());
    }
}

} // namespace zev
