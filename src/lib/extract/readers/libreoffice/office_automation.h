#pragma once

#include "common/error.h"
#include "extract/readers/libreoffice/com_worker.h"
#include "extract/readers/spreadsheet.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace zev {

// What the automation layer reads out of an open Office file, as plain data. The objects behind it (documents,
// workbooks, ranges, presentations, shapes) never leave the platform's implementation of the application.

struct AutomationSheet {
    QString name;
    bool failed = false;                     // reading this sheet failed: it is skipped
    QString failure;
    bool hasUsedRange = false;
    std::optional<QString> singleValue;      // a used range of one cell
    std::vector<QStringList> rows;           // a used range of a block: its rows (empty texts for empty cells)
};

struct AutomationSlide {
    bool failed = false;
    QString failure;
    QStringList shapeTexts; // the texts of the shapes that have a text frame holding text
};

// The failure of an automation task whose document is password-protected (kind "PermissionError"). Such a
// file's bytes are encrypted: no other reading of them gives its text.
class PasswordProtectedError final : public Error {
public:
    explicit PasswordProtectedError(QString text) : Error(QStringLiteral("PermissionError"), std::move(text)) { }
};

// The failure of an automation task whose file the office application knows no document format of, and whose
// bytes are no plain text either (kind "ValueError"): LibreOffice takes such bytes (random bytes, a format it
// has no filter for) through its plain-text import, whose text would be noise. No scan of the bytes reads
// more; the application itself is fine and stays.
class NoDocumentFormatError final : public Error {
public:
    explicit NoDocumentFormatError(QString text) : Error(QStringLiteral("ValueError"), std::move(text)) { }
};

// An Office application of the automation layer. Every call runs on the automation thread; each opens the file
// read-only, reads it and closes it without saving (also on failure), then returns.
class OfficeDocumentReader : public OfficeApplication {
public:
    virtual QString readDocumentText(const QString& path) = 0;                              // Word
    virtual std::vector<AutomationSheet> readWorkbook(const QString& path, int maxSheets) = 0; // Excel
    // Excel: the cells of the first `maxSheets` sheets at their places, each sheet from its first used row
    // on, at most `maxRows` rows; a formula gives its last computed value as the application shows it.
    virtual Workbook readSheets(const QString& path, int maxSheets, int maxRows) = 0;
    virtual std::vector<AutomationSlide> readPresentation(const QString& path, int maxSlides, int* slideCount) = 0;
};

// The failure of an automation task whose office application could not be started (every start tried failed;
// the text says why, the kind is that failure's): the file was not read, and while the application is installed
// no scan of the file's raw bytes stands in for it.
class OfficeStartError final : public Error {
public:
    explicit OfficeStartError(const Error& error) : Error(error.kind(), error.text()) { }
};

// The automation check: whether the platform's office application is installed and can be run, asked anew each
// time (it costs a look along PATH). False where LibreOffice is not installed, so every automation step is
// skipped there; a start that failed never makes it false.
bool officeAutomationAvailable();

// The process's automation layer: LibreOffice run headless (one shared instance).
std::shared_ptr<OfficeAutomationPlatform> officeAutomationPlatform();

// At the program's start: removes what office automation of runs that no longer exist left behind.
void removeOfficeAutomationLeftovers();
// At the program's end: stops the automation thread after the task it runs, so that the office application is
// asked to end (and killed when it does not in time); waits at most `limit`.
void endOfficeAutomation(std::chrono::milliseconds limit);

// The automation tasks of the readers. Each runs on the worker it is given, returns plain text only, and after
// a failure drops its application (so the next task starts a fresh one) and passes the failure on.
QString wordTask(COMWorker& worker, const QString& path);
QString excelTask(COMWorker& worker, const QString& path);
// The cells of a workbook as the table readers want them: its first 5 sheets, each from its first used row
// on, the heading row and the 50 rows after it.
Workbook workbookTask(COMWorker& worker, const QString& path);
QStringList powerPointTask(COMWorker& worker, const QString& path);

inline const QString kWordProgId = QStringLiteral("Word.Application");
inline const QString kExcelProgId = QStringLiteral("Excel.Application");
inline const QString kPowerPointProgId = QStringLiteral("PowerPoint.Application");

} // namespace zev
