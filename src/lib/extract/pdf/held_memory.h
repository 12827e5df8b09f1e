#pragma once

#include <QtGlobal>

#include <mupdf/fitz.h>

#include <atomic>

namespace zev::pdf {

// What MuPDF holds for one document, counted by its context's allocator. While a text pass is watched, its
// growth is bounded: past kSoftGrowth the pass is ended at MuPDF's next operator (text accumulated within
// one operator's text object is still handed over, and cut to what is asked), and an allocation that would
// take it past kHardGrowth fails, so that no single operator can build more. Used by the context's thread only.
struct HeldMemory {
    static constexpr qint64 kSoftGrowth = qint64(128) << 20;
    static constexpr qint64 kHardGrowth = qint64(192) << 20;

    qint64 bytes = 0;
    qint64 passStart = 0;
    fz_cookie* pass = nullptr; // the watched pass's cookie; null when no pass is watched
    bool exceeded = false;

    void watch(fz_cookie* cookie)
    {
        pass = cookie;
        passStart = bytes;
        exceeded = false;
    }
    void unwatch() { pass = nullptr; }

    bool refuses(size_t size) const { return pass && bytes - passStart + qint64(size) > kHardGrowth; }
    void add(qint64 delta)
    {
        bytes += delta;
        if (pass && !exceeded && bytes - passStart > kSoftGrowth) {
            exceeded = true;
            std::atomic_ref<int>(pass->abort).store(1);
        }
    }
};

// The allocator of a MuPDF context whose blocks are counted into `held`, which outlives the context.
fz_alloc_context countingAllocator(HeldMemory& held);

} // namespace zev::pdf
