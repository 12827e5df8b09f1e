#pragma once

#include "common/result.h"
#include "extract/image/image_library.h"
#include "foundation/image_limits.h"

#include <QString>

#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <utility>
#include <vector>

namespace zev {

// Whole-image decoding within the process's image limits (foundation/image_limits.h), shared by every place
// that decodes all of an image: the compressor and its companion program, the built-in vision model's
// decoder, the vision service's preparation and text recognition.

// The file's header without any pixels decoded; "ImageTooLarge" when it names more than `maxPixels` pixels.
Result<ImageHeader> readImageHeaderWithin(const QString& path, qint64 maxPixels);

struct ShrinkOnLoad {
    int maxSize = 1024;  // neither side of the result exceeds it (ratio from the longer side, fractions dropped)
    bool upright = true; // turned by its orientation tag first (the tag itself does not travel on)
    qint64 maxPixels = ImageLimits::kDefaultMaxPixels;
};

struct ShrunkImage {
    vips::VImage image; // not decoded yet: its pixels are made when it is written or evaluated
    ImageHeader header; // of the file as stored
};

// The image, lazily, at the size that fits `maxSize` (an image within it keeps its size). Its header is
// read first and an image above the pixel limit refused before anything of it is decoded; what is accepted
// is shrunk while it loads (a JPEG decoded at a reduced scale, a PNG streamed row by row), so that the
// pixels held at any time stay near the size of the result, never the whole bitmap. A decoding error (a
// truncated file among them) fails the later evaluation. Throws zev::Error (ImageTooLarge, the header's
// error, ValueError when a side would shrink to 0) or vips::VError.
ShrunkImage openShrunkToFit(const QString& path, const ShrinkOnLoad& options);

// The text of the exception being handled as an Error: a zev::Error as it is, the image library's failure
// as an OSError (its error buffer cleared). Call only inside a catch block.
Error currentImageError();

// A time limit on image evaluations: once `limit` has passed since construction, the image library stops
// computing every watched image (and everything derived from it afterwards) at its next piece, and the
// evaluation fails. A limit of 0 or less never expires. A stop request on the stop token of the work that
// made the deadline (common/current_stop.h) ends the evaluations the same way. Watch an image before
// deriving the pipeline from it; keep the deadline alive until its evaluations ended. Used by one thread at
// a time.
class DecodeDeadline final {
public:
    explicit DecodeDeadline(std::chrono::milliseconds limit);
    ~DecodeDeadline();
    DecodeDeadline(const DecodeDeadline&) = delete;
    DecodeDeadline& operator=(const DecodeDeadline&) = delete;

    void watch(const vips::VImage& image);
    bool expired() const { return m_expired.load(); }
    // Inside a catch block: "Timeout" naming the limit when the deadline (or a stop request) ended the
    // evaluation, otherwise currentImageError().
    Error failure() const;

private:
    static void onEval(VipsImage* image, VipsProgress* progress, void* self);

    const std::chrono::milliseconds m_limit;
    const std::chrono::steady_clock::time_point m_end;
    const std::stop_token m_stop;
    std::atomic<bool> m_expired { false }; // set from the image library's worker threads
    std::atomic<bool> m_stopped { false }; // likewise
    std::vector<std::pair<VipsImage*, gulong>> m_watched; // each held by a reference of ours
};

} // namespace zev
