#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace zev {

// The image work of the compressor, shared by the in-process path and the companion program: opens the image,
// brings it to opaque 8-bit RGB (transparency composited over white), shrinks it with the Lanczos filter so that
// neither side exceeds `maxSize` (never enlarging it) and encodes it as optimised JPEG of `quality`.
//
// `note`, when set, receives one line per step (opened, decoded, converted, resized, encoded) without any
// prefix. `forceDecode` decodes every pixel straight after opening, so that a broken file fails there.
// The caller holds the image lock where one is needed; this function takes none. Never throws.
struct JpegShrinkOptions {
    int maxSize = 1024;
    int quality = 75;
    bool forceDecode = true;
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

// The companion program's whole job: arguments image path, longest side and quality; the JPEG bytes on standard
// output and status 0, or status 1 with a reason on standard error. Loads no window toolkit.
int runImageCompressChild(int argc, char** argv);

} // namespace zev
