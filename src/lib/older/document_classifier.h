#pragma once

#include "common/error.h"
#include "foundation/logger.h"
#include "models/chat_model.h"
#include "older/older_timings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <random>

namespace zev::older {

// The older pipeline's classification record.
struct FileClassification {
    QString category;
    QString subcategory;
    double confidence = 0.0; // the prompts ask for 0 to 1; nothing enforces it
    // Set when no call to the model gave a readable answer and the record is the fixed stand-in: the last
    // failure ("ConnectionError: ..."). Such a record is not a classification of the file.
    std::optional<QString> call_failure{};
    bool operator==(const FileClassification&) const = default;
};

// What an older classification may look at. Absent means these defaults; `size` and `date` change nothing
// here and are carried for the callers that read them.
struct ReferenceItems {
    bool content = true;
    bool filename = false;
    bool type = false;
    std::optional<bool> size;
    std::optional<bool> date;
};

// True when the failure text, lower-cased, names a rate limit ("429", "too many requests", "rate limit"; with
// `countQuota` also "quota exceeded").
bool isRateLimitFailure(const QString& text, bool countQuota = false);

// Calls `operation` up to max_retries + 1 times; a rate-limit failure while retries remain waits
// base_delay x 2^retry plus a random fraction of the timings' jitter and tries again. Any other failure, and
// the last rate-limit failure, pass unchanged. `base_delay` absent: the timings' value.
template <typename Fn>
auto retry_on_rate_limit(Fn&& operation, int max_retries = 3, std::optional<double> base_delay = std::nullopt)
{
    thread_local std::mt19937 random{std::random_device{}()};
    for (int retry = 0;; ++retry) {
        try {
            return operation();
        } catch (...) {
            const Error failure = Error::fromCurrentException();
            if (!isRateLimitFailure(failure.text(), true))
                throw;
            if (retry >= max_retries) {
                logger().error(QStringLiteral("429错误重试 ") + QString::number(max_retries) + QStringLiteral(" 次后仍然失败，放弃处理"));
                throw;
            }
            const OlderTimings t = timings();
            const double delay = base_delay.value_or(t.rate_limit_base_delay) * double(1 << retry)
                + std::uniform_real_distribution<double>(0, 1)(random) * t.rate_limit_jitter;
            logger().warning(QStringLiteral("遇到速率限制错误，等待 ") + QString::number(delay, 'f', 1) + QStringLiteral(" 秒后重试 (尝试 ")
                + QString::number(retry + 1) + QStringLiteral("/") + QString::number(max_retries) + QStringLiteral(")"));
            logger().warning(QStringLiteral("错误详情: ") + failure.describe());
            sleepSeconds(delay);
        }
    }
}

// Asks the model for a category, a subcategory and a confidence, reading the answer in up to three ever
// more lenient steps; "Documents"/"文档资料", "general", 0.3 with `call_failure` set when every step fails. Changes the model's
// request limit and retry count for the length of the call. Does not throw once its messages are built.
FileClassification classify_document(const QString& content, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt = std::nullopt, const std::optional<QString>& filename = std::nullopt,
    const std::optional<ReferenceItems>& reference_items = std::nullopt, const QString& language = QStringLiteral("Chinese"));

// Asks the model to pick one of `existing_categories`; the cleaned answer, or "未匹配" ("No Match") when there
// is nothing to analyse or the call fails. Does not throw.
QString match_existing_categories(const QString& content, const QStringList& existing_categories, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt = std::nullopt, const std::optional<QString>& filename = std::nullopt,
    const std::optional<ReferenceItems>& reference_items = std::nullopt, const QString& language = QStringLiteral("Chinese"));

// The two calls above under the 30-second call limit (the timings' decorator limit): a "Timeout" failure
// "函数执行超时 (30秒)" when it passes.
FileClassification _safe_classify_document_with_timeout(const QString& content, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt = std::nullopt, const std::optional<QString>& filename = std::nullopt,
    const std::optional<ReferenceItems>& reference_items = std::nullopt, const QString& language = QStringLiteral("Chinese"));
QString _safe_match_existing_categories_with_timeout(const QString& content, const QStringList& existing_categories,
    const ChatModelPtr& llm, const std::optional<QString>& custom_prompt = std::nullopt,
    const std::optional<QString>& filename = std::nullopt, const std::optional<ReferenceItems>& reference_items = std::nullopt,
    const QString& language = QStringLiteral("Chinese"));

// The entry points the pipeline calls: the built-in model directly, every other model under the call
// limit; logs start, success and failure. A failure (above all the time-out) is raised again.
FileClassification safe_classify_document(const QString& content, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt = std::nullopt, const std::optional<QString>& filename = std::nullopt,
    const std::optional<ReferenceItems>& reference_items = std::nullopt, const QString& language = QStringLiteral("Chinese"));
QString safe_match_existing_categories(const QString& content, const QStringList& existing_categories, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt = {}, const std::optional<QString>& filename = std::nullopt,
    const std::optional<ReferenceItems>& reference_items = std::nullopt, const QString& language = QStringLiteral("Chinese"));

// True for the built-in model's adapter.
bool _is_local_llm(const ChatModelPtr& llm);

// The names of the folder's subfolders in listing order, hidden ones included; what was gathered (nothing)
// when the folder cannot be listed.
QStringList get_existing_categories(const QString& output_dir);

struct OlderFileInfo {
    QString content;  // empty
    QString filetype; // lower-case extension with its dot, empty without one
    qint64 filesize = 0;
    double ctime = 0; // the file system's change time, seconds
    QString filename; // the name without extension
};
// Throws a FileNotFoundError for a missing file.
OlderFileInfo get_file_info(const QString& file_path);

// Removes every empty folder below `directory` (never `directory` itself), deepest first, so nested empty
// folders go in one pass. Links are neither entered nor removed. Failures are logged and skipped.
void remove_empty_directories(const QString& directory);

} // namespace zev::older
