#pragma once

#include "common/error.h"
#include "engine/file_metadata.h"
#include "extract/extraction_services.h"
#include "foundation/logger.h"
#include "models/chat_model.h"
#include "older/older_timings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zev::older {

// What the start of a file name (without extension) says about it.
struct FileNameStructure {
    QStringList dates;                 // the date prefix, if any (at most one)
    QStringList numbers;               // every run of digits in the name
    bool has_date = false;
    std::optional<QString> date_prefix;
    std::optional<QString> date_format; // "YYYY-MM-DD", "YYYY_MM_DD", "YYYYMMDD", "YYYY.MM.DD", "DD-MM-YYYY"
    QString remaining_text;             // after the date, without leading "-", "_", "." and blanks
};

FileNameStructure _extract_filename_structure(const QString& filename);

// The settings of one older rename; the loader settings pass to the document loader unchanged.
struct OlderRenameSettings {
    QString api_key;
    bool is_local = false;
    QString custom_prompt; // the user's naming rule; empty: none
    int max_chars = 5000;
    bool keep_extension = true;
    QString image_recognition_method = QStringLiteral("tesseract");
    QString language = QStringLiteral("Chinese"); // English texts only for exactly "English"
    std::optional<QString> online_model;
    std::optional<QString> api_base;
    std::optional<QString> model_name;
    std::optional<FileMetadata> file_metadata;
    std::optional<QString> moonshot_key;
    std::optional<ModelConnectionRecord> doubao_info;
    std::optional<ModelConnectionRecord> moonshot_info;
};

// A new name for the file from its content (and the rule, when given); never raises: every failure ends
// in a fixed fallback name. Renames nothing on disk.
QString rename_file_by_content(const QString& file_path, const ChatModelPtr& llm, const OlderRenameSettings& settings = {});

// One file of a batch.
struct BatchRenameRecord {
    QString original_path;
    QString original_filename;
    QString new_filename; // the old base name on error
    QString status;       // "success" or "error"
    std::optional<QString> error;
};

using RenameProgress = std::function<void(int percent)>;

// rename_file_by_content as a batch record (no metadata, no file-extraction or vision settings); then the
// progress callback with (file_index + 1) * 100 / total_files. A callback with a total below 1 gives the
// error record instead of a division by zero.
BatchRenameRecord rename_single_file_thread_safe(const QString& file_path, const ChatModelPtr& llm,
    const OlderRenameSettings& settings = {}, const RenameProgress& progress_callback = {}, int file_index = 0, int total_files = 0);

// Renames the files on min(max_workers, count) pool threads, each with its own chat model for this batch
// (the shared one when making it fails). The records come back in input order; the callbacks run on the
// worker threads.
std::vector<BatchRenameRecord> rename_files_batch(const QStringList& file_paths, const ChatModelPtr& llm,
    const OlderRenameSettings& settings = {}, int max_workers = 5, const RenameProgress& progress_callback = {},
    const std::function<void(const QString&, const BatchRenameRecord&)>& status_callback = {});

// Whether a failure is an operating-system one (permission, missing file, other OS errors).
bool isOsFailure(const Error& error);

// Runs a file operation up to `max_retries` times while it fails with an operating-system error, pausing
// 0.5 s x the attempt number between tries (scaled by the timings); nothing after the last failure or at
// once after any other failure.
template <typename Fn>
auto safe_file_operation(Fn&& operation, int max_retries = 3) -> std::optional<std::invoke_result_t<Fn&>>
{
    for (int attempt = 1; attempt <= max_retries; ++attempt) {
        try {
            return operation();
        } catch (...) {
            const Error failure = Error::fromCurrentException();
            if (!isOsFailure(failure)) {
                logger().error(QStringLiteral("文件操作出现未预期错误: ") + failure.describe());
                return std::nullopt;
            }
            logger().warning(QStringLiteral("文件操作失败 (尝试 ") + QString::number(attempt) + QLatin1Char('/') + QString::number(max_retries)
                + QStringLiteral("): ") + failure.describe());
            if (attempt == max_retries) {
                logger().error(QStringLiteral("文件操作最终失败: ") + failure.describe());
                return std::nullopt;
            }
            sleepSeconds(timings().file_retry_pause * attempt);
        }
    }
    return std::nullopt;
}

} // namespace zev::older
