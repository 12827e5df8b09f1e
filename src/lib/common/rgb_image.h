#pragma once

#include <QByteArray>

namespace zev {

// A decoded image: 8-bit RGB, rows top to bottom, no padding
// (pixels.size() == width * height * 3).
struct RgbImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

} // namespace zev
