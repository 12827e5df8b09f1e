#pragma once

#include <QString>

#include <vips/vips8>

#include <functional>

namespace zev {

// The image as opaque 8-bit sRGB with three bands: palette, grey, 16-bit and CMYK images are converted, and
// transparency is composited over white. `note`, when set, receives one line naming the conversion made.
// Throws vips::VError when the image library refuses the image.
vips::VImage toOpaqueRgb(vips::VImage image, const std::function<void(const QString&)>& note = {});

} // namespace zev
