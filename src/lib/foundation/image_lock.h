#pragma once

#include <mutex>

namespace zev {

// The process-wide image lock: serialises the image library's decoding and encoding in the image
// compressor, the vision service, the older loader and text recognition. Hold it only around the image
// work itself, never while waiting for a model.
std::mutex& image_lock();

} // namespace zev
