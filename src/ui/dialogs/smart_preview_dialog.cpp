/*
 * Reduces the plan preview to a yes-or-no question by hiding one button and replacing the execute
 * action.
 */
#include "smart_preview_dialog.h"

#include <QPushButton>

namespace zev {

SmartPreviewDialog::SmartPreviewDialog(const Plan& plan, QWidget* parent, const QString& language, ModalSeam* seam)
    : ProceduralPreviewDialog(plan, parent, language, {}, seam)
{
    if (btn_regenerate)
        btn_regenerate->hide();
}

void SmartPreviewDialog::_on_execute()
{
    // Set before accept(), whose signals may reach code that reads it.
    executed = true;
    accept();
}

} // namespace zev
