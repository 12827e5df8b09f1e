// MyWindow2: the file search page.
#include "app/main_window.h"

namespace zev {

// After the navigation switched to the page: its first-show set-up, then the scanning view while a scan
// runs, the results view when the index has entries, else the folder choice.
void MyWindow2::search_page_shown() { }

} // namespace zev
