/*
 * Makes small test images with libvips and decodes encoded bytes back into a few facts a test can
 * compare. The writers start the image library first, build the picture as a pipeline and save it
 * by file name. The camera variant saves a plain JPEG, reads it back and splices a hand-built EXIF
 * segment into the bytes. Writers throw on failure, while decoding reports it through `ok`.
 */
#include "image_fixture.h"

#include "extract/image/image_library.h"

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
    // Adding the colour vector gives a wider number format, so the result is cast back to 8 bits.
    // The vector needs one value per band.
    vips::VImage image = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", bands)) + colour)
                             .cast(VIPS_FORMAT_UCHAR);
    // This only relabels the bands for the saver; no pixel value changes.
    image = image.copy(vips::VImage::option()->set("interpretation",
        bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    image.write_to_file(QFile::encodeName(path).constData());
}

void writeJpegWithCameraMetadata(const QString& path, int width, int height, int orientation)
{
    writeSolidImage(path, width, height, 3);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the JPEG back");
    const QByteArray jpeg = file.readAll();
    file.close();
    // Explicit return types: a `+` of byte arrays returned as `auto` would outlive its operands.
    const auto bytes = [](std::initializer_list<int> values) -> QByteArray {
        QByteArray out;
        for (const int v : values)
            out.append(char(v & 0xff));
        return out;
    };
    const auto le16 = [&](int v) -> QByteArray { return bytes({ v, v >> 8 }); };
    const auto le32 = [&](int v) -> QByteArray { return le16(v & 0xffff) + le16((v >> 16) & 0xffff); };
    // Little-endian TIFF: IFD0 at 8 with Make (ASCII, 8 bytes at 50), Orientation (SHORT) and the GPS IFD
    // (at 58), which holds GPSLatitudeRef "N".
    QByteArray tiff = "II" + le16(42) + le32(8);
    // IFD0 takes 2 + 3 × 12 + 4 = 42 bytes from offset 8, so the make starts at 50 and, being 8
    // bytes long, puts the GPS IFD at 58. Adding or removing an entry shifts both offsets.
    tiff += le16(3) + le16(0x010f) + le16(2) + le32(8) + le32(50)
        + le16(0x0112) + le16(3) + le32(1) + le16(orientation) + le16(0)
        + le16(0x8825) + le16(4) + le32(1) + le32(58)
        + le32(0);
    tiff += QByteArray("TestCam\0", 8);
    tiff += le16(1) + le16(0x0001) + le16(2) + le32(2) + QByteArray("N\0\0\0", 4) + le32(0);
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes: 6 + 76 bytes of EXIF give 84. The segment
    // goes straight after the two-byte start marker.
    const int length = int(app1.size()) + 2;
    const QByteArray withExif = jpeg.left(2) + bytes({ 0xff, 0xe1, length >> 8, length }) + app1 + jpeg.mid(2);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(withExif) != withExif.size())
        throw std::runtime_error("cannot write the JPEG");
}

void writeTextImage(const QString& path, const QString& text)
{
    ensureImageLibraryStarted();
    const QByteArray utf8 = text.toUtf8();
    vips::VImage letters = vips::VImage::text(utf8.constData(),
        vips::VImage::option()->set("dpi", 300)->set("font", "DejaVu Sans Bold 24"));
    // The text mask has bright letters on black, so it is inverted.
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
        // Reading a pixel forces real decoding, so damaged pixel data can fail here although the
        // header was readable.
        decoded.pixel = image.getpoint(image.width() / 2, image.height() / 2);
        decoded.ok = true;
    } catch (const vips::VError&) {
        // libvips keeps error text in a shared buffer, which would otherwise leak into a later
        // message.
        vips_error_clear();
    }
    return decoded;
}

} // namespace zev::test
