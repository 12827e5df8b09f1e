#include "extract/jpeg_shrinker.h"

#include "extract/image_library.h"
#include "extract/opaque_rgb.h"

#include <QFile>
#include <QFileInfo>

#include <vips/vips8>

#include <cstdio>
#include <cstdlib>

namespace zev {

namespace {

QString modeName(const vips::VImage& image)
{
    return imageModeName(image.get_image());
}

QString sizeText(int width, int height)
{
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

} // namespace

vips::VImage toOpaqueRgb(vips::VImage image, const std::function<void(const QString&)>& note)
{
    const QString before = modeName(image);
    const bool plainRgb = image.bands() == 3 && image.format() == VIPS_FORMAT_UCHAR
        && image.interpretation() != VIPS_INTERPRETATION_CMYK && image.interpretation() != VIPS_INTERPRETATION_LAB;
    if (plainRgb)
        return image;

    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() < 3) // a grey image the colour conversion left alone
        image = image.bandjoin({ image, image });
    if (image.has_alpha() || image.bands() > 3) {
        image = image.flatten(vips::VImage::option()->set("background", std::vector<double> { 255.0, 255.0, 255.0 }));
        if (note)
            note(QStringLiteral("转换模式: %1 -> RGB (白色背景合成透明区域)").arg(before));
    } else if (note) {
        note(QStringLiteral("转换模式: %1 -> RGB").arg(before));
    }
    if (image.bands() > 3)
        image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    return image;
}

vips::VImage shrunkToFit(vips::VImage image, int maxSize)
{
    const PixelSize original{image.width(), image.height()};
    const PixelSize target = fittedSize(original, maxSize);
    if (target.width == original.width && target.height == original.height)
        return image;
    if (target.width <= 0 || target.height <= 0)
        throw Error(QStringLiteral("ValueError"), QStringLiteral("cannot resize %1 to %2")
                                                       .arg(sizeText(original.width, original.height),
                                                            sizeText(target.width, target.height)));
    image = image.resize(double(target.width) / original.width,
        vips::VImage::option()->set("vscale", double(target.height) / original.height)->set("kernel", VIPS_KERNEL_LANCZOS3));
    // The resampler rounds; the size promised is the one with fractions dropped.
    if (image.width() != target.width || image.height() != target.height)
        image = image.embed(0, 0, target.width, target.height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return image;
}

QString currentImageErrorText()
{
    try {
        throw;
    } catch (const vips::VError& failure) {
        vips_error_clear();
        return QString::fromUtf8(failure.what()).trimmed();
    } catch (...) {
        return Error::fromCurrentException().text();
    }
}

PixelSize fittedSize(PixelSize size, int maxSize)
{
    if (size.width <= maxSize && size.height <= maxSize)
        return size;
    // ratio = maxSize / longer side, in exact integer arithmetic: with doubles, 1700 × (1024 / 1700) comes out
    // just below 1024 and the dropped fraction would cost the longer side a pixel.
    const qint64 longer = std::max(size.width, size.height);
    return { int(qint64(size.width) * maxSize / longer), int(qint64(size.height) * maxSize / longer) };
}

Result<QByteArray> shrinkImageToJpeg(const QString& imagePath, const JpegShrinkOptions& options)
{
    try {
        ensureImageLibraryStarted();
        const auto& note = options.note;
        const QByteArray encodedPath = QFile::encodeName(imagePath);
        // Decoding errors (a truncated file among them) fail the load instead of giving grey pixels.
        vips::VImage image = vips::VImage::new_from_file(
            encodedPath.constData(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        if (note)
            note(QStringLiteral("已打开: 尺寸=%1, 模式=%2").arg(sizeText(image.width(), image.height()), modeName(image)));
        if (options.forceDecode) {
            if (note)
                note(QStringLiteral("开始解码"));
            image = image.copy_memory();
            if (note)
                note(QStringLiteral("解码完成"));
        }

        image = toOpaqueRgb(image, note);

        const PixelSize original { image.width(), image.height() };
        image = shrunkToFit(image, options.maxSize);
        if (note && (image.width() != original.width || image.height() != original.height))
            note(QStringLiteral("缩放: %1 -> %2").arg(sizeText(original.width, original.height),
                sizeText(image.width(), image.height())));

        // The JPEG travels to a vision provider: it carries pixels only, never the source's metadata (EXIF
        // camera and comment fields, GPS position, XMP, IPTC, ICC).
        VipsBlob* blob = image.jpegsave_buffer(
            vips::VImage::option()->set("Q", options.quality)->set("optimize_coding", true)->set("strip", true));
        size_t length = 0;
        const void* data = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
        QByteArray jpeg(static_cast<const char*>(data), qsizetype(length));
        vips_area_unref(VIPS_AREA(blob));
        if (jpeg.isEmpty())
            return Error(QStringLiteral("OSError"), QStringLiteral("the JPEG encoder wrote nothing"));
        if (note)
            note(QStringLiteral("编码JPEG: 质量=%1, 大小=%2KB").arg(options.quality).arg(jpeg.size() / 1024.0, 0, 'f', 1));
        return jpeg;
    } catch (const vips::VError& error) {
        vips_error_clear();
        return Error(QStringLiteral("OSError"), QString::fromUtf8(error.what()).trimmed());
    } catch (...) {
        return Error::fromCurrentException();
    }
}

int runImageCompressChild(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: <image path> <longest side> <quality>\n", stderr);
        return 1;
    }
    bool sizeOk = false;
    bool qualityOk = false;
    JpegShrinkOptions options;
    options.maxSize = QByteArray(argv[2]).toInt(&sizeOk);
    options.quality = QByteArray(argv[3]).toInt(&qualityOk);
    options.forceDecode = false;
    if (!sizeOk || !qualityOk || options.maxSize <= 0 || options.quality < 1 || options.quality > 100) {
        std::fputs("invalid longest side or quality\n", stderr);
        return 1;
    }
    const Result<QByteArray> jpeg = shrinkImageToJpeg(QFile::decodeName(argv[1]), options);
    if (!jpeg) {
        std::fprintf(stderr, "%s\n", jpeg.error().describe().toUtf8().constData());
        return 1;
    }
    const QByteArray& bytes = jpeg.value();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) || std::fflush(stdout) != 0) {
        std::fputs("cannot write the JPEG bytes\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace zev
