#pragma once

// The search index's thin layer over SQLite, shared by the store and its text index (not for other users).

#include "common/error.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>

namespace zev::search_sql {

// Thrown with the SQLite result code, so callers can tell corruption from a busy file.
class SqliteError : public Error {
public:
    SqliteError(int code, const QString& text)
        : Error(QStringLiteral("DatabaseError"), text), m_code(code)
    {
    }
    int primaryCode() const { return m_code & 0xff; }
    bool isCorruption() const { return primaryCode() == SQLITE_CORRUPT || primaryCode() == SQLITE_NOTADB; }

private:
    int m_code;
};

[[noreturn]] void raise(sqlite3* db, int code, const QString& context);

// The calling thread's connection to `path`, opened on first use (30 s busy time-out, WAL, synchronous
// NORMAL) and closed by closeConnection or the thread's end.
sqlite3* connectionFor(const QString& path);
void closeConnection(const QString& path);

void exec(sqlite3* db, const char* sql);

// Runs `body` inside one transaction ("BEGIN" or "BEGIN IMMEDIATE"), rolled back when it throws.
template <typename Body>
void inTransaction(sqlite3* db, Body&& body, const char* begin = "BEGIN")
{
    exec(db, begin);
    try {
        body();
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// One prepared statement with positional parameters bound by type.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& value) { return bind(index, value.toUtf8()); }
    Statement& bind(int index, const QByteArray& utf8);
    Statement& bind(int index, std::int64_t value);
    // true while a row is available.
    bool step();
    void run()
    {
        while (step()) { }
    }
    // Ready to run again; the bindings stay.
    void reset() { sqlite3_reset(m_stmt); }
    QString text(int column) const
    {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column)) : QString();
    }
    // The column's bytes as SQLite gives them as text, without a copy; valid until the next step.
    QByteArray bytes(int column) const
    {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QByteArray::fromRawData(data ? data : "", data ? sqlite3_column_bytes(m_stmt, column) : 0);
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    int type(int column) const { return sqlite3_column_type(m_stmt, column); }

private:
    void check(int rc);

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace zev::search_sql
