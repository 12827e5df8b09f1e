// MyWindow2: the prompt-based plan mode of the organise page.
#include "app/main_window.h"

namespace zev {

// `initial` step 19 (last): the mode row above the organise page's rule box.
void MyWindow2::_setup_procedural_mode_ui() { }

} // namespace zev
