/*
 * Keeps the process's image limits in two atomics, so that any thread can read or replace them
 * without a lock. The setting parser and the size check touch neither atomic: they work only on
 * what the caller passes in.
 */
#include "foundation/image_limits.h"

#include "foundation/config_store.h"

#include <atomic>

namespace zev {

namespace {

// Read separately: a reader that sees one field of an older setting with one of a newer one is harmless.
std::atomic<qint64> g_maxPixels { ImageLimits::kDefaultMaxPixels };
std::atomic<qint64> g_lockTimeLimitMs { ImageLimits {}.lockTimeLimit.count() };

} // namespace

ImageLimits imageLimits()
{
    ImageLimits limits;
    limits.maxPixels = g_maxPixels.load();
    limits.lockTimeLimit = std::chrono::milliseconds(g_lockTimeLimitMs.load());
    return limits;
}

void setImageLimits(const ImageLimits& limits)
{
    g_maxPixels = limits.maxPixels;
    g_lockTimeLimitMs = limits.lockTimeLimit.count();
}

qint64 maxImagePixelsSetting(const Config& config)
{
    bool ok = false;
    const qint64 value = config.value(QStringLiteral("image_max_pixels")).trimmed().toLongLong(&ok);
    // Zero, negative numbers and text such as "1e8" give the default; " 5000 " is trimmed and
    // gives 5000.
    return ok && value > 0 ? value : ImageLimits::kDefaultMaxPixels;
}

Status checkImagePixels(qint64 width, qint64 height, qint64 maxPixels)
{
    const qint64 pixels = width * height;
    // The limit itself still passes: 10000 x 10000 is accepted at 100,000,000, 10001 x 10000 is
    // not.
    if (pixels <= maxPixels)
        return Status::success();
    return Error(QStringLiteral("ImageTooLarge"),
        QStringLiteral("图片尺寸 %1x%2（%3 像素）超过上限 %4 像素，未解码").arg(width).arg(height).arg(pixels).arg(maxPixels));
}

} // namespace zev
