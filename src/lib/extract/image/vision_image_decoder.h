#pragma once

#include "common/result.h"
#include "common/rgb_image.h"

#include <QString>

namespace zev {

// Decodes an image file for the built-in vision model, which takes raw pixels (its own decoder knows few
// formats): turned upright by its orientation tag, brought to opaque sRGB (transparency over white) and
// shrunk with the Lanczos filter so that the longer side is at most `maxSide`, while it loads. Within the
// process's image limits: an image whose header names too many pixels is refused undecoded
// ("ImageTooLarge"), and a decode that holds the image lock past its time limit gives up ("Timeout").
// Takes the image lock. Never throws.
Result<RgbImage> decodeImageForVisionModel(const QString& imagePath, int maxSide = 2048);

} // namespace zev
