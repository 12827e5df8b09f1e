/*
 * Draws test pictures with libvips and reads image bytes back as plain values a test can compare.
 * The two writers build a picture in memory and leave the format to the file name's suffix; the
 * decoder takes bytes instead of a path. Each of the three starts the image library itself, so a
 * test may call them in any order. Errors from libvips escape the writers as exceptions, while the
 * decoder catches them and returns a result not marked ok.
 */
#include "image_fixture.h"

#include "extract/image_library.h"

#include <QFile>

#include <vips/vips8>

#include <stdexcept>

namespace zev::test {

void writeSolidImage(const QString& path, int width, int height, int bands, int alpha)
{
    ensureImageLibraryStarted();
    std::vector<double> colour;
    switch (bands) {
    case 1:
        colour = { 90 };
        break;
    case 3:
        colour = { 200, 30, 30 };
        break;
    case 4:
        colour = { 200, 30, 30, double(alpha) };
        break;
    default:
        throw std::invalid_argument("bands");
    }
    // Black is zero in each band, so adding the vector leaves the colour itself; the sum is no
    // longer 8 bit and has to be cast back.
    vips::VImage image = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", bands)) + colour)
                             .cast(VIPS_FORMAT_UCHAR);
    image = image.copy(vips::VImage::option()->set("interpretation",
        bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    image.write_to_file(QFile::encodeName(path).constData());
}

void writeTextImage(const QString& path, const QString& text)
{
    ensureImageLibraryStarted();
    const QByteArray utf8 = text.toUtf8();
    vips::VImage letters = vips::VImage::text(utf8.constData(),
        vips::VImage::option()->set("dpi", 300)->set("font", "DejaVu Sans Bold 24"));
    vips::VImage ink = (255 - letters).cast(VIPS_FORMAT_UCHAR);
    vips::VImage page = ink.embed(60, 60, ink.width() + 120, ink.height() + 120,
        vips::VImage::option()->set("extend", VIPS_EXTEND_WHITE));
    page = page.colourspace(VIPS_INTERPRETATION_sRGB);
    page.write_to_file(QFile::encodeName(path).constData());
}

DecodedImage decodeImage(const QByteArray& bytes)
{
    ensureImageLibraryStarted();
    DecodedImage decoded;
    try {
        vips::VImage image = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
        decoded.width = image.width();
        decoded.height = image.height();
        decoded.bands = image.bands();
        const char* loader = nullptr;
        if (vips_image_get_string(image.get_image(), VIPS_META_LOADER, &loader) == 0 && loader)
            decoded.loader = QString::fromUtf8(loader);
        // Opening reads little more than the header; asking for a pixel forces decoding, so ok is
        // set only after it.
        decoded.pixel = image.getpoint(image.width() / 2, image.height() / 2);
        decoded.ok = true;
    } catch (const vips::VError&) {
        vips_error_clear();
    }
    return decoded;
}

} // namespace zev::test
