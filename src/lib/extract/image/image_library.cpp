/*
 * Wraps the C interface of libvips: starting it, reading an image's header and encoding raw RGB
 * pixels as JPEG. readImageHeader and encodeJpeg start the library themselves, so their callers
 * need no set-up call first. When the library fails, the Error returned takes its text from the
 * library's process-wide error buffer, which is emptied at the same time. Results are copied into
 * Qt types before the library's images and buffers are released.
 */
#include "extract/image/image_library.h"

#include <QFile>
#include <QFileInfo>

#include <vips/vips.h>

#include <mutex>

namespace zev {

namespace {

Error vipsError(const QString& what)
{
    const QString detail = QString::fromUtf8(vips_error_buffer()).trimmed();
    vips_error_clear();
    return Error(QStringLiteral("OSError"), detail.isEmpty() ? what : what + QStringLiteral(": ") + detail);
}

// Strips the loader's name down to the format: "pngload_buffer" loses "_buffer", then "load", and
// comes back as "PNG".
QString formatName(const QString& loader, const QString& path)
{
    QString name = loader;
    for (const char* suffix : { "_source", "_buffer", "_file" })
        if (name.endsWith(QLatin1String(suffix)))
            name.chop(int(qstrlen(suffix)));
    if (name.endsWith(QLatin1String("load")))
        name.chop(4);
    if (name.isEmpty() || name == QLatin1String("magick")) {
        // The generic loader names no format: the file's extension does.
        name = QFileInfo(path).suffix();
        if (name.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0)
            name = QStringLiteral("jpeg");
        else if (name.compare(QLatin1String("tif"), Qt::CaseInsensitive) == 0)
            name = QStringLiteral("tiff");
    }
    return name.toUpper();
}

} // namespace

QString imageModeName(VipsImage* image)
{
    const int bands = vips_image_get_bands(image);
    const VipsInterpretation interpretation = vips_image_get_interpretation(image);
    const VipsBandFormat format = vips_image_get_format(image);
    // Tested before the band count, since four-band CMYK would otherwise be named RGBA.
    if (interpretation == VIPS_INTERPRETATION_CMYK && bands >= 4)
        return QStringLiteral("CMYK");
    switch (bands) {
    case 1:
        return (format == VIPS_FORMAT_USHORT) ? QStringLiteral("I;16") : QStringLiteral("L");
    case 2:
        return QStringLiteral("LA");
    case 3:
        return QStringLiteral("RGB");
    case 4:
        return QStringLiteral("RGBA");
    default:
        return QStringLiteral("%1 bands").arg(bands);
    }
}

void ensureImageLibraryStarted()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("zevorurud");
        vips_cache_set_max(0);
    });
}

Result<ImageHeader> readImageHeader(const QString& path)
{
    ensureImageLibraryStarted();
    const QByteArray encoded = QFile::encodeName(path);
    VipsImage* image = vips_image_new_from_file(encoded.constData(), nullptr);
    if (!image)
        return vipsError(QStringLiteral("cannot identify image file"));
    ImageHeader header;
    header.width = vips_image_get_width(image);
    header.height = vips_image_get_height(image);
    const char* loader = nullptr;
    // Asking for the type first keeps a missing field from leaving a message in the error buffer.
    // The string belongs to the image, so it is used before the image is released.
    if (vips_image_get_typeof(image, VIPS_META_LOADER) && vips_image_get_string(image, VIPS_META_LOADER, &loader) == 0)
        header.format = formatName(QString::fromUtf8(loader), path);
    else
        header.format = formatName(QString(), path);
    header.mode = imageModeName(image);
    int orientation = 1;
    // A tag outside 1 to 8, such as 0, is ignored and the header keeps its default of 1.
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) && vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) == 0
        && orientation >= 1 && orientation <= 8)
        header.orientation = orientation;
    g_object_unref(image);
    return header;
}

Result<QByteArray> encodeJpeg(const RgbImage& image, int quality)
{
    ensureImageLibraryStarted();
    // Widened before multiplying: 40000x30000 pixels need 3,600,000,000 bytes, more than an int
    // holds. A shorter buffer is refused because the library would read past its end.
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < qsizetype(image.width) * image.height * 3)
        return Error(QStringLiteral("ValueError"), QStringLiteral("empty image"));
    // Wraps the caller's pixels without copying them, so they must stay alive until the unref
    // below.
    VipsImage* memory = vips_image_new_from_memory(
        image.pixels.constData(), size_t(image.pixels.size()), image.width, image.height, 3, VIPS_FORMAT_UCHAR);
    if (!memory)
        return vipsError(QStringLiteral("cannot wrap the image"));
    void* buffer = nullptr;
    size_t length = 0;
    const int failed = vips_jpegsave_buffer(memory, &buffer, &length, "Q", quality, "optimize_coding", TRUE, nullptr);
    g_object_unref(memory);
    if (failed)
        return vipsError(QStringLiteral("cannot encode JPEG"));
    QByteArray bytes(static_cast<const char*>(buffer), qsizetype(length));
    g_free(buffer);
    return bytes;
}

} // namespace zev
