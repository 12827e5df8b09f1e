#pragma once

#include <QPointer>
#include <QString>
#include <QThread>

namespace zev {

class FileSearchScanner;

// The search scan's thread: its body runs the scanner's `run`.
//
// Ownership: the thread takes the scanner as a child (both live on the GUI thread; only `run` executes on
// the scan thread), and deletes itself, and so the scanner, once its thread has finished, never while it
// runs. Whoever starts it keeps QPointers only.
class FileSearchScanThread final : public QThread {
    Q_OBJECT
public:
    explicit FileSearchScanThread(FileSearchScanner* scanner);

    FileSearchScanner* scanner() const { return m_scanner; }

Q_SIGNALS:
    // Something escaped the scanner (it catches its own failures, so this is a last guard).
    void error_occurred(const QString& message);

protected:
    void run() override;

private:
    QPointer<FileSearchScanner> m_scanner;
};

} // namespace zev
