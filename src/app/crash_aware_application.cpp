/*
 * Stops exceptions at Qt's event dispatch, sorts them by thread for the crash handler, and
 * installs the presenter for its dialogs.
 */
#include "crash_aware_application.h"

#include "foundation/crash_handler.h"
#include "ui/dialogs/crash_dialog_presenter.h"

#include <QThread>

namespace zev {

CrashAwareApplication::CrashAwareApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool CrashAwareApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const Error error = Error::fromCurrentException();
        // thread() is the thread the application object lives in, the GUI thread.
        if (QThread::currentThread() == thread())
            handle_gui_exception(error);
        else
            handle_thread_exception(error);
        // The event counts as not handled.
        return false;
    }
}

void installCrashDialogs(ModalSeam& seam)
{
    setCrashPresenter(std::make_shared<CrashDialogPresenter>(seam));
}

} // namespace zev
