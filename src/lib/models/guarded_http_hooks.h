#pragma once

#include "common/result.h"
#include "common/rgb_image.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace zev {

// What the guarded image calls need of parts that start-up installs: the image compressor for uploads
// (JPEG bytes of an image cut to a longest side at a quality) and the built-in text model. Until a
// compressor is installed it fails with "图片压缩器不可用"; without an installed generation the process's
// built-in text model (get_local_model) answers. Install and read from any thread.
using ApiImageCompressor = std::function<Result<QByteArray>(const QString& imagePath, int maxSize, int quality)>;

struct BuiltinTextGeneration {
    std::function<bool()> is_loaded;
    // The answer to one prompt under the model's default system prompt; may throw.
    std::function<QString(const QString& prompt, int maxTokens)> generate;
};

void installApiImageCompressor(ApiImageCompressor compressor); // empty: back to "not available"
ApiImageCompressor installedApiImageCompressor();

// The image decoder of the built-in vision model: an image file as upright, opaque RGB of at most 2048 px on
// its longer side. Until one is installed it fails with "图片解码器不可用".
using VisionImageDecoder = std::function<Result<RgbImage>(const QString& imagePath)>;

void installVisionImageDecoder(VisionImageDecoder decoder); // empty: back to "not available"
VisionImageDecoder installedVisionImageDecoder();

void installBuiltinTextGeneration(BuiltinTextGeneration generation); // empty members: back to the built-in model
BuiltinTextGeneration installedBuiltinTextGeneration();

} // namespace zev
