#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace zev::test {

// Small images written with libvips for the compressor and text-recognition tests.

// A `width` × `height` image of one colour. `bands` 1 (grey), 3 (RGB) or 4 (RGBA, `alpha` for every pixel),
// saved in the format the file name's extension names (.png, .gif, .jpg ...).
void writeSolidImage(const QString& path, int width, int height, int bands, int alpha = 255);

// A `width` × `height` JPEG as a camera writes it: an EXIF block with the camera's make "TestCam", the
// orientation tag `orientation` and a GPS block (latitude reference "N").
void writeJpegWithCameraMetadata(const QString& path, int width, int height, int orientation = 1);

// `text` in large black letters on a white background, as PNG.
void writeTextImage(const QString& path, const QString& text);

struct DecodedImage {
    bool ok = false;
    int width = 0;
    int height = 0;
    int bands = 0;
    QString loader;           // "jpegload_buffer", ...
    std::vector<double> pixel; // the centre pixel, one value per band
};

// Decodes encoded image bytes in memory.
DecodedImage decodeImage(const QByteArray& bytes);

} // namespace zev::test
