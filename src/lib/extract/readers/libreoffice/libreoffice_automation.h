#pragma once

#include "extract/readers/libreoffice/com_worker.h"
#include "extract/readers/libreoffice/office_automation.h"

#include <QString>

#include <atomic>
#include <memory>

namespace zev {

class LibreOfficeSession;
struct LibreOfficeSessionOptions;
struct Workbook;

// The automation layer where the office application is LibreOffice: one LibreOffice, kept running headless
// for the automation thread, serves Word, Excel and PowerPoint alike; each ProgID's application is a handle
// on it. Documents are read through it with the office suite's component API, opened hidden and read-only.
// Lives on the automation thread like every platform.
class LibreOfficeAutomation final : public OfficeAutomationPlatform {
public:
    // `program` empty: LibreOffice as found on PATH. A read past `timeLimitSeconds` (starting LibreOffice
    // included) ends LibreOffice and fails with Timeout.
    explicit LibreOfficeAutomation(QString program = {}, double timeLimitSeconds = 120);
    LibreOfficeAutomation(const LibreOfficeSessionOptions& options, double timeLimitSeconds);
    ~LibreOfficeAutomation() override;

    Status initializeThread() override;
    // Word, Excel, PowerPoint: handles on the one LibreOffice; quitting any of them ends it, and the next read
    // through any of them starts a new one.
    std::shared_ptr<OfficeApplication> createApplication(const QString& progId) override;
    void releaseLeftovers() override { }
    void uninitializeThread() override; // ends LibreOffice and removes the private folder
    // Available when LibreOffice and the companion's Python are installed: programs that can be run. Thread-safe;
    // starts nothing (the first read starts LibreOffice), and logs when the answer changes.
    bool checkAvailable() override;

    // On the automation thread only: starts LibreOffice unless it runs, within the layer's time limit, as a read
    // would (the next read then uses it). Throws its failure.
    void ensureStarted();

    // On the automation thread only: LibreOffice's process, 0 when none runs.
    qint64 officeProcessId() const;
    // On the automation thread only: the pipe of the running LibreOffice, empty when none runs.
    QString officePipe() const;
    // On the automation thread only: the run folder of the kept LibreOffice, empty before its first start.
    QString runFolder() const;
    // On the automation thread only: whether the running LibreOffice has a private view of /tmp.
    bool inPrivateTmpView() const;

private:
    LibreOfficeSession& session();

    const std::unique_ptr<LibreOfficeSessionOptions> m_options;
    const double m_timeLimitSeconds;
    std::shared_ptr<LibreOfficeSession> m_session; // touched only on the automation thread
    std::atomic<int> m_lastAnswer { -1 };          // the last answer of checkAvailable that was logged
};

// The sheets of a workbook as the automation layer reports them: for each of the first `maxSheets`
// sheets, the block between its first and last used cell (a single value when that is one cell).
std::vector<AutomationSheet> automationSheetsOf(const Workbook& workbook, int maxSheets);

} // namespace zev
