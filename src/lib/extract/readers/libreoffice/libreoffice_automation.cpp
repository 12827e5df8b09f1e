/*
 * Serves the automation worker's Word, Excel and PowerPoint applications from one LibreOffice
 * session and turns its JSON answers into the readers' text, cells and slides. The layer creates
 * the session when it is first needed and gives each application a shared pointer to it. A read
 * goes to that session with a deadline, its failures are translated into the automation layer's
 * own, and the answer is unpacked with defaults for absent fields. Workbooks take a typed form
 * first and are cut down to their filled block only for callers that want plain strings.
 */
#include "extract/readers/libreoffice/libreoffice_automation.h"

#include "common/error.h"
#include "extract/readers/libreoffice/libreoffice_conversion.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/spreadsheet.h"
#include "extract/text/plain_text_check.h"
#include "foundation/logger.h"

#include <QFileInfo>

#include <climits>
#include <exception>
#include <map>

namespace zev {

namespace {

using json = nlohmann::json;

// The last column of a sheet (XFD): a block said to start beyond it is taken to start there.
constexpr int kMaxColumnOffset = 16383;

// A missing key, a value that is no string and a `value` that is no object all give an empty
// string, so callers need no checks of their own.
QString textOf(const json& value, const char* key)
{
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// Picks the cell's kind from the JSON type. Null, arrays and objects with neither a usable date
// nor an error end as a default cell, which still takes its place in the row and keeps later cells
// in their columns.
SheetCell cellOf(const json& value, bool date1904)
{
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        return text.isEmpty() ? SheetCell {} : SheetCell { SheetCell::Kind::Text, text };
    }
    if (value.is_boolean())
        return { SheetCell::Kind::Boolean, value.get<bool>() ? QStringLiteral("TRUE") : QStringLiteral("FALSE") };
    if (value.is_number())
        return { SheetCell::Kind::Number, formatSpreadsheetNumber(value.get<double>()) };
    // A date comes as an object holding its serial number, which tells it from a plain number; the
    // same serial means a different day under the 1904 date system, hence the flag.
    if (value.is_object() && value.contains("date") && value["date"].is_number())
        return serialDateCell(value["date"].get<double>(), date1904);
    if (value.is_object() && value.contains("error")) {
        const QString shown = textOf(value, "error"); // as LibreOffice shows the error: "#DIV/0!", "Err:502"
        return shown.isEmpty() ? SheetCell {} : SheetCell { SheetCell::Kind::Error, shown };
    }
    return {};
}

// The companion's answer for a workbook as the readers' workbook: each sheet's used block, at its place in
// the sheet (rows and columns before it are absent and empty).
Workbook workbookOf(const json& answer)
{
    Workbook workbook;
    const bool date1904 = answer.value("date1904", false);
    const auto sheets = answer.find("sheets");
    if (sheets == answer.end() || !sheets->is_array())
        return workbook;
    for (const json& read : *sheets) {
        Sheet sheet;
        sheet.name = textOf(read, "name");
        sheet.failed = read.value("failed", false);
        sheet.failure = textOf(read, "failure");
        // Row and column count from 1. The column is clamped because it sets how many filler cells
        // each row gets: 0 becomes 1 (no filler), and a huge value cannot ask for a huge
        // allocation.
        const int firstRow = read.value("row", 1);
        const int firstColumn = std::clamp(read.value("column", 1), 1, kMaxColumnOffset + 1);
        const auto rows = read.find("rows");
        if (rows != read.end() && rows->is_array()) {
            for (size_t r = 0; r < rows->size(); ++r) {
                // With row 5 and column 3, the first row read gets number 5 and two default cells,
                // so its first value lands at index 2, column C. An entry that is no array keeps
                // its row number and has the filler only.
                SheetRow row { firstRow + int(r), std::vector<SheetCell>(size_t(firstColumn - 1)) };
                if ((*rows)[r].is_array())
                    for (const json& cell : (*rows)[r])
                        row.cells.push_back(cellOf(cell, date1904));
                sheet.columnCount = std::max(sheet.columnCount, int(row.cells.size()));
                sheet.rows.push_back(std::move(row));
            }
        }
        workbook.sheets.push_back(std::move(sheet));
    }
    return workbook;
}

// Whether LibreOffice's import filter `filter` is its plain-text import ("Text", "Text (encoded)", and their
// forms for other modules), which type detection chooses for any bytes of no format it knows.
bool isPlainTextImport(const QString& filter)
{
    // The bracket is part of the prefix: "Text (encoded)" matches, while "Text - txt - csv
    // (StarCalc)" does not.
    return filter == QLatin1String("Text") || filter.startsWith(QLatin1String("Text ("));
}

LibreOfficeSessionOptions optionsFor(QString program)
{
    LibreOfficeSessionOptions options;
    options.program = std::move(program);
    return options;
}

// The application of one ProgID: a handle on the one LibreOffice of the layer.
class LibreOfficeApplication final : public OfficeDocumentReader {
public:
    LibreOfficeApplication(std::shared_ptr<LibreOfficeSession> session, double timeLimitSeconds)
        : m_session(std::move(session))
        , m_timeLimit(std::chrono::duration_cast<LibreOfficeSession::Clock::duration>(std::chrono::duration<double>(timeLimitSeconds)))
    {
    }

    // The session is shared with the handles for the other ProgIDs, so this quit is not confined
    // to one application.
    void quit() override { m_session->quit(); }

    QString readDocumentText(const QString& path) override
    {
        // Taken once, so the read and the fallback conversion share one limit: of 60 seconds, a
        // read that ends after 50 leaves the conversion 10.
        const auto until = deadline();
        try {
            return textOf(read(QStringLiteral("word"), path, json::object(), until), "text");
        } catch (const LibreOfficeEndedError&) {
            // Kept so that the caller sees this failure if the conversion fails too; the
            // conversion's own error only goes to the log.
            const std::exception_ptr ended = std::current_exception();
            // A file that ends the kept LibreOffice (twice: the session has tried a new one) is converted once
            // by a LibreOffice of its own, which reads it without the component API's load.
            logger().warning(QStringLiteral("[LibreOffice] 读取时进程结束，改用一次性转换读取: ") + QFileInfo(path).fileName());
            try {
                return convertToTextWithLibreOffice(path, until, m_session->options().program, m_session->options().privateTmpView);
            } catch (...) {
                logger().warning(QStringLiteral("[LibreOffice] 一次性转换失败: ") + Error::fromCurrentException().text());
            }
            std::rethrow_exception(ended);
        }
    }

    std::vector<AutomationSheet> readWorkbook(const QString& path, int maxSheets) override
    {
        return automationSheetsOf(readSheets(path, maxSheets, kMaxSheetRows), maxSheets);
    }

    Workbook readSheets(const QString& path, int maxSheets, int maxRows) override
    {
        return workbookOf(read(QStringLiteral("excel"), path, { { "maxSheets", maxSheets }, { "maxRows", maxRows } }, deadline()));
    }

    // `slideCount` must not be null. It is written only after a successful read, so a throwing
    // read leaves it untouched, and it is taken from the answer rather than from the number of
    // slides returned.
    std::vector<AutomationSlide> readPresentation(const QString& path, int maxSlides, int* slideCount) override
    {
        const json answer = read(QStringLiteral("powerpoint"), path, { { "maxSlides", maxSlides } }, deadline());
        *slideCount = answer.value("slideCount", 0);
        std::vector<AutomationSlide> slides;
        if (const auto read = answer.find("slides"); read != answer.end() && read->is_array()) {
            for (const json& page : *read) {
                AutomationSlide slide;
                slide.failed = page.value("failed", false);
                slide.failure = textOf(page, "failure");
                if (const auto texts = page.find("texts"); texts != page.end() && texts->is_array())
                    for (const json& text : *texts)
                        if (text.is_string())
                            slide.shapeTexts << QString::fromStdString(text.get<std::string>());
                slides.push_back(std::move(slide));
            }
        }
        return slides;
    }

private:
    LibreOfficeSession::Clock::time_point deadline() const { return LibreOfficeSession::Clock::now() + m_timeLimit; }

    // The session's read; the companion's PermissionError, which it gives only for a password-protected
    // document, and a LibreOffice that could not start become the automation layer's own failures for them, as
    // does a file that LibreOffice took through its plain-text import though its bytes are no text.
    json read(const QString& operation, const QString& path, json parameters, LibreOfficeSession::Clock::time_point until)
    {
        // Handlers are tried from the top, so the specific types stay ahead of Error, which would
        // take anything derived from it.
        try {
            json answer = m_session->read(operation, path, std::move(parameters), until);
            refuseTextImportOfNoText(textOf(answer, "filter"), path);
            return answer;
        } catch (const LibreOfficeStartError& error) {
            throw OfficeStartError(error);
        } catch (const LibreOfficeReadError& error) {
            // Checked before the kind of failure: a file of unknown format is reported as such
            // even when its import failed afterwards. What this throws leaves the function, since
            // a handler's exception is not caught by the handlers beside it.
            refuseTextImportOfNoText(error.filter(), path);
            if (error.kind() == QLatin1String("PermissionError"))
                throw PasswordProtectedError(error.text());
            throw;
        } catch (const Error& error) {
            if (error.kind() == QLatin1String("PermissionError"))
                throw PasswordProtectedError(error.text());
            // A bare throw keeps the exception's dynamic type, so callers can still catch a more
            // specific failure, as readDocumentText does.
            throw;
        }
    }

    // LibreOffice's type detection gives bytes of no format it knows to its plain-text import, whatever they hold
    // (random bytes, a format it has no filter for): their text is the file's only where the bytes are text.
    static void refuseTextImportOfNoText(const QString& filter, const QString& path)
    {
        if (!filter.isEmpty())
            logger().debug(QStringLiteral("[LibreOffice] 导入过滤器 ") + filter + QStringLiteral(": ") + QFileInfo(path).fileName());
        // The file's bytes are examined only after a plain-text import; an empty filter name
        // passes unchecked.
        if (isPlainTextImport(filter) && !fileHoldsPlainText(path))
            throw NoDocumentFormatError(QStringLiteral("LibreOffice knows no document format of the file, and its bytes are no plain text"));
    }

    const std::shared_ptr<LibreOfficeSession> m_session;
    const LibreOfficeSession::Clock::duration m_timeLimit;
};

} // namespace

// Reduces each sheet to the smallest block that encloses its non-empty cells, as strings. Failed
// sheets are kept with their failure text and count towards `maxSheets` like the others.
std::vector<AutomationSheet> automationSheetsOf(const Workbook& workbook, int maxSheets)
{
    std::vector<AutomationSheet> result;
    for (const Sheet& sheet : workbook.sheets) {
        if (int(result.size()) >= maxSheets)
            break;
        AutomationSheet out;
        out.name = sheet.name;
        out.failed = sheet.failed;
        out.failure = sheet.failure;
        if (sheet.failed) {
            result.push_back(std::move(out));
            continue;
        }
        out.hasUsedRange = true;
        // Ordered by row number, so its two ends are the block's first and last row. It holds only
        // rows with a non-empty cell, and its pointers stay valid because `workbook` is not
        // changed here.
        std::map<int, const SheetRow*> byNumber;
        int firstColumn = INT_MAX;
        int lastColumn = -1;
        for (const SheetRow& row : sheet.rows) {
            for (int c = 0; c < int(row.cells.size()); ++c) {
                // Blank cells, the filler before the used block among them, do not widen the
                // block. Values in B2 and D4 alone give rows 2 to 4 and column indexes 1 to 3.
                if (row.cells[size_t(c)].kind == SheetCell::Kind::Empty)
                    continue;
                byNumber[row.number] = &row;
                firstColumn = std::min(firstColumn, c);
                lastColumn = std::max(lastColumn, c);
            }
        }
        if (byNumber.empty()) {
            result.push_back(std::move(out)); // a used range that holds nothing
            continue;
        }
        const int firstRow = byNumber.begin()->first;
        const int lastRow = byNumber.rbegin()->first;
        // A null row stands for a gap between filled rows; it and a row too short for the column
        // give empty text, which keeps the block rectangular.
        auto cellText = [](const SheetRow* row, int column) {
            return row && column < int(row->cells.size()) ? row->cells[size_t(column)].text : QString();
        };
        // A block of one cell is handed over as `singleValue`, and no rows are added for it.
        if (firstRow == lastRow && firstColumn == lastColumn) {
            out.singleValue = cellText(byNumber.begin()->second, firstColumn);
        } else {
            // The cap counts gap rows as well. Without it, values in rows 1 and 1000000 alone
            // would build a million rows.
            for (int r = firstRow; r <= lastRow && r < firstRow + kMaxSheetRows; ++r) {
                const auto found = byNumber.find(r);
                const SheetRow* row = found == byNumber.end() ? nullptr : found->second;
                QStringList cells;
                for (int c = firstColumn; c <= lastColumn; ++c)
                    cells << cellText(row, c);
                out.rows.push_back(cells);
            }
        }
        result.push_back(std::move(out));
    }
    return result;
}

LibreOfficeAutomation::LibreOfficeAutomation(QString program, double timeLimitSeconds)
    : LibreOfficeAutomation(optionsFor(std::move(program)), timeLimitSeconds)
{
}

LibreOfficeAutomation::LibreOfficeAutomation(const LibreOfficeSessionOptions& options, double timeLimitSeconds)
    : m_options(std::make_unique<LibreOfficeSessionOptions>(options))
    , m_timeLimitSeconds(timeLimitSeconds)
{
}

// Defaulted here, where the options type is complete, as deleting it through `m_options` requires.
LibreOfficeAutomation::~LibreOfficeAutomation() = default;

// Creates the session on first use and again after uninitializeThread, from the same options. It
// takes no lock, so calls must not overlap.
LibreOfficeSession& LibreOfficeAutomation::session()
{
    if (!m_session)
        m_session = std::make_shared<LibreOfficeSession>(*m_options);
    return *m_session;
}

Status LibreOfficeAutomation::initializeThread()
{
    return Status::success();
}

std::shared_ptr<OfficeApplication> LibreOfficeAutomation::createApplication(const QString& progId)
{
    if (progId != kWordProgId && progId != kExcelProgId && progId != kPowerPointProgId)
        throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice has no application for ") + progId);
    // Called for its effect: it fills `m_session`, which would otherwise be null in the first
    // handle created.
    session();
    return std::make_shared<LibreOfficeApplication>(m_session, m_timeLimitSeconds);
}

void LibreOfficeAutomation::uninitializeThread()
{
    // Gives up only this object's share; the session lives until the last application handle is
    // gone. The worker drops its cached applications before it calls this.
    m_session.reset();
}

// Like the three queries below, this only looks at an existing session and never creates one;
// without a session the answer is 0, empty or false.
qint64 LibreOfficeAutomation::officeProcessId() const
{
    return m_session ? m_session->officeProcessId() : 0;
}

QString LibreOfficeAutomation::officePipe() const
{
    return m_session ? m_session->officePipe() : QString();
}

QString LibreOfficeAutomation::runFolder() const
{
    return m_session ? m_session->folder() : QString();
}

bool LibreOfficeAutomation::inPrivateTmpView() const
{
    return m_session && m_session->inPrivateTmpView();
}

// Leaves `m_session` alone, because the question may come from another thread while the automation
// thread uses it. The disk is looked at on each call, so a later installation or removal is
// noticed.
bool LibreOfficeAutomation::checkAvailable()
{
    const QString office = LibreOfficeSession::officeBinary(m_options->program);
    const QString python = LibreOfficeSession::companionPython(m_options->python);
    const bool installed = !office.isEmpty() && QFileInfo(office).isExecutable() && QFileInfo(python).isExecutable();
    // The exchange stores the new answer and yields the previous one in a single step, so only a
    // changed answer is logged.
    if (m_lastAnswer.exchange(int(installed)) != int(installed)) {
        if (installed)
            logger().info(QStringLiteral("[LibreOffice] Office 自动化可用: ") + office);
        else
            logger().info(QStringLiteral("[LibreOffice] 未安装，跳过 Office 自动化"));
    }
    return installed;
}

// Brings LibreOffice up without reading a file; the start has a full time limit of its own,
// counted from this call.
void LibreOfficeAutomation::ensureStarted()
{
    session().ensureRunning(LibreOfficeSession::Clock::now()
        + std::chrono::duration_cast<LibreOfficeSession::Clock::duration>(std::chrono::duration<double>(m_timeLimitSeconds)));
}

} // namespace zev
