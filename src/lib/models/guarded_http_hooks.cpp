/*
 * Holds three replaceable services as callables in function-local statics behind one mutex.
 * Installing moves a callable into its slot; reading hands out a copy, so callers run it after the
 * lock is gone and a later install does not touch a copy already taken. A slot that cannot serve
 * is answered with a fallback built on the spot, and the slot itself stays as it was.
 */
#include "guarded_http_hooks.h"

#include "local_model.h"

#include <mutex>

namespace zev {

namespace {

std::mutex& hooksMutex()
{
    static std::mutex m;
    return m;
}

ApiImageCompressor& compressorSlot() // guarded by hooksMutex()
{
    static ApiImageCompressor slot;
    return slot;
}

BuiltinTextGeneration& builtinSlot() // guarded by hooksMutex()
{
    static BuiltinTextGeneration slot;
    return slot;
}

VisionImageDecoder& decoderSlot() // guarded by hooksMutex()
{
    static VisionImageDecoder slot;
    return slot;
}

} // namespace

void installVisionImageDecoder(VisionImageDecoder decoder)
{
    std::lock_guard lock(hooksMutex());
    decoderSlot() = std::move(decoder);
}

VisionImageDecoder installedVisionImageDecoder()
{
    {
        std::lock_guard lock(hooksMutex());
        // The copy to return is made before the guard goes, so no install can change the slot in
        // the middle of it.
        if (decoderSlot())
            return decoderSlot();
    }
    return [](const QString&) -> Result<RgbImage> {
        return Error(QStringLiteral("RuntimeError"), QStringLiteral("图片解码器不可用"));
    };
}

void installApiImageCompressor(ApiImageCompressor compressor)
{
    std::lock_guard lock(hooksMutex());
    compressorSlot() = std::move(compressor);
}

ApiImageCompressor installedApiImageCompressor()
{
    {
        std::lock_guard lock(hooksMutex());
        if (compressorSlot())
            return compressorSlot();
    }
    return [](const QString&, int, int) -> Result<QByteArray> {
        return Error(QStringLiteral("RuntimeError"), QStringLiteral("图片压缩器不可用"));
    };
}

void installBuiltinTextGeneration(BuiltinTextGeneration generation)
{
    std::lock_guard lock(hooksMutex());
    builtinSlot() = std::move(generation);
}

BuiltinTextGeneration installedBuiltinTextGeneration()
{
    BuiltinTextGeneration generation;
    {
        std::lock_guard lock(hooksMutex());
        generation = builtinSlot();
    }
    // One empty member replaces both, so the loaded check and the generation never speak of two
    // different models.
    if (!generation.is_loaded || !generation.generate) {
        generation.is_loaded = [] { return get_local_model().is_loaded(); };
        generation.generate = [](const QString& prompt, int maxTokens) { return get_local_model().generate(prompt, maxTokens); };
    }
    return generation;
}

} // namespace zev
