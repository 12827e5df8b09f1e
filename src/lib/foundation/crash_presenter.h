#pragma once

#include <QString>

namespace zev {

// How the crash handler shows its dialogs. The engine only knows this interface; the window installs a
// presenter that shows real dialogs on the GUI thread, and tests install one that records the calls.
class CrashPresenter {
public:
    virtual ~CrashPresenter() = default;
    virtual void showErrorDialog(const QString& title, const QString& message, const QString& details) = 0;
    virtual void showNetworkErrorDialog(const QString& title, const QString& message, const QString& details) = 0;
    virtual void showCrashDialog(const QString& errorType, const QString& message, const QString& details) = 0;
};

} // namespace zev
