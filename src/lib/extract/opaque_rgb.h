#pragma once

#include <QString>

#include <vips/vips8>

#include <functional>

namespace zev {

// The image as opaque 8-bit sRGB with three bands: palette, grey, 16-bit and CMYK images are converted, and
// transparency is composited over white. `note`, when set, receives one line naming the conversion made.
// Throws vips::VError when the image library refuses the image.
vips::VImage toOpaqueRgb(vips::VImage image, const std::function<void(const QString&)>& note = {});

// The image shrunk with the Lanczos filter so that neither side exceeds `maxSize` (ratio from the longer
// side, fractions dropped); a smaller image comes back as it is. Throws zev::Error (ValueError) when a side
// would become 0, vips::VError when the image library fails.
vips::VImage shrunkToFit(vips::VImage image, int maxSize);

// The text of the exception being handled, clearing the image library's error buffer for a vips::VError.
// Call only inside a catch block.
QString currentImageErrorText();

} // namespace zev
