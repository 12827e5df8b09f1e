#pragma once

#include "extract/readers/com_worker.h"
#include "extract/readers/office_automation.h"

#include <QString>

#include <memory>

namespace zev {

class LibreOfficeConverter;
struct Workbook;

// The automation layer where the office application is LibreOffice: Word, Excel and PowerPoint files are
// converted headless to .docx, .xlsx or .pptx and read by the Office Open XML readers into the layer's plain
// data. Lives on the automation thread like every platform; each conversion is one process that ends with it.
class LibreOfficeAutomation final : public OfficeAutomationPlatform {
public:
    // `program` empty: LibreOffice as found on PATH. A conversion past `timeLimitSeconds` is ended.
    explicit LibreOfficeAutomation(QString program = {}, double timeLimitSeconds = 120);
    ~LibreOfficeAutomation() override;

    Status initializeThread() override;
    std::shared_ptr<OfficeApplication> createApplication(const QString& progId) override; // Word, Excel, PowerPoint
    void releaseLeftovers() override { }
    void uninitializeThread() override; // removes the private profile
    // The program is found and a tiny generated text file converts to .docx.
    bool checkAvailable() override;

private:
    const QString m_program;
    const double m_timeLimitSeconds;
    std::shared_ptr<LibreOfficeConverter> m_converter; // touched only on the automation thread
};

// The sheets of a converted workbook as the automation layer reports them: for each of the first `maxSheets`
// sheets, the block between its first and last used cell (a single value when that is one cell).
std::vector<AutomationSheet> automationSheetsOf(const Workbook& workbook, int maxSheets);

} // namespace zev
