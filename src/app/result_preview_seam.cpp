/*
 * Shows a plan modally and returns the dialog's executed flag, ignoring what exec() itself
 * returns.
 */
#include "app/result_preview_seam.h"

#include "ui/dialogs/smart_preview_dialog.h"

namespace zev {

bool openSmartPreview(const Plan& plan, QWidget* parent, const QString& language, ModalSeam& modal)
{
    SmartPreviewDialog dialog(plan, parent, language, &modal);
    dialog.exec();
    return dialog.executed;
}

} // namespace zev
