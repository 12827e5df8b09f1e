#pragma once

#include "common/result.h"
#include "extract/pdf/pdf_document.h"

#include <QByteArray>
#include <QString>

typedef struct _VipsImage VipsImage;

namespace zev {

// Starts libvips once for the process (operation cache off: it would hand back old pixels for a file that was
// rewritten under the same name). Safe to call from any thread, any number of times.
void ensureImageLibraryStarted();

struct ImageHeader {
    int width = 0;
    int height = 0;
    QString format; // "JPEG", "PNG", "GIF", "BMP", "TIFF", "WEBP", ...
    QString mode;   // "L", "LA", "RGB", "RGBA", "CMYK", "I;16", ...
    int orientation = 1; // the orientation tag (1 to 8; 1 upright, 5 to 8 turned by a quarter)
};

// The colour mode of a libvips image in the usual short names ("L", "LA", "RGB", "RGBA", "CMYK", "I;16").
QString imageModeName(VipsImage* image);

// Reads size, format and colour mode from the file's header without decoding its pixels.
Result<ImageHeader> readImageHeader(const QString& path);

// JPEG bytes of an RGB image (optimised coding).
Result<QByteArray> encodeJpeg(const RgbImage& image, int quality);

} // namespace zev
