#include "extract/image/jpeg_shrinker.h"

#include "extract/image/image_decoding.h"
#include "extract/image/image_library.h"
#include "extract/image/opaque_rgb.h"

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
    DecodeDeadline deadline(options.timeLimit);
    try {
        const auto& note = options.note;
        const ShrunkImage opened = openShrunkToFit(imagePath, { options.maxSize, true, options.maxPixels });
        deadline.watch(opened.image);
        if (note)
            note(QStringLiteral("已打开: 尺寸=%1, 模式=%2").arg(sizeText(opened.header.width, opened.header.height), opened.header.mode));

        const vips::VImage image = toOpaqueRgb(opened.image, note);
        if (note && (image.width() != opened.header.width || image.height() != opened.header.height))
            note(QStringLiteral("缩放: %1 -> %2").arg(sizeText(opened.header.width, opened.header.height),
                sizeText(image.width(), image.height())));

        // The JPEG travels to a vision provider: it carries pixels only, never the source's metadata (EXIF
        // camera and comment fields, GPS position, XMP, IPTC, ICC).
        if (note)
            note(QStringLiteral("开始解码"));
        VipsBlob* blob = image.jpegsave_buffer(
            vips::VImage::option()->set("Q", options.quality)->set("optimize_coding", true)->set("strip", true));
        if (note)
            note(QStringLiteral("解码完成"));
        size_t length = 0;
        const void* data = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
        QByteArray jpeg(static_cast<const char*>(data), qsizetype(length));
        vips_area_unref(VIPS_AREA(blob));
        if (jpeg.isEmpty())
            return Error(QStringLiteral("OSError"), QStringLiteral("the JPEG encoder wrote nothing"));
        if (note)
            note(QStringLiteral("编码JPEG: 质量=%1, 大小=%2KB").arg(options.quality).arg(jpeg.size() / 1024.0, 0, 'f', 1));
        return jpeg;
    } catch (...) {
        return deadline.failure();
    }
}

int runImageCompressChild(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fputs("usage: <image path> <longest side> <quality> [pixel limit]\n", stderr);
        return 1;
    }
    bool sizeOk = false;
    bool qualityOk = false;
    bool limitOk = true;
    JpegShrinkOptions options;
    options.maxSize = QByteArray(argv[2]).toInt(&sizeOk);
    options.quality = QByteArray(argv[3]).toInt(&qualityOk);
    if (argc == 5)
        options.maxPixels = QByteArray(argv[4]).toLongLong(&limitOk);
    if (!sizeOk || !qualityOk || !limitOk || options.maxSize <= 0 || options.quality < 1 || options.quality > 100
        || options.maxPixels <= 0) {
        std::fputs("invalid longest side, quality or pixel limit\n", stderr);
        return 1;
    }
    const Result<QByteArray> jpeg = shrinkImageToJpeg(QFile::decodeName(argv[1]), options);
    if (!jpeg) {
        std::fprintf(stderr, "%s\n", jpeg.error().describe().toUtf8().constData());
        return jpeg.error().kind() == QLatin1String("ImageTooLarge") ? kRefusedImageStatus : 1;
    }
    const QByteArray& bytes = jpeg.value();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) || std::fflush(stdout) != 0) {
        std::fputs("cannot write the JPEG bytes\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace zev
