#include "extract/readers/libreoffice/office_automation.h"

#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_run_folder.h"
#include "foundation/logger.h"

namespace zev {

namespace {

OfficeDocumentReader& asReader(const std::shared_ptr<OfficeApplication>& app)
{
    auto* reader = dynamic_cast<OfficeDocumentReader*>(app.get());
    if (!reader)
        throw Error(QStringLiteral("OSError"), QStringLiteral("the automation layer cannot read documents"));
    return *reader;
}

// Runs one task body; after a failure the application is dropped (but where it read the file and found it is
// no document) and the failure passed on unchanged.
template <typename Body>
auto withApplication(COMWorker& worker, const QString& progId, Body body)
{
    try {
        return body(asReader(worker.get_app(progId)));
    } catch (const NoDocumentFormatError&) {
        throw;
    } catch (...) {
        worker.drop_app(progId);
        throw;
    }
}

} // namespace

bool officeAutomationAvailable()
{
    try {
        return officeAutomationPlatform()->checkAvailable();
    } catch (...) {
        logger().warning(QStringLiteral("Office 自动化检查失败: ") + Error::fromCurrentException().text());
        return false;
    }
}

std::shared_ptr<OfficeAutomationPlatform> officeAutomationPlatform()
{
    // The office application on this system is LibreOffice; where it is missing the check says no.
    static const std::shared_ptr<OfficeAutomationPlatform> platform = std::make_shared<LibreOfficeAutomation>();
    return platform;
}

void removeOfficeAutomationLeftovers()
{
    try {
        LibreOfficeRunFolder::removeLeftoversOfEndedRuns();
    } catch (...) {
        logger().warning(QStringLiteral("[LibreOffice] 清理旧的临时文件失败: ") + Error::fromCurrentException().text());
    }
}

void endOfficeAutomation(std::chrono::milliseconds limit)
{
    COMWorker& worker = comWorker();
    if (worker.waitUntilStopped(std::chrono::milliseconds(0)))
        return; // never started, or already ended
    worker.requestStop();
    worker.waitUntilStopped(limit);
}

QString wordTask(COMWorker& worker, const QString& path)
{
    return withApplication(worker, kWordProgId, [&](OfficeDocumentReader& word) { return word.readDocumentText(path); });
}

QString excelTask(COMWorker& worker, const QString& path)
{
    return withApplication(worker, kExcelProgId, [&](OfficeDocumentReader& excel) {
        QStringList sheets;
        for (const AutomationSheet& sheet : excel.readWorkbook(path, 5)) {
            if (sheet.failed) {
                logger().debug(QStringLiteral("Excel 工作表读取失败: ") + sheet.name + QStringLiteral(": ") + sheet.failure);
                continue;
            }
            if (!sheet.hasUsedRange)
                continue;
            QString text = QStringLiteral("工作表: ") + sheet.name + QLatin1Char('\n');
            if (sheet.singleValue) {
                text += *sheet.singleValue + QLatin1Char('\n');
            } else {
                const qsizetype rows = std::min<qsizetype>(50, qsizetype(sheet.rows.size()));
                for (qsizetype i = 0; i < rows; ++i) {
                    const QStringList& cells = sheet.rows[size_t(i)];
                    // A row of empty cells is no content, though its " | " separators are not blank.
                    if (std::any_of(cells.begin(), cells.end(), [](const QString& cell) { return !cell.trimmed().isEmpty(); }))
                        text += cells.join(QStringLiteral(" | ")) + QLatin1Char('\n');
                }
            }
            sheets << text;
        }
        return sheets.join(QStringLiteral("\n\n"));
    });
}

Workbook workbookTask(COMWorker& worker, const QString& path)
{
    return withApplication(
        worker, kExcelProgId, [&](OfficeDocumentReader& excel) { return excel.readSheets(path, kMaxSheets, kMaxSheetRows + 1); });
}

QStringList powerPointTask(COMWorker& worker, const QString& path)
{
    return withApplication(worker, kPowerPointProgId, [&](OfficeDocumentReader& powerPoint) {
        int slideCount = 0;
        const std::vector<AutomationSlide> slides = powerPoint.readPresentation(path, 20, &slideCount);
        logger().info(QStringLiteral("PPT 共 ") + QString::number(slideCount) + QStringLiteral(" 页，准备提取前 ")
            + QString::number(std::min(20, slideCount)) + QStringLiteral(" 页"));
        QStringList texts;
        int number = 0;
        for (const AutomationSlide& slide : slides) {
            ++number;
            if (slide.failed) {
                logger().debug(QStringLiteral("提取幻灯片 ") + QString::number(number) + QStringLiteral(" 失败: ") + slide.failure);
                continue;
            }
            QStringList lines;
            for (const QString& shapeText : slide.shapeTexts)
                if (!shapeText.trimmed().isEmpty())
                    lines << shapeText.trimmed();
            if (!lines.isEmpty())
                texts << QStringLiteral("幻灯片 ") + QString::number(number) + QStringLiteral(":\n") + lines.join(QLatin1Char('\n'));
        }
        return texts;
    });
}

} // namespace zev
