// MyWindow2: the prompt-based plan mode of the organise page.
#include "app/main_window.h"

namespace zev {

// `initial` step 19 (last): the mode row above the organise page's rule box.
void MyWindow2::_setup_procedural_mode_ui() { }

// The mode row is not built yet, so the classification mode is always the one chosen.
bool MyWindow2::_is_procedural_mode_active() const
{
    return false;
}

// The prompt-based flow is not built yet; nothing reaches it while the mode cannot be chosen.
void MyWindow2::_start_procedural_flow() { }

} // namespace zev
