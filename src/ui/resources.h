#pragma once

namespace zev {

// Registers the compiled-in resources (the .qrc of a static library is not picked up by the linker on its
// own). Call once before the first widget that uses ":/..." paths; repeated calls are harmless.
void initResources();

} // namespace zev
