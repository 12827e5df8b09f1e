// MyWindow2: the settings page and the language switch.
#include "app/main_window.h"

#include <QStackedWidget>

namespace zev {

// `initial` steps 10 to 16, in this order, then 18 (see MyWindow2::initial).
void MyWindow2::initial_settings_save_connection() { } // btn_save -> save
void MyWindow2::load_settings_fields() { }             // the settings fields and the model box from config.ini
void MyWindow2::initdata() { }
void MyWindow2::initial_language_box() { }             // the language box, then update_ui_translations once
void MyWindow2::create_settings_extra_buttons() { }    // test, vision, video plug-in, local model, log buttons
void MyWindow2::initial_model_selection() { }          // on_model_selection_changed, check_initial_model_selection
void MyWindow2::load_saved_prompts() { }               // prompts, output folder, prompt auto-save
void MyWindow2::initial_local_model_autoload() { }     // the 1000 ms single shot of _auto_load_local_models

void MyWindow2::show_page3()
{
    stackedWidget->setCurrentIndex(static_cast<int>(NavPage::Settings));
    set_buttons();
    select_navigation_button(NavPage::Settings);
}

} // namespace zev
