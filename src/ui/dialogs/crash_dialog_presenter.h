#pragma once

#include "foundation/crash_presenter.h"

namespace zev {

class ModalSeam;

// Shows the crash handler's dialogs as critical boxes through the window's modal seam (so tests answer
// them without a blocking event loop). Called on the GUI thread only. The seam must outlive the presenter.
class CrashDialogPresenter final : public CrashPresenter {
public:
    explicit CrashDialogPresenter(ModalSeam& seam);
    void showErrorDialog(const QString& title, const QString& message, const QString& details) override;

private:
    ModalSeam& m_seam;
};

} // namespace zev
