#pragma once

#include <QPalette>
#include <QString>

class QWidget;

namespace zev {

// The window's dark look for the dialogs Qt builds itself (message boxes and its own file dialog), which do
// not sit under the page sheets: the theme's backgrounds rgb(14, 14, 14) and rgb(28, 29, 28), the accent
// #19AF39, the text #EBEBEB and the muted text #B7B7B7. GUI thread only.
QPalette dark_dialog_palette();
QString dark_dialog_sheet();

// Gives `dialog` and everything inside it the dark look (palette and sheet).
void apply_dark_dialog_theme(QWidget* dialog);

} // namespace zev
