#pragma once

#include <sqlite3.h>

namespace zev::test {

// Makes every SQLite connection opened while it lives see its database as the system shows it to a user who
// may not write it, which tests cannot arrange with file modes (CI runs as root, who may write anything):
// - ReadOnlyFile: the database file opens for reading only, as SQLite opens a file it may not open for
//   writing; every write then fails with SQLITE_READONLY;
// - ReadOnlyFolder: no new file can be made beside it (the journal, the -wal and -shm files), as SQLite
//   reports for a folder it may not write (SQLITE_READONLY_DIRECTORY); the database file itself stays writable.
// It stands in for SQLite's default file system until the end of the scope.
class UnwritableStore {
public:
    enum class Kind { ReadOnlyFile, ReadOnlyFolder };
    explicit UnwritableStore(Kind kind);
    ~UnwritableStore();
    UnwritableStore(const UnwritableStore&) = delete;
    UnwritableStore& operator=(const UnwritableStore&) = delete;

private:
    sqlite3_vfs m_vfs {};
    sqlite3_vfs* m_base = nullptr;
};

} // namespace zev::test
