#include "extract/image/vision_image_decoder.h"

#include "extract/image/image_decoding.h"
#include "extract/image/opaque_rgb.h"
#include "foundation/image_lock.h"

#include <vips/vips8>

namespace zev {

Result<RgbImage> decodeImageForVisionModel(const QString& imagePath, int maxSide)
{
    try {
        ensureImageLibraryStarted();
        const ImageLimits limits = imageLimits();
        std::lock_guard lock(image_lock());
        DecodeDeadline deadline(limits.lockTimeLimit);
        try {
            const ShrunkImage opened = openShrunkToFit(imagePath, { maxSide, true, limits.maxPixels });
            deadline.watch(opened.image);
            const vips::VImage image = toOpaqueRgb(opened.image);
            size_t size = 0;
            void* memory = image.write_to_memory(&size);
            RgbImage rgb;
            rgb.width = image.width();
            rgb.height = image.height();
            rgb.pixels = QByteArray(static_cast<const char*>(memory), qsizetype(size));
            g_free(memory);
            if (rgb.pixels.size() != qsizetype(rgb.width) * rgb.height * 3)
                return Error(QStringLiteral("OSError"), QStringLiteral("The image decoded to an unexpected size"));
            return rgb;
        } catch (...) {
            return deadline.failure();
        }
    } catch (...) {
        return currentImageError();
    }
}

} // namespace zev
