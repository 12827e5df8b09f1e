#include "support/unwritable_store.h"

namespace zev::test {

namespace {

struct Shim {
    sqlite3_vfs* base = nullptr;
    UnwritableStore::Kind kind {};
};

int openRefusingWrites(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    const Shim& shim = *static_cast<const Shim*>(vfs->pAppData);
    if (shim.kind == UnwritableStore::Kind::ReadOnlyFile && (flags & SQLITE_OPEN_MAIN_DB) != 0)
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    if (shim.kind == UnwritableStore::Kind::ReadOnlyFolder && (flags & SQLITE_OPEN_MAIN_DB) == 0
        && (flags & SQLITE_OPEN_CREATE) != 0 && name) {
        int exists = 0;
        shim.base->xAccess(shim.base, name, SQLITE_ACCESS_EXISTS, &exists);
        if (!exists) {
            file->pMethods = nullptr;
            return SQLITE_READONLY_DIRECTORY;
        }
    }
    return shim.base->xOpen(shim.base, name, file, flags, outFlags);
}

Shim& shimState()
{
    static Shim shim;
    return shim;
}

} // namespace

UnwritableStore::UnwritableStore(Kind kind)
    : m_base(sqlite3_vfs_find(nullptr))
{
    shimState() = { m_base, kind };
    m_vfs = *m_base;
    m_vfs.zName = "zev-unwritable-store";
    m_vfs.pAppData = &shimState();
    m_vfs.xOpen = &openRefusingWrites;
    m_vfs.pNext = nullptr;
    sqlite3_vfs_register(&m_vfs, 1);
}

UnwritableStore::~UnwritableStore()
{
    sqlite3_vfs_unregister(&m_vfs);
    sqlite3_vfs_register(m_base, 1);
}

} // namespace zev::test
