#include "extract/readers/libreoffice_automation.h"

#include "common/error.h"
#include "extract/readers/libreoffice_converter.h"
#include "extract/readers/ooxml_readers.h"
#include "extract/readers/spreadsheet.h"
#include "foundation/logger.h"

#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <map>

namespace zev {

namespace {

template <typename T>
T valueOrThrow(Result<T> result)
{
    if (!result)
        throw result.error();
    return std::move(result).value();
}

// One Office application of the layer. It holds no process: each read is one conversion.
class LibreOfficeApplication final : public OfficeDocumentReader {
public:
    explicit LibreOfficeApplication(std::shared_ptr<LibreOfficeConverter> converter) : m_converter(std::move(converter)) {}

    void quit() override { }

    QString readDocumentText(const QString& path) override
    {
        QString text;
        m_converter->convert(path, QStringLiteral("docx"), [&](const QString& converted) {
            text = valueOrThrow(convertDocxToText(converted, INT_MAX));
        });
        return text;
    }

    std::vector<AutomationSheet> readWorkbook(const QString& path, int maxSheets) override
    {
        std::vector<AutomationSheet> sheets;
        m_converter->convert(path, QStringLiteral("xlsx"), [&](const QString& converted) {
            sheets = automationSheetsOf(valueOrThrow(readXlsxWorkbook(converted)), maxSheets);
        });
        return sheets;
    }

    std::vector<AutomationSlide> readPresentation(const QString& path, int maxSlides, int* slideCount) override
    {
        std::vector<AutomationSlide> slides;
        m_converter->convert(path, QStringLiteral("pptx"), [&](const QString& converted) {
            const PptxSlides read = valueOrThrow(readPptxSlides(converted, maxSlides, INT_MAX));
            *slideCount = read.slideCount;
            slides.resize(size_t(std::min(maxSlides, read.slideCount)));
            for (const PptxSlideText& slide : read.slides)
                if (slide.number >= 1 && size_t(slide.number) <= slides.size())
                    slides[size_t(slide.number - 1)].shapeTexts = slide.texts;
        });
        return slides;
    }

private:
    std::shared_ptr<LibreOfficeConverter> m_converter;
};

} // namespace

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
        std::map<int, const SheetRow*> byNumber;
        int firstColumn = INT_MAX;
        int lastColumn = -1;
        for (const SheetRow& row : sheet.rows) {
            for (int c = 0; c < int(row.cells.size()); ++c) {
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
        auto cellText = [](const SheetRow* row, int column) {
            return row && column < int(row->cells.size()) ? row->cells[size_t(column)].text : QString();
        };
        if (firstRow == lastRow && firstColumn == lastColumn) {
            out.singleValue = cellText(byNumber.begin()->second, firstColumn);
        } else {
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
    : m_program(std::move(program))
    , m_timeLimitSeconds(timeLimitSeconds)
{
}

LibreOfficeAutomation::~LibreOfficeAutomation() = default;

Status LibreOfficeAutomation::initializeThread()
{
    m_converter = std::make_shared<LibreOfficeConverter>(m_program, m_timeLimitSeconds);
    return Status::success();
}

std::shared_ptr<OfficeApplication> LibreOfficeAutomation::createApplication(const QString& progId)
{
    if (progId != kWordProgId && progId != kExcelProgId && progId != kPowerPointProgId)
        throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice has no application for ") + progId);
    if (!m_converter)
        m_converter = std::make_shared<LibreOfficeConverter>(m_program, m_timeLimitSeconds);
    return std::make_shared<LibreOfficeApplication>(m_converter);
}

void LibreOfficeAutomation::uninitializeThread()
{
    m_converter.reset();
}

bool LibreOfficeAutomation::checkAvailable()
{
    const QString program = m_program.isEmpty() ? LibreOfficeConverter::findProgram() : m_program;
    if (program.isEmpty()) {
        logger().info(QStringLiteral("[LibreOffice] 未安装，跳过 Office 自动化"));
        return false;
    }
    try {
        QTemporaryDir folder;
        if (!folder.isValid())
            throw Error(QStringLiteral("OSError"), QStringLiteral("cannot create a temporary folder"));
        const QString probe = folder.filePath(QStringLiteral("probe.txt"));
        QFile file(probe);
        if (!file.open(QIODevice::WriteOnly) || file.write("office probe\n") < 0)
            throw Error(QStringLiteral("OSError"), QStringLiteral("cannot write the probe file"));
        file.close();
        QString text;
        if (!m_converter)
            m_converter = std::make_shared<LibreOfficeConverter>(m_program, m_timeLimitSeconds);
        m_converter->convert(probe, QStringLiteral("docx"), [&](const QString& converted) {
            text = valueOrThrow(convertDocxToText(converted, 100));
        });
        if (!text.contains(QLatin1String("office probe")))
            throw Error(QStringLiteral("OSError"), QStringLiteral("the probe conversion lost its text"));
        logger().info(QStringLiteral("[LibreOffice] Office 自动化可用: ") + program);
        return true;
    } catch (...) {
        logger().warning(QStringLiteral("[LibreOffice] Office 自动化不可用: ") + Error::fromCurrentException().text());
        return false;
    }
}

} // namespace zev
