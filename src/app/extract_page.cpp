// MyWindow2: the text-extraction page.
#include "app/main_window.h"

namespace zev {

// After the navigation switched to the page: the page's own work.
void MyWindow2::extract_page_shown() { }

} // namespace zev
