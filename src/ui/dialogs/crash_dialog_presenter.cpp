#include "crash_dialog_presenter.h"

#include "ui/dialogs/modal_seam.h"

namespace zev {

CrashDialogPresenter::CrashDialogPresenter(ModalSeam& seam)
    : m_seam(seam)
{
}

void CrashDialogPresenter::showErrorDialog(const QString& title, const QString& message, const QString& details)
{
    m_seam.ask(nullptr, QMessageBox::Critical, title, message, QMessageBox::Ok, QMessageBox::Ok, details);
}

} // namespace zev
