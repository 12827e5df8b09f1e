#pragma once

#include "common/result.h"
#include "foundation/image_limits.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace zev {

// The image work of the compressor, shared by the in-process path and the companion program: reads the
// image's header and refuses an image above `maxPixels` (ImageTooLarge) before decoding any of it; decodes
// the rest shrunk while it loads so that neither side exceeds `maxSize` (never enlarging it; Lanczos filter),
// turned upright by its orientation tag; brings it to opaque 8-bit RGB (transparency composited over white)
// and encodes it as optimised JPEG of `quality` without any of the source's metadata.
//
// `note`, when set, receives one line per step (opened, converted, resized, decoded, encoded) without any
// prefix. A `timeLimit` above 0 ends a decode that takes longer ("Timeout"). The caller holds the image lock
// where one is needed; this function takes none. Never throws.
struct JpegShrinkOptions {
    int maxSize = 1024;
    int quality = 75;
    qint64 maxPixels = ImageLimits::kDefaultMaxPixels;
    std::chrono::milliseconds timeLimit { 0 };
    std::function<void(const QString&)> note;
};

Result<QByteArray> shrinkImageToJpeg(const QString& imagePath, const JpegShrinkOptions& options);

// The size a side pair takes under `maxSize`: unchanged when both fit, else both scaled by the smaller of
// maxSize / width and maxSize / height, fractions dropped (a side may become 0, which the encoder refuses).
struct PixelSize {
    int width = 0;
    int height = 0;
};
PixelSize fittedSize(PixelSize size, int maxSize);

// The companion program's whole job: arguments image path, longest side, quality and, optionally, the pixel
// limit (the default limit without it); the JPEG bytes on standard output and status 0, or a reason on
// standard error and status 2 for an image refused for its size (kRefusedImageStatus), 1 for any other
// failure. Loads no window toolkit.
constexpr int kRefusedImageStatus = 2;
int runImageCompressChild(int argc, char** argv);

} // namespace zev
