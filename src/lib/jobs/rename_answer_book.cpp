/*
 * Keeps one answer per path, in an order held separately in m_firstAnswerOrder. Retry answers
 * enter the entries at once, while a job report only marks the job as the latest source, and
 * adoptJobMap settles each path when the job's map arrives. beginJob() has to precede a job's
 * reports, since it drops the removals and sources that adoptJobMap relies on.
 */
#include "jobs/rename_answer_book.h"

namespace zev {

void RenameAnswerBook::beginJob()
{
    m_removedDuringJob.clear();
    m_lastAnswerFromRetry.clear();
}

void RenameAnswerBook::noteFirstAnswer(const QString& path)
{
    if (m_ordered.contains(path))
        return;
    m_ordered.insert(path);
    m_firstAnswerOrder.append(path);
}

void RenameAnswerBook::noteJobReport(const QString& path)
{
    if (m_removedDuringJob.contains(path))
        return;
    noteFirstAnswer(path);
    m_lastAnswerFromRetry.insert(path, false);
}

void RenameAnswerBook::setRetryAnswer(const QString& path, const QString& name)
{
    noteFirstAnswer(path);
    m_lastAnswerFromRetry.insert(path, true);
    // Rebuild in first-answer order so the entry takes its file's place, not the end.
    InsertionOrderedMap<QString> rebuilt;
    bool placed = false;
    for (const QString& p : std::as_const(m_firstAnswerOrder)) {
        if (p == path) {
            rebuilt.insert_or_assign(p, name);
            placed = true;
        } else if (const QString* existing = m_entries.find(p)) {
            rebuilt.insert_or_assign(p, *existing);
        }
    }
    // A fallback only, as noteFirstAnswer has already put the path into the order list.
    if (!placed)
        rebuilt.insert_or_assign(path, name);
    m_entries = std::move(rebuilt);
}

void RenameAnswerBook::removeFile(const QString& path)
{
    m_entries.erase(path);
    m_removedDuringJob.insert(path);
    m_lastAnswerFromRetry.remove(path);
}

void RenameAnswerBook::adoptJobMap(const InsertionOrderedMap<QString>& jobMap)
{
    // Paths that were never reported get their place here, behind the known ones and in the job
    // map's order.
    for (const auto& [path, name] : jobMap) {
        if (!m_removedDuringJob.contains(path))
            noteFirstAnswer(path);
    }
    InsertionOrderedMap<QString> adopted;
    for (const QString& path : std::as_const(m_firstAnswerOrder)) {
        if (m_removedDuringJob.contains(path))
            continue;
        const QString* fromJob = jobMap.find(path);
        const QString* current = m_entries.find(path);
        // A report followed by a retry keeps the retry's name; a further report resets the flag,
        // and the job's name wins.
        if (m_lastAnswerFromRetry.value(path, false) && current)
            adopted.insert_or_assign(path, *current);
        else if (fromJob)
            adopted.insert_or_assign(path, *fromJob);
        else if (current)
            adopted.insert_or_assign(path, *current);
    }
    m_entries = std::move(adopted);
}

void RenameAnswerBook::clear()
{
    m_entries.clear();
    m_firstAnswerOrder.clear();
    m_ordered.clear();
    m_removedDuringJob.clear();
    m_lastAnswerFromRetry.clear();
}

} // namespace zev
