#pragma once

#include "common/result.h"

#include <QtGlobal>

#include <chrono>

namespace zev {

class Config;

// What one image may cost the process. An image whose header names more pixels than `maxPixels` is refused
// before any of it is decoded; a decode that has held the image lock for `lockTimeLimit` gives up, so that
// no single image keeps every other image step of the process waiting. A PDF page render stops after
// `lockTimeLimit` too.
struct ImageLimits {
    static constexpr qint64 kDefaultMaxPixels = 100'000'000;
    qint64 maxPixels = kDefaultMaxPixels;
    std::chrono::milliseconds lockTimeLimit { 20'000 };
};

// The limits every decoder of the process reads; start-up sets them from the settings. Any thread.
ImageLimits imageLimits();
void setImageLimits(const ImageLimits& limits);

// The settings' pixel limit (`image_max_pixels`, a positive whole number); absent, empty or anything else
// gives the default.
qint64 maxImagePixelsSetting(const Config& config);

// Success when `width` × `height` is within `maxPixels`; otherwise the error "ImageTooLarge", whose text
// names the size and the limit.
Status checkImagePixels(qint64 width, qint64 height, qint64 maxPixels);

} // namespace zev
