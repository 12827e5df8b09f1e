#pragma once

// What the search benchmarks share: plain SQLite calls, with which they write and read their stores as other
// programs do (a failure ends the benchmark with SQLite's message), the plain query's answer, and the record
// of a file a scan writes.

#include <QList>
#include <QString>

#include "search/file_search_db.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace search_bench {

[[noreturn]] inline void fail(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

inline void exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sql);
}

inline sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        fail(db, sql);
    return stmt;
}

inline void bindText(sqlite3_stmt* stmt, int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The plain query as search_files asks it (rows of one second in a defined order): the answer it must give.
inline QList<qint64> plainAnswer(sqlite3* db, const QString& query, int limit)
{
    sqlite3_stmt* select = prepare(db, "SELECT id FROM file_index WHERE file_name LIKE ?1 OR keywords LIKE ?1 OR "
                                       "summary LIKE ?1 ORDER BY indexed_time DESC, file_name, keywords, summary, id "
                                       "LIMIT ?2");
    bindText(select, 1, QStringLiteral("%") + query + QStringLiteral("%"));
    sqlite3_bind_int(select, 2, limit);
    QList<qint64> ids;
    while (sqlite3_step(select) == SQLITE_ROW)
        ids.append(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    return ids;
}

// A file as a scan writes it through FileSearchDB (in the first scan run).
inline zev::FileIndexRecord scannedFile(const QString& name, const QString& summary, const QString& keywords)
{
    zev::FileIndexRecord record;
    record.scan_task_id = 1;
    record.file_name = name;
    record.file_path = QStringLiteral("/data/new/") + name;
    record.file_ext = QStringLiteral(".txt");
    record.summary = summary;
    record.keywords = keywords;
    return record;
}

} // namespace search_bench
