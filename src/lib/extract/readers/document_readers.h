#pragma once

#include "extract/extraction_services.h"
#include "extract/reader_result.h"
#include "extract/readers/spreadsheet.h"

#include <QString>

#include <functional>
#include <memory>

namespace zev {

// The per-format document readers shared by the content extractor and the older document loader. Each reader
// tries its chain of ways to read the file, fastest first, and returns (text, method label); a text read from
// the file is at most `max_chars` characters. Readers keep no state, may be
// called from many threads at once and never throw: a failing step is logged at debug level and the next runs.
// A file saved with a password to open it (.docx, .xlsx, .pptx, .doc, .ppt, and an .xls that needs a password of
// its own) gives no text and, in `unreadable`, a PermissionError that names the protection; no later step (an
// upload) runs for it, and where the file's own records say so, no step at all. A .doc
// or .ppt whose office read ran out of its time, or was given up on by its caller, gives no text and a Timeout in
// `unreadable`: the steps after it (a scan of the raw bytes finds binary noise, an upload) do not run. A .doc,
// .xls, .ppt, .xlsx or .pptx that no step could read gives no text and a ValueError "no reader could read the
// .<type> file" in `unreadable`, which callers take as a protected file's PermissionError: the file is classified
// by its name. The advice on what would read such a file goes to the log, once for each file read, never into
// the text. A .doc or .ppt that LibreOffice finds to be of no format it knows and whose bytes are no plain text
// is not scanned: its raw bytes hold no text runs.

// What the readers reach beyond their own parsers. The default is the process's: the installed file-extract
// service and the single Office automation worker (skipped where the platform has no automation).
struct ReaderServices {
    std::shared_ptr<FileExtractService> fileExtract;
    std::function<bool()> automationAvailable;
    // Runs one automation step on the automation thread with a time limit in seconds.
    std::function<QString(const QString& path, double timeoutSeconds)> runWordTask;
    std::function<QString(const QString& path, double timeoutSeconds)> runExcelTask;
    std::function<QStringList(const QString& path, double timeoutSeconds)> runPowerPointTask;
    // Reads a legacy workbook's cells through the office application (the table readers' source for .xls
    // where it is available: FreeXL gives no value for a formula).
    std::function<Workbook(const QString& path, double timeoutSeconds)> runWorkbookTask;

    static ReaderServices processDefaults();
    // The process defaults with another file-extract service (the content extractor passes its own).
    static ReaderServices withFileExtract(std::shared_ptr<FileExtractService> fileExtract);
};

ReaderResult extract_docx_content(const QString& file_path, int max_chars = 5000);
ReaderResult extract_doc_content(const QString& file_path, int max_chars = 5000, bool is_local = false,
    const QString& moonshot_key = {}, const ReaderServices& services = ReaderServices::processDefaults());
ReaderResult extract_xlsx_content(
    const QString& file_path, int max_chars = 5000, const ReaderServices& services = ReaderServices::processDefaults());
ReaderResult extract_xls_content(const QString& file_path, int max_chars = 5000, bool is_local = false,
    const QString& moonshot_key = {}, const ReaderServices& services = ReaderServices::processDefaults());
// `api_key`, `is_local` and `moonshot_key` are accepted and not used.
ReaderResult extract_pptx_content(const QString& file_path, int max_chars = 5000, const QString& api_key = {},
    bool is_local = false, const QString& moonshot_key = {}, const ReaderServices& services = ReaderServices::processDefaults());
// `api_key` is accepted and not used.
ReaderResult extract_ppt_content(const QString& file_path, int max_chars = 5000, const QString& api_key = {},
    bool is_local = false, const QString& moonshot_key = {}, const ReaderServices& services = ReaderServices::processDefaults());
ReaderResult extract_epub_content(const QString& file_path, int max_chars = 5000);
ReaderResult extract_mobi_content(const QString& file_path, int max_chars = 5000);

// "文件基本信息:\n文件名: ...\n大小: ... KB\n创建时间: ...\n修改时间: ..." with the times in ctime layout,
// or "文件: " + base name when the file's status cannot be read.
QString get_file_metadata(const QString& file_path);

// The labels of the readers' own steps.
namespace reader_labels {
inline const QString kDocxReader = QStringLiteral("docx-reader");
inline const QString kDocxConverter = QStringLiteral("docx-text-converter");
inline const QString kNothingRead = QStringLiteral("未能提取内容");
inline const QString kAutomation = QStringLiteral("office-automation");
inline const QString kFileExtract = QStringLiteral("Moonshot API");
inline const QString kTableReader = QStringLiteral("table-reader");
inline const QString kXlsxReader = QStringLiteral("xlsx-reader");
inline const QString kXlsReader = QStringLiteral("xls-reader");
inline const QString kPptxReader = QStringLiteral("pptx-reader");
inline const QString kEpub = QStringLiteral("EPUB本地提取");
inline const QString kMobi = QStringLiteral("MOBI/AZW3本地提取");
} // namespace reader_labels

} // namespace zev
