#pragma once

// Builds what a store written by an older build lacks for quick searches: the recent order (the search's
// order, file_search_db_recent_order.h) and the text index. On a store of some hundred thousand files that takes from seconds to minutes,
// so the window runs it on a thread of its own, with a connection of its own, in short write transactions:
// searches (which answer through the plain query until the text index is there), the scanner's writes and
// other programs go on meanwhile, and a build stopped at any point leaves a whole store that the next build
// goes on with.

#include "jobs/stoppable_job.h"

#include <QString>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace zev {

enum class SearchIndexBuildOutcome { Built, Stopped, Failed };

// After each step: the share of both builds done, as rows done of twice the rows of one (a part finished in an
// earlier run counts as done), so that a resumed build goes on from the figure where it stopped.
using SearchIndexBuildProgress = std::function<void(std::int64_t done, std::int64_t total)>;

namespace search_index_build {

// Builds both on `db` (whose owner may interrupt it through SQLite when `stop` is set), `stop` looked at
// between steps; logs the start, the end and a failure. A corrupt store throws search_sql::SqliteError.
SearchIndexBuildOutcome run(sqlite3* db, const std::atomic<bool>& stop, const SearchIndexBuildProgress& progress = {});

} // namespace search_index_build

// Builds both for the store at `dbPath` on a connection of its own, which `stop` interrupts at once (while
// it waits for another writer, at the wait's next look: within 100 ms). Never throws.
SearchIndexBuildOutcome build_search_indexes(const QString& dbPath, const std::atomic<bool>& stop,
                                             const SearchIndexBuildProgress& progress = {});

// build_search_indexes on a thread of its own. It deletes itself once finished, never while it runs;
// whoever starts it keeps a QPointer only.
class SearchIndexBuildThread final : public QThread, public StoppableJob {
    Q_OBJECT
public:
    explicit SearchIndexBuildThread(QString dbPath);

    // Ends the build soon (the step under way is undone); callable from any thread.
    void request_stop() noexcept override { m_stop.store(true); }

Q_SIGNALS:
    void progress_changed(qint64 done, qint64 total);
    // At the end of the thread: whether the store now holds both indexes.
    void build_finished(bool built);

protected:
    void run() override;

private:
    QString m_dbPath;
    std::atomic<bool> m_stop { false };
};

} // namespace zev
