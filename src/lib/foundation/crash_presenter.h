#pragma once

#include <QString>

#include <memory>

namespace zev {

// How the crash handler shows its dialogs. The engine only knows this interface; the window installs a
// presenter that shows a critical box (through the modal seam) on the GUI thread. The crash handler calls
// it only on the GUI thread: texts are already composed and scrubbed of secrets.
class CrashPresenter {
public:
    virtual ~CrashPresenter() = default;
    // A critical box with an OK button; `details` (may be empty) is the box's detailed text.
    virtual void showErrorDialog(const QString& title, const QString& message, const QString& details) = 0;
};

// The presenter the crash handler uses from now on (nullptr: none; dialogs then go to standard error).
void setCrashPresenter(std::shared_ptr<CrashPresenter> presenter);
std::shared_ptr<CrashPresenter> crashPresenter();

} // namespace zev
