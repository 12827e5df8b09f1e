#include "extract/pdf/held_memory.h"

#include <algorithm>
#include <cstdlib>

#include <malloc.h>

namespace zev::pdf {

namespace {

void* heldMalloc(void* user, size_t size)
{
    auto* held = static_cast<HeldMemory*>(user);
    if (held->refuses(size))
        return nullptr;
    void* block = std::malloc(size);
    if (block)
        held->add(qint64(malloc_usable_size(block)));
    return block;
}

// MuPDF grows some arrays by a fixed step (a text object by 36 glyphs at a time), which costs a copy of the
// whole array per step once the allocator cannot grow it in place: a page that shows millions of glyphs in
// one text object then spends its time copying. Large blocks therefore grow by half again, and a block that
// already holds the size asked for is kept as it is.
void* heldRealloc(void* user, void* old, size_t size)
{
    constexpr size_t kGrownGeometrically = size_t(1) << 16;
    auto* held = static_cast<HeldMemory*>(user);
    const size_t before = old ? malloc_usable_size(old) : 0;
    if (old && size <= before && size >= before / 2)
        return old;
    if (old && size > before && size >= kGrownGeometrically)
        size = std::max(size, before + before / 2);
    if (size > before && held->refuses(size - before))
        return nullptr;
    void* block = std::realloc(old, size);
    if (block)
        held->add(qint64(malloc_usable_size(block)) - qint64(before));
    else if (size == 0 && old)
        held->add(-qint64(before)); // freed
    return block;
}

void heldFree(void* user, void* block)
{
    if (!block)
        return;
    static_cast<HeldMemory*>(user)->add(-qint64(malloc_usable_size(block)));
    std::free(block);
}

} // namespace

fz_alloc_context countingAllocator(HeldMemory& held)
{
    return fz_alloc_context { &held, heldMalloc, heldRealloc, heldFree };
}

} // namespace zev::pdf
