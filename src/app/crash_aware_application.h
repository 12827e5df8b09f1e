#pragma once

#include <QApplication>

namespace zev {

class ModalSeam;

// The program's QApplication: an exception escaping an event handler or slot ends only that handler. On the
// GUI thread it takes the dialog path of the crash handler (record, CRITICAL log line, network or crash
// dialog); on any other thread the record-only path.
class CrashAwareApplication final : public QApplication {
public:
    CrashAwareApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Makes the crash handler show its dialogs through `seam` (which must live until the end of the program).
void installCrashDialogs(ModalSeam& seam);

} // namespace zev
