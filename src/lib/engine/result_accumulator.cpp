/*
 * Collects a job's results from worker threads into one in-memory tree of categories,
 * subcategories and file records, with a separate list for files that could not be classified. A
 * new result passes the duplicate check, has its names cleaned and folded, is stored and reported
 * under one mutex, and goes to the checkpoint once that mutex is released. The set of recorded
 * paths ties resumed and new work together: carry_over fills it and admitLocked consults it.
 * Proposed new file names live in their own map and touch neither that set nor the processed
 * count.
 */
#include "result_accumulator.h"

#include "category_normalizer.h"
#include "common/error.h"
#include "common/name_characters.h"
#include "foundation/logger.h"


#include <algorithm>
#include <tuple>
#include <utility>

namespace zev {

// A total below 1 is raised to 1, so progress_percent can divide by it. A run whose checkpoint
// pointer is null is stored as no run at all, which lets recordInCheckpoint dereference the
// pointer after testing only the optional.
ResultAccumulator::ResultAccumulator(int total_files, std::optional<CheckpointRun> checkpoint,
                                     ProgressCallback progress_callback)
    : m_total(std::max(total_files, 1))
    , m_checkpoint(checkpoint && checkpoint->checkpoint ? checkpoint : std::nullopt)
    , m_progress(std::move(progress_callback))
{
}

QString ResultAccumulator::sanitizeName(const QString& name)
{
    QString text = withoutNameBreakingCharacters(name);
    for (QChar& c : text)
        if (QStringView(u"<>:/\\|?*\"").contains(c))
            c = QLatin1Char('_');
    // Trimming comes before the dots are stripped, so dots behind outer blanks are reached too: "
    // .a:b?. " becomes ".a_b_." and then "a_b_". A name of dots alone ends up empty, which
    // placeLocked handles for subcategories.
    text = text.trimmed();
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('.'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('.'))
        --end;
    return text.mid(begin, end - begin);
}

// The caller holds m_mutex, so the lookup, the insertion and the count are one step: two workers
// reporting the same path cannot both be admitted.
bool ResultAccumulator::admitLocked(const QString& file_path)
{
    if (m_recorded.contains(file_path))
        return false;
    m_recorded.insert(file_path);
    ++m_processed;
    return true;
}

void ResultAccumulator::reportProgressLocked()
{
    if (!m_progress)
        return;
    // The result is already in the map here. Containing the exception lets the caller go on to
    // write the checkpoint entry.
    try {
        m_progress(m_processed);
    } catch (...) {
        logger().error(QStringLiteral("[Accumulator] 进度回调异常: ") + Error::fromCurrentException().text());
    }
}

void ResultAccumulator::recordInCheckpoint(const CheckpointEntry& entry) const
{
    if (!m_checkpoint)
        return;
    try {
        if (entry.failed)
            m_checkpoint->checkpoint->add_failed(m_checkpoint->token, entry.file_path, entry.filename, entry.error);
        else
            m_checkpoint->checkpoint->add_classified(m_checkpoint->token, entry.file_path, entry.filename,
                                                     entry.category, entry.subcategory, entry.confidence);
    } catch (...) {
    }
}

std::pair<QString, QString> ResultAccumulator::placeLocked(const QString& category, const QString& subcategory,
                                                           OrganizedFileRecord record)
{
    QString subName = sanitizeName(subcategory);
    if (subName.isEmpty())
        subName = QStringLiteral("general");
    // The category is settled first because the subcategory is folded only against names inside
    // that category. Both lookups by key create a missing entry, so the first file of a new name
    // needs no special case.
    const QString categoryName = normalize_category_name(sanitizeName(category), m_result.categories);
    CategoryEntry& entry = m_result.categories[categoryName];
    subName = normalize_category_name(subName, entry.subcategories);
    entry.subcategories[subName].files.push_back(std::move(record));
    return {categoryName, subName};
}

void ResultAccumulator::carry_over(const OrganizedFiles& saved)
{
    try {
        std::lock_guard lock(m_mutex);
        // A path is taken once (an empty one, which names no file, every time).
        const auto firstTime = [this](const QString& path) {
            if (path.isEmpty())
                return true;
            if (m_recorded.contains(path))
                return false;
            m_recorded.insert(path);
            return true;
        };
        // Classified files go before unclassified ones, so a path saved in both places keeps its
        // classified record and loses the other.
        for (const auto& [categoryName, category] : saved.categories)
            for (const auto& [subName, sub] : category.subcategories)
                for (const OrganizedFileRecord& file : sub.files)
                    if (firstTime(file.original_path))
                        placeLocked(categoryName, subName, file);
        for (const UnclassifiedRecord& record : saved.unclassified)
            if (firstTime(record.original_path))
                m_result.unclassified.push_back(record);
    } catch (...) {
        logger().error(QStringLiteral("[Accumulator] 载入已保存结果异常: ") + Error::fromCurrentException().describe());
    }
}

void ResultAccumulator::add_classified(const QString& file_path, const QString& filename, const ClassifyResult& result)
{
    try {
        CheckpointEntry entry;
        entry.file_path = file_path;
        entry.filename = filename;
        {
            std::lock_guard lock(m_mutex);
            if (!admitLocked(file_path))
                return;
            // An empty category without an error also counts as a failure and then gets the
            // fallback message.
            if (!result.success()) {
                entry.failed = true;
                entry.error = result.error && !result.error->isEmpty() ? *result.error : QStringLiteral("分类失败");
                m_result.unclassified.push_back({file_path, filename, {}, entry.error});
            } else {
                // The entry takes the folded names rather than the classifier's, so the checkpoint
                // agrees with the map.
                std::tie(entry.category, entry.subcategory)
                    = placeLocked(result.category, result.subcategory, {file_path, filename, result.confidence});
                entry.confidence = result.confidence;
            }
            reportProgressLocked();
        }
        // Outside the lock: a checkpoint write waits for the disk, and the other workers need not wait with it.
        recordInCheckpoint(entry);
    } catch (...) {
        logger().error(QStringLiteral("[Accumulator] 记录结果异常: ") + Error::fromCurrentException().describe());
    }
}

void ResultAccumulator::add_failed(const QString& file_path, const QString& filename, const QString& error)
{
    try {
        {
            std::lock_guard lock(m_mutex);
            if (!admitLocked(file_path))
                return;
            m_result.unclassified.push_back({file_path, filename, {}, error});
            reportProgressLocked();
        }
        CheckpointEntry entry;
        entry.file_path = file_path;
        entry.filename = filename;
        entry.failed = true;
        entry.error = error;
        recordInCheckpoint(entry);
    } catch (...) {
        logger().error(QStringLiteral("[Accumulator] 记录结果异常: ") + Error::fromCurrentException().describe());
    }
}

OrganizedFiles ResultAccumulator::get_organized_files() const
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

void ResultAccumulator::add_renamed(const QString& file_path, const RenameResult& rename_result)
{
    std::lock_guard lock(m_mutex);
    // Unlike classification, where the first result for a path wins, a later rename replaces the
    // earlier one.
    m_renames.insert_or_assign(file_path, rename_result.new_name);
}

InsertionOrderedMap<QString> ResultAccumulator::get_rename_results() const
{
    std::lock_guard lock(m_mutex);
    return m_renames;
}

int ResultAccumulator::progress_percent() const
{
    std::lock_guard lock(m_mutex);
    // With 1 of 3 files processed, 33.3 is cut to 33, and 33 x 0.95 = 31.35 gives 31. With 3 of 2,
    // 150 gives 142, which the cap brings down to 95.
    const int percent = static_cast<int>(static_cast<double>(m_processed) / m_total * 100.0);
    return std::min(static_cast<int>(percent * 0.95), 95);
}

int ResultAccumulator::processed_count() const
{
    std::lock_guard lock(m_mutex);
    return m_processed;
}

} // namespace zev
