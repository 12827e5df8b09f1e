#pragma once

#include "common/insertion_ordered_map.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace zev {

// The rename page's result map: file path -> proposed new name (or the failure marker), in the order in
// which an answer was first recorded for each file. It combines the job's map, which arrives only with the
// job's end, with the rows' retry answers and deletions, so that for every file the answer that reached the
// page last counts and a file whose row was taken off is never renamed. GUI thread only.
class RenameAnswerBook final {
public:
    // A new job starts: deletions and answer sources of an earlier job are forgotten; entries stay until
    // the job's map arrives.
    void beginJob();
    // The job reported a file (its status_changed): from now on the job's answer counts for it, unless a
    // later retry answers.
    void noteJobReport(const QString& path);
    // A retry answered on the GUI thread: it counts until a later job report for the file.
    void setRetryAnswer(const QString& path, const QString& name);
    // The file's row was taken off the list: no answer for it, now or from the running job's map.
    void removeFile(const QString& path);
    // The current job ended with its map: adopt it, without the files removed while it ran and without
    // overriding retry answers that came after the job's report for their file.
    void adoptJobMap(const InsertionOrderedMap<QString>& jobMap);
    void clear();

    const QString* find(const QString& path) const { return m_entries.find(path); }
    const InsertionOrderedMap<QString>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }

private:
    void noteFirstAnswer(const QString& path);

    InsertionOrderedMap<QString> m_entries;
    QStringList m_firstAnswerOrder;
    QSet<QString> m_ordered;
    QSet<QString> m_removedDuringJob;
    QHash<QString, bool> m_lastAnswerFromRetry;
};

} // namespace zev
