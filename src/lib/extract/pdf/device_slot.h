#pragma once

namespace zev::pdf {

// Puts `replacement` into a device's function slot, keeping what was there in `saved`; an empty slot, which
// the device does not use, stays empty.
template <typename Slot>
void hookSlot(Slot& slot, Slot& saved, Slot replacement)
{
    saved = slot;
    if (saved)
        slot = replacement;
}

} // namespace zev::pdf
