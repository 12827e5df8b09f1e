#include "extract/readers/document_readers.h"

#include "common/text_cut.h"
#include "extract/failure_text.h"
#include "extract/readers/legacy_office_protection.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "extract/readers/ooxml/encrypted_package.h"
#include "extract/readers/ooxml/ooxml_readers.h"
#include "extract/readers/ooxml/xlsx_workbook.h"
#include "extract/readers/ooxml/zip_package.h"
#include "extract/readers/raw_text_scan.h"
#include "extract/readers/spreadsheet.h"
#include "extract/readers/xls/xls_workbook.h"
#include "extract/text/html_text.h"
#include "extract/text/text_decoding.h"
#include "foundation/logger.h"

#include <QFile>
#include <QFileInfo>

#include <ctime>
#include <optional>
#include <sys/stat.h>

namespace zev {

namespace {

constexpr double kAutomationTimeoutSeconds = 120;

QString baseName(const QString& path)
{
    return QFileInfo(path).fileName();
}

bool notBlank(const QString& text)
{
    return !text.trimmed().isEmpty();
}

bool longerThan50(const QString& text)
{
    return codePointCount(text.trimmed()) > 50;
}

ReaderResult cut(const QString& text, int maxChars, const QString& label)
{
    return { leftCodePoints(text, maxChars), label };
}


QString docAdvice()
{
    return QStringLiteral("DOC文件处理建议:\n"
                          "1. 安装 .docx 文本转换组件（可读取实为 DOCX 格式的 DOC 文件）\n"
                          "2. 在 Windows 上安装 Office 自动化组件（需要安装 Microsoft Word）\n"
                          "3. 或将DOC文件另存为DOCX格式以获得更好支持");
}

QString xlsxAdvice()
{
    return QStringLiteral("XLSX文件处理建议:\n"
                          "1. 安装表格读取组件（读取 Excel 文件的最佳方式）\n"
                          "2. 备选方案：安装 .xlsx 读取组件\n"
                          "3. 在 Windows 上安装 Office 自动化组件（需要安装 Microsoft Excel）");
}

QString xlsAdvice()
{
    return QStringLiteral("XLS文件处理建议:\n"
                          "1. 安装表格读取组件（支持新旧两种 Excel 格式）\n"
                          "2. 安装旧版 .xls 读取组件（用于老式 Excel 文件）\n"
                          "3. 在 Windows 上安装 Office 自动化组件（需要安装 Microsoft Excel）");
}

QString pptxAdvice()
{
    return QStringLiteral("PPTX文件处理建议:\n"
                          "1. 安装 .pptx 读取组件（标准的 PPTX 解析库）\n"
                          "2. 在 Windows 上安装 Office 自动化组件（需要安装 Microsoft PowerPoint）\n"
                          "3. 或将PPTX内容复制到文本文件中");
}

QString pptAdvice(const QString& path)
{
    const double kib = double(QFileInfo(path).size()) / 1024.0;
    return QStringLiteral("【PPT 文件识别失败】\n\n文件: ") + baseName(path) + QStringLiteral("\n大小: ") + QString::number(kib, 'f', 1)
        + QStringLiteral(" KB\n\n"
                         "【推荐解决方案】\n"
                         "🌟 最佳方案（推荐）：\n"
                         "1. 配置 Moonshot API - 无需 PowerPoint，自动识别 PPT 内容\n"
                         "   - 在设置中填写 Moonshot API 密钥\n"
                         "   - 支持所有版本的 PPT/PPTX 文件\n"
                         "   - 识别准确率最高\n\n"
                         "🔧 替代方案：\n"
                         "1. 安装 Microsoft PowerPoint（Office 2007 或更高版本）\n"
                         "   - 并安装 Office 自动化组件\n"
                         "2. 将 PPT 转换为 PPTX 格式\n"
                         "   - 使用 PowerPoint 另存为 .pptx 格式\n"
                         "   - 或使用在线转换工具\n"
                         "3. 将内容导出为文本\n"
                         "   - 在 PowerPoint 中复制所有内容到文本文件\n\n"
                         "【说明】\n"
                         "此 PPT 文件可能是 Office 2003 格式（.ppt），处理较为困难。\n"
                         "强烈推荐使用 Moonshot API 或转换为 PPTX 格式。");
}

// The file-extract step of the legacy readers: online with a key only. Empty when it gave nothing usable.
std::optional<ReaderResult> fileExtractStep(const QString& path, const QString& type, int maxChars, bool isLocal,
    const QString& key, const ReaderServices& services)
{
    if (isLocal || key.trimmed().isEmpty() || !services.fileExtract)
        return std::nullopt;
    logger().info(QStringLiteral("🌙 本地方法无法读取 ") + type + QStringLiteral(" 文件，尝试使用 Moonshot API: ") + baseName(path));
    try {
        const QString text = services.fileExtract->recognize_image_with_moonshot(path, key, maxChars);
        if (longerThan50(text)) {
            logger().info(QStringLiteral("✅ Moonshot API 成功识别 ") + type + QStringLiteral(" 文件，内容长度: ")
                + QString::number(codePointCount(text)) + QStringLiteral(" 字符"));
            return cut(text, maxChars, reader_labels::kFileExtract);
        }
        logger().warning(QStringLiteral("⚠️ Moonshot API 返回内容为空或过短"));
    } catch (...) {
        logger().error(QStringLiteral("❌ Moonshot API 识别 ") + type + QStringLiteral(" 文件失败: ") + failureText(std::current_exception()));
    }
    return std::nullopt;
}

bool automationAvailable(const ReaderServices& services)
{
    try {
        return services.automationAvailable && services.automationAvailable();
    } catch (...) {
        return false;
    }
}

// The office application found the file password-protected: its content cannot be read by any step.
void logPasswordProtected(const char* what, const QString& path, const QString& reason)
{
    logger().warning(QStringLiteral("🔒 文件受密码保护，内容已加密，无法读取: ") + baseName(path) + QStringLiteral(" (")
        + QString::fromUtf8(what) + QStringLiteral(": ") + reason + QLatin1Char(')'));
}

// The answer for a file whose content a password protects: a PermissionError naming the protection, so that
// callers classify the file by its name instead of by a substitute text (an advice, a placeholder, an upload).
ReaderResult passwordProtected(const char* reason)
{
    return ReaderResult { QString(), reader_labels::kNothingRead, Error(QStringLiteral("PermissionError"), QString::fromUtf8(reason)) };
}

// The answer for a file that no step could read (bytes of no format a reader knows, a file damaged past
// reading): a ValueError that says so, which callers take as they take a protected file's PermissionError,
// classifying the file by its name. The advice on what would read such a file goes to the log with the file's
// name; it is no text of the file, and a model given it as the content classified and named the file by it.
ReaderResult noReaderCouldRead(const QString& type, const QString& path, const QString& advice)
{
    logger().warning(QStringLiteral("⚠️ 没有读取方法能读取此 ") + type + QStringLiteral(" 文件，将按文件名分类: ") + baseName(path)
        + QLatin1Char('\n') + advice);
    return ReaderResult { QString(), reader_labels::kNothingRead,
        Error(QStringLiteral("ValueError"), QStringLiteral("no reader could read the .") + type.toLower() + QStringLiteral(" file")) };
}

// A file saved with a password to open it, as its own bytes say (`isProtected`; by default, a .docx, .xlsx or
// .pptx): the answer that says so. No step is tried: none can read the encrypted content, and starting the
// office application for it costs seconds.
std::optional<ReaderResult> passwordEncrypted(
    const QString& path, const char* what, const char* reason, bool (*isProtected)(const QString&) = isPasswordEncryptedPackage)
{
    if (!isProtected(path))
        return std::nullopt;
    logPasswordProtected(what, path, QString::fromUtf8(reason));
    return passwordProtected(reason);
}

constexpr char kDocProtected[] = "the .doc document is password-protected";
constexpr char kPptProtected[] = "the .ppt presentation is password-protected";

// What an automation step found out about the file besides its text.
struct AutomationOutcome {
    bool passwordProtected = false; // the application said so: the file's bytes are encrypted
    std::optional<Error> timedOut;  // the application did not finish the file in time, or was given up on
    std::optional<Error> notStarted; // the application is installed but could not be started: why
    std::optional<Error> noFormat;   // the application knows no document format of the file, nor is it text
};

// A legacy file the office application could not be started for: it was not read, and a scan of its raw bytes
// would pass binary noise off as its text. The error names why.
ReaderResult officeNotStarted(const char* what, const Error& error)
{
    return ReaderResult { QString(), reader_labels::kNothingRead, Error(error.kind(), QString::fromUtf8(what) + QStringLiteral(": ") + error.text()) };
}

// A legacy file whose office read ran out of time (LibreOffice hung on it) or was given up on by its caller:
// its content is unknown, and a scan of its raw bytes would pass binary noise off as its text.
ReaderResult notReadInTime(const char* what, const Error& timedOut)
{
    return ReaderResult { QString(), reader_labels::kNothingRead,
        Error(QStringLiteral("Timeout"), QString::fromUtf8(what) + QStringLiteral(": ") + timedOut.text()) };
}

// Runs one automation step; a failure or time-out gives empty text and is logged at debug level, or with a
// warning that names the file when the application found it password-protected (which `outcome`, when
// given, records for the steps after it, as it records a time-out).
template <typename Run>
auto automationStep(const char* what, const QString& path, Run run, AutomationOutcome* outcome = nullptr) -> decltype(run())
{
    try {
        return run();
    } catch (const PasswordProtectedError& error) {
        if (outcome)
            outcome->passwordProtected = true;
        logPasswordProtected(what, path, error.text());
    } catch (const OfficeStartError& error) {
        if (outcome)
            outcome->notStarted = error;
        logger().warning(QString::fromUtf8(what) + QStringLiteral(" 自动化读取失败: ") + baseName(path) + QStringLiteral(": ") + error.describe());
    } catch (const NoDocumentFormatError& error) {
        if (outcome)
            outcome->noFormat = error;
        logger().info(QString::fromUtf8(what) + QStringLiteral(" 自动化读取失败: ") + baseName(path) + QStringLiteral(": ") + error.describe());
    } catch (const Error& error) {
        if (outcome && error.kind() == QLatin1String("Timeout"))
            outcome->timedOut = error;
        logger().debug(QString::fromUtf8(what) + QStringLiteral(" 自动化读取失败: ") + error.text());
    } catch (...) {
        logger().debug(QString::fromUtf8(what) + QStringLiteral(" 自动化读取失败: ") + failureText(std::current_exception()));
    }
    return {};
}

// The end of a legacy reader's chain where no step read the file; with a local model, which no upload
// reaches, the log says so too.
ReaderResult nothingRead(const QString& type, const QString& path, bool isLocal, const QString& advice)
{
    if (isLocal)
        logger().info(QStringLiteral("📝 本地模型跳过 ") + type + QStringLiteral(" 文件内容提取: ") + baseName(path));
    return noReaderCouldRead(type, path, advice);
}

QString joinSheetTexts(const QStringList& texts)
{
    return texts.join(QStringLiteral("\n\n"));
}

} // namespace

ReaderServices ReaderServices::processDefaults()
{
    return withFileExtract(ExtractionServices::installed().fileExtract);
}

ReaderServices ReaderServices::withFileExtract(std::shared_ptr<FileExtractService> fileExtract)
{
    ReaderServices services;
    services.fileExtract = std::move(fileExtract);
    services.automationAvailable = [] { return officeAutomationAvailable(); };
    services.runWordTask = [](const QString& path, double timeout) {
        return run_in_com_thread([path](COMWorker& worker) { return wordTask(worker, path); }, timeout);
    };
    services.runExcelTask = [](const QString& path, double timeout) {
        return run_in_com_thread([path](COMWorker& worker) { return excelTask(worker, path); }, timeout);
    };
    services.runPowerPointTask = [](const QString& path, double timeout) {
        return run_in_com_thread([path](COMWorker& worker) { return powerPointTask(worker, path); }, timeout);
    };
    services.runWorkbookTask = [](const QString& path, double timeout) {
        return run_in_com_thread([path](COMWorker& worker) { return workbookTask(worker, path); }, timeout);
    };
    return services;
}

ReaderResult extract_docx_content(const QString& file_path, int max_chars)
{
    try {
        if (auto sealed = passwordEncrypted(file_path, "DOCX", "the .docx document is password-protected"))
            return *sealed;
        auto text = readDocxParagraphsAndTables(file_path, max_chars);
        if (text && notBlank(text.value()))
            return cut(text.value(), max_chars, reader_labels::kDocxReader);
        if (!text)
            logger().debug(QStringLiteral("docx 段落读取失败: ") + text.error().text());
        auto converted = convertDocxToText(file_path, max_chars);
        if (converted && notBlank(converted.value()))
            return cut(converted.value(), max_chars, reader_labels::kDocxConverter);
        if (!converted)
            logger().debug(QStringLiteral("docx 文本转换失败: ") + converted.error().text());
    } catch (...) {
        logger().debug(QStringLiteral("docx 读取失败: ") + failureText(std::current_exception()));
    }
    return { QString(), reader_labels::kNothingRead };
}

ReaderResult extract_doc_content(
    const QString& file_path, int max_chars, bool is_local, const QString& moonshot_key, const ReaderServices& services)
{
    try {
        if (auto sealed = passwordEncrypted(file_path, "DOC", kDocProtected, isPasswordProtectedWordDocument))
            return *sealed;
        auto converted = convertDocxToText(file_path, max_chars);
        if (converted && notBlank(converted.value()))
            return cut(converted.value(), max_chars, reader_labels::kDocxConverter);
        AutomationOutcome outcome;
        if (automationAvailable(services)) {
            const QString text = automationStep(
                "Word", file_path, [&] { return services.runWordTask(file_path, kAutomationTimeoutSeconds); }, &outcome);
            if (notBlank(text))
                return cut(text, max_chars, reader_labels::kAutomation);
        }
        if (outcome.timedOut)
            return notReadInTime("Word", *outcome.timedOut);
        if (outcome.notStarted)
            return officeNotStarted("Word", *outcome.notStarted);
        // The bytes of a protected file are encrypted: a scan of them finds only noise, and no later step reads them.
        if (outcome.passwordProtected)
            return passwordProtected(kDocProtected);
        // Bytes the office application found to be neither a document nor text hold no text runs either: a
        // scan of them reads noise.
        if (!outcome.noFormat) {
            const ReaderResult scanned = scanRawText(file_path, RawScanVariant::WordDocument);
            if (!scanned.empty())
                return cut(scanned.text, max_chars, scanned.method);
        }
        if (auto extracted = fileExtractStep(file_path, QStringLiteral("DOC"), max_chars, is_local, moonshot_key, services))
            return *extracted;
    } catch (...) {
        logger().debug(QStringLiteral("DOC 读取失败: ") + failureText(std::current_exception()));
    }
    return nothingRead(QStringLiteral("DOC"), file_path, is_local, docAdvice());
}

namespace {

// The table-reader step over a parsed workbook, each sheet laid out only as far as the limit; `stopAtLimit`
// stops before a sheet once the limit is reached.
QString tableReaderText(const Workbook& workbook, int maxChars, bool stopAtLimit)
{
    QStringList texts;
    qsizetype count = 0;
    for (const Sheet& sheet : workbook.sheets) {
        if (stopAtLimit && count >= maxChars)
            break;
        if (sheet.failed)
            continue;
        if (auto text = tableLayoutText(sheet, maxChars)) {
            texts << *text;
            count += codePointCount(*text);
        }
    }
    return joinSheetTexts(texts);
}

QString pipeReaderText(const Workbook& workbook, int maxChars, bool stopAtLimit, DateStyle dates)
{
    QStringList texts;
    qsizetype count = 0;
    for (const Sheet& sheet : workbook.sheets) {
        if (stopAtLimit && count >= maxChars)
            break;
        if (sheet.failed)
            continue;
        const QString text = pipeLayoutText(sheet, dates, maxChars);
        texts << text;
        count += codePointCount(text);
    }
    return joinSheetTexts(texts);
}

} // namespace

namespace {

// The local steps of both spreadsheet readers: the table reader, the format's own reader, Excel automation.
// `read` gives the workbook both layouts are made of; it says when it read it through the office application
// (or found that the application cannot read it), which then has nothing more to give as the Excel step.
struct SpreadsheetChain {
    std::function<Result<Workbook>(const QString&, const ReaderServices&, bool* officeTried)> read;
    bool stopTableAtLimit;
    DateStyle dates;
    QString formatReaderLabel;
};

Result<Workbook> readXlsx(const QString& path, const ReaderServices&, bool*)
{
    return readXlsxWorkbook(path);
}

// A legacy workbook is read from its own records first, which give each formula's result as Excel saved it
// (also where Excel's default password encrypts them, and of the sheets that read where one does not).
// Where they cannot be read (a workbook older than Excel 5, damaged global records, no sheet that reads, an
// encryption the reader does not undo) the office application reads it, and FreeXL where the application is
// missing or fails on the file, except a file the application found password-protected, whose records are
// noise to FreeXL. A workbook read from its records, or found to need a password, leaves the office
// application nothing more to give; nor does a reading stopped by its caller, which no other way starts for.
Result<Workbook> readXls(const QString& path, const ReaderServices& services, bool* officeTried)
{
    auto records = readXlsWorkbook(path);
    if (records || records.error().kind() == QLatin1String("PermissionError") || records.error().kind() == QLatin1String("Timeout")) {
        *officeTried = true;
        if (!records && records.error().kind() == QLatin1String("PermissionError"))
            logPasswordProtected("XLS", path, records.error().text());
        else if (records)
            for (const Sheet& sheet : records.value().sheets)
                if (sheet.failed)
                    logger().debug(QStringLiteral("xls 工作表读取失败: ") + sheet.name + QStringLiteral(": ") + sheet.failure);
        return records;
    }
    logger().debug(QStringLiteral("xls 记录读取失败: ") + records.error().text());
    if (services.runWorkbookTask && automationAvailable(services)) {
        *officeTried = true;
        AutomationOutcome outcome;
        std::optional<Workbook> read = automationStep(
            "Excel", path, [&] { return std::optional<Workbook>(services.runWorkbookTask(path, kAutomationTimeoutSeconds)); }, &outcome);
        if (read)
            return std::move(*read);
        if (outcome.passwordProtected)
            return Error(QStringLiteral("PermissionError"), QStringLiteral("the .xls workbook is password-protected"));
    }
    return readXlsWorkbookWithFreeXL(path);
}

std::optional<ReaderResult> readSpreadsheetLocally(
    const QString& path, int maxChars, const SpreadsheetChain& chain, const ReaderServices& services)
{
    bool officeTried = false;
    auto workbook = chain.read(path, services, &officeTried);
    if (workbook) {
        const QString table = tableReaderText(workbook.value(), maxChars, chain.stopTableAtLimit);
        if (!table.isEmpty())
            return cut(table, maxChars, reader_labels::kTableReader);
        const QString pipes = pipeReaderText(workbook.value(), maxChars, chain.stopTableAtLimit, chain.dates);
        if (!pipes.isEmpty())
            return cut(pipes, maxChars, chain.formatReaderLabel);
    } else if (workbook.error().kind() == QLatin1String("PermissionError") || workbook.error().kind() == QLatin1String("Timeout")) {
        // A password-protected workbook: no later step can read it either, and the caller classifies it by its
        // name. A reading stopped by its caller: no later step is wanted.
        return ReaderResult { QString(), reader_labels::kNothingRead, workbook.error() };
    } else {
        logger().debug(QStringLiteral("表格读取失败: ") + workbook.error().text());
    }
    if (!officeTried && automationAvailable(services)) {
        const QString text = automationStep("Excel", path, [&] { return services.runExcelTask(path, kAutomationTimeoutSeconds); });
        if (!text.isEmpty())
            return cut(text, maxChars, reader_labels::kAutomation);
    }
    return std::nullopt;
}

} // namespace

ReaderResult extract_xlsx_content(const QString& file_path, int max_chars, const ReaderServices& services)
{
    try {
        if (auto sealed = passwordEncrypted(file_path, "XLSX", "the .xlsx workbook is password-protected"))
            return *sealed;
        if (auto read = readSpreadsheetLocally(
                file_path, max_chars, { readXlsx, true, DateStyle::AsDisplayed, reader_labels::kXlsxReader }, services))
            return *read;
    } catch (...) {
        logger().debug(QStringLiteral("XLSX 读取失败: ") + failureText(std::current_exception()));
    }
    return noReaderCouldRead(QStringLiteral("XLSX"), file_path, xlsxAdvice());
}

ReaderResult extract_xls_content(
    const QString& file_path, int max_chars, bool is_local, const QString& moonshot_key, const ReaderServices& services)
{
    try {
        if (auto read = readSpreadsheetLocally(
                file_path, max_chars, { readXls, false, DateStyle::NoLeadingZeros, reader_labels::kXlsReader }, services))
            return *read;
        if (auto extracted = fileExtractStep(file_path, QStringLiteral("XLS"), max_chars, is_local, moonshot_key, services))
            return *extracted;
    } catch (...) {
        logger().debug(QStringLiteral("XLS 读取失败: ") + failureText(std::current_exception()));
    }
    return nothingRead(QStringLiteral("XLS"), file_path, is_local, xlsAdvice());
}

ReaderResult extract_pptx_content(const QString& file_path, int max_chars, const QString& /*api_key*/, bool /*is_local*/,
    const QString& /*moonshot_key*/, const ReaderServices& services)
{
    try {
        if (auto sealed = passwordEncrypted(file_path, "PPTX", "the .pptx presentation is password-protected"))
            return *sealed;
        const qint64 size = QFileInfo(file_path).size();
        const int slideLimit = size > 100LL * 1048576 ? 10 : 20;
        auto slides = readPptxSlides(file_path, slideLimit, max_chars, [&](int count) {
            logger().info(QStringLiteral("📊 PPTX 共 ") + QString::number(count) + QStringLiteral(" 页 (")
                + QString::number(double(size) / 1048576.0, 'f', 0) + QStringLiteral("MB)，准备提取前 ")
                + QString::number(std::min(slideLimit, count)) + QStringLiteral(" 页"));
        });
        if (slides && !slides.value().slideTexts.isEmpty()) {
            logger().info(QStringLiteral("✅ PPTX 提取完成: ") + QString::number(slides.value().slideTexts.size()) + QStringLiteral(" 页有文本"));
            return cut(slides.value().slideTexts.join(QStringLiteral("\n\n")), max_chars, reader_labels::kPptxReader);
        }
        if (!slides)
            logger().debug(QStringLiteral("pptx 读取失败: ") + slides.error().text());
        if (automationAvailable(services)) {
            const QStringList texts = automationStep(
                "PowerPoint", file_path, [&] { return services.runPowerPointTask(file_path, kAutomationTimeoutSeconds); });
            if (!texts.isEmpty())
                return cut(texts.join(QStringLiteral("\n\n")), max_chars, reader_labels::kAutomation);
        }
    } catch (...) {
        logger().debug(QStringLiteral("PPTX 读取失败: ") + failureText(std::current_exception()));
    }
    return noReaderCouldRead(QStringLiteral("PPTX"), file_path, pptxAdvice());
}

ReaderResult extract_ppt_content(const QString& file_path, int max_chars, const QString& /*api_key*/, bool is_local,
    const QString& moonshot_key, const ReaderServices& services)
{
    try {
        if (auto sealed = passwordEncrypted(file_path, "PPT", kPptProtected, isPasswordProtectedPresentation))
            return *sealed;
        bool noFormat = false; // the application knows no document format of the file, nor is it text
        if (automationAvailable(services)) {
            try {
                const QStringList texts = services.runPowerPointTask(file_path, kAutomationTimeoutSeconds);
                if (!texts.isEmpty())
                    return cut(texts.join(QStringLiteral("\n\n")), max_chars, reader_labels::kAutomation);
                logger().warning(QStringLiteral("⚠️ PowerPoint 未提取到任何幻灯片文本"));
            } catch (const PasswordProtectedError& error) {
                logger().info(QStringLiteral("PowerPoint 自动化读取失败: ") + error.text());
                logPasswordProtected("PowerPoint", file_path, error.text());
                return passwordProtected(kPptProtected);
            } catch (const OfficeStartError& error) {
                logger().warning(QStringLiteral("PowerPoint 自动化读取失败: ") + baseName(file_path) + QStringLiteral(": ") + error.describe());
                return officeNotStarted("PowerPoint", error);
            } catch (const NoDocumentFormatError& error) {
                logger().info(QStringLiteral("PowerPoint 自动化读取失败: ") + baseName(file_path) + QStringLiteral(": ") + error.describe());
                noFormat = true;
            } catch (const Error& error) {
                logger().info(QStringLiteral("PowerPoint 自动化读取失败: ") + error.text());
                if (error.kind() == QLatin1String("Timeout"))
                    return notReadInTime("PowerPoint", error);
            } catch (...) {
                logger().info(QStringLiteral("PowerPoint 自动化读取失败: ") + failureText(std::current_exception()));
            }
        }
        // Bytes the office application found to be neither a document nor text hold no text runs either.
        if (!noFormat) {
            logger().info(QStringLiteral("📝 尝试使用文本提取方法识别 PPT 内容"));
            const ReaderResult scanned = scanRawText(file_path, RawScanVariant::Presentation);
            if (!scanned.empty())
                return cut(scanned.text, max_chars, scanned.method);
        }
        if (auto extracted = fileExtractStep(file_path, QStringLiteral("PPT"), max_chars, is_local, moonshot_key, services))
            return *extracted;
    } catch (...) {
        logger().debug(QStringLiteral("PPT 读取失败: ") + failureText(std::current_exception()));
    }
    logger().warning(QStringLiteral("⚠️  所有 PPT 识别方法都失败了"));
    return nothingRead(QStringLiteral("PPT"), file_path, is_local, pptAdvice(file_path));
}

QString get_file_metadata(const QString& file_path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file_path).constData(), &st) != 0)
        return QStringLiteral("文件: ") + baseName(file_path);
    auto ctimeText = [](time_t when) {
        char buffer[64] = { 0 };
        ::ctime_r(&when, buffer);
        return QString::fromLatin1(buffer).trimmed();
    };
    return QStringLiteral("文件基本信息:\n文件名: ") + baseName(file_path) + QStringLiteral("\n大小: ")
        + QString::number(double(st.st_size) / 1024.0, 'f', 2) + QStringLiteral(" KB\n创建时间: ") + ctimeText(st.st_ctime)
        + QStringLiteral("\n修改时间: ") + ctimeText(st.st_mtime);
}

} // namespace zev
