#include "search/search_query_runner.h"

#include "common/error.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace zev {

namespace {

struct Request {
    std::uint64_t number = 0;
    FileSearchDB store;
    QString query;
    int limit = 0;
};

} // namespace

// What the runner and its thread share; the thread holds it as long as it runs, also past the runner.
struct SearchQueryRunner::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::optional<Request> next; // guarded by mutex, as the two below
    bool stop = false;
    bool running = false; // whether the thread runs
    QPointer<SearchQueryRunner> runner; // read on the runner's thread only
};

SearchQueryRunner::SearchQueryRunner(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->runner = this;
}

SearchQueryRunner::~SearchQueryRunner()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->stop = true;
    m_shared->next.reset();
    m_shared->wake.notify_all();
    m_shared->ended.wait_for(lock, std::chrono::seconds(5), [&] { return !m_shared->running; });
}

void SearchQueryRunner::search(const FileSearchDB& store, const QString& query, int limit)
{
    const std::uint64_t number = ++m_asked;
    std::lock_guard lock(m_shared->mutex);
    m_shared->next = Request { number, store, query, limit };
    m_shared->wake.notify_all();
    if (m_shared->running)
        return;
    m_shared->running = true;
    std::thread([shared = m_shared] {
        std::optional<FileSearchDB> searched; // the store this thread has a connection to
        for (;;) {
            std::optional<Request> request;
            {
                std::unique_lock wait(shared->mutex);
                shared->wake.wait(wait, [&] { return shared->stop || shared->next.has_value(); });
                if (shared->stop)
                    break;
                request = std::move(shared->next);
                shared->next.reset();
            }
            if (searched && searched->db_path() != request->store.db_path())
                searched->close();
            searched = request->store;
            QList<SearchResultRow> rows;
            std::optional<QString> error;
            try {
                rows = request->store.search_files(request->query, request->limit);
            } catch (...) {
                error = Error::fromCurrentException().text();
            }
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [shared, number = request->number, query = request->query, rows = std::move(rows), error] {
                        if (SearchQueryRunner* runner = shared->runner.data())
                            runner->deliver(number, query, rows, error);
                    },
                    Qt::QueuedConnection);
            }
        }
        if (searched)
            searched->close();
        std::lock_guard done(shared->mutex);
        shared->running = false;
        shared->ended.notify_all();
    }).detach();
}

void SearchQueryRunner::deliver(std::uint64_t number, const QString& query, const QList<SearchResultRow>& rows,
                                const std::optional<QString>& error)
{
    if (number != m_asked)
        return; // a newer search was asked for meanwhile
    m_answered = number;
    if (error)
        Q_EMIT failed(query, *error);
    else
        Q_EMIT answered(query, rows);
}

} // namespace zev
