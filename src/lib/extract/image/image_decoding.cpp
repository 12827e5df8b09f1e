/*
 * Opens images lazily at a reduced size and puts a time limit or stop request on the moment their
 * pixels are made. openShrunkToFit checks the header against the pixel limit, works out the target
 * size and returns a pipeline in which the pixels are not decoded yet, so a decoding error can
 * surface later, where the caller writes the image. The caller watches that image with a
 * DecodeDeadline before deriving from it, and turns a caught exception into an Error through
 * failure() or currentImageError().
 */
#include "extract/image/image_decoding.h"

#include "common/current_stop.h"
#include "extract/image/jpeg_shrinker.h"

#include <QFile>

namespace zev {

namespace {

bool turnsSideways(int orientation)
{
    return orientation >= 5 && orientation <= 8; // the orientations that rotate by 90 or 270 degrees
}

QString sizeText(int width, int height)
{
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

} // namespace

Result<ImageHeader> readImageHeaderWithin(const QString& path, qint64 maxPixels)
{
    Result<ImageHeader> header = readImageHeader(path);
    if (!header)
        return header;
    if (const Status within = checkImagePixels(header.value().width, header.value().height, maxPixels); !within)
        return within.error();
    return header;
}

ShrunkImage openShrunkToFit(const QString& path, const ShrinkOnLoad& options)
{
    ensureImageLibraryStarted();
    Result<ImageHeader> header = readImageHeaderWithin(path, options.maxPixels);
    if (!header)
        throw header.error();
    const ImageHeader& stored = header.value();
    // The stored sides of a quarter-turned photo are swapped against what is shown: 4000x3000 with
    // orientation 6 is fitted as 3000x4000, so a maxSize of 1024 gives 768x1024. Without the swap
    // the forced size below would squash the picture.
    const bool sideways = options.upright && turnsSideways(stored.orientation);
    const PixelSize shown = sideways ? PixelSize { stored.height, stored.width } : PixelSize { stored.width, stored.height };
    const PixelSize target = fittedSize(shown, options.maxSize);
    // A very thin picture can lose a side: 5000x2 fitted to 1024 has a height of 0.4, which drops
    // to 0.
    if (target.width <= 0 || target.height <= 0)
        throw Error(QStringLiteral("ValueError"), QStringLiteral("cannot resize %1 to %2")
                                                       .arg(sizeText(shown.width, shown.height), sizeText(target.width, target.height)));

    // Exactly the fitted size (each side scaled on its own), from the orientation the picture is shown in.
    vips::VImage image = vips::VImage::thumbnail(QFile::encodeName(path).constData(), target.width,
        vips::VImage::option()
            ->set("height", target.height)
            ->set("size", VIPS_SIZE_FORCE)
            ->set("no_rotate", !options.upright)
            ->set("fail_on", VIPS_FAIL_ON_ERROR));
    // The resampler rounds; the size promised is the one with fractions dropped.
    if (image.width() != target.width || image.height() != target.height)
        image = image.embed(0, 0, target.width, target.height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return { image, stored };
}

Error currentImageError()
{
    try {
        throw;
    } catch (const Error& error) {
        return error;
    } catch (const vips::VError& failure) {
        // The exception carries its own copy of the text; a buffer left filled would add it to the
        // message of the next failure.
        vips_error_clear();
        return Error(QStringLiteral("OSError"), QString::fromUtf8(failure.what()).trimmed());
    } catch (...) {
        return Error::fromCurrentException();
    }
}

DecodeDeadline::DecodeDeadline(std::chrono::milliseconds limit)
    : m_limit(limit)
    , m_end(std::chrono::steady_clock::now() + limit)
    , m_stop(currentStopToken())
{
}

DecodeDeadline::~DecodeDeadline()
{
    // The handlers hold a bare pointer to this object, and a watched image can outlive it through
    // other references, so they are disconnected before our reference is given up.
    for (const auto& [image, handler] : m_watched) {
        g_signal_handler_disconnect(image, handler);
        g_object_unref(image);
    }
}

void DecodeDeadline::watch(const vips::VImage& image)
{
    if (m_limit.count() <= 0 && !m_stop.stop_possible())
        return;
    VipsImage* watched = image.get_image();
    g_object_ref(watched);
    vips_image_set_progress(watched, TRUE);
    m_watched.emplace_back(watched, g_signal_connect(watched, "eval", G_CALLBACK(&DecodeDeadline::onEval), this));
}

void DecodeDeadline::onEval(VipsImage* image, VipsProgress*, void* self)
{
    auto* deadline = static_cast<DecodeDeadline*>(self);
    if (deadline->m_stop.stop_requested()) {
        deadline->m_stopped = true;
    } else {
        if (deadline->m_limit.count() <= 0 || std::chrono::steady_clock::now() < deadline->m_end)
            return;
        deadline->m_expired = true;
    }
    // The reason is stored before the kill, so that failure() finds it once the evaluation has
    // thrown.
    vips_image_set_kill(image, TRUE);
}

Error DecodeDeadline::failure() const
{
    // Called even when its result is replaced below, because it also empties the library's error
    // buffer.
    Error error = currentImageError();
    if (m_stopped.load())
        return stoppedForCaller(QStringLiteral("图片解码"));
    if (!expired())
        return error;
    return Error(QStringLiteral("Timeout"),
        QStringLiteral("图片解码超过 %1 秒，已放弃").arg(m_limit.count() / 1000.0, 0, 'f', 1));
}

} // namespace zev
