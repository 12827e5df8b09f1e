/*
 * Keeps one process-wide map from file path to new name, with every access under its mutex.
 * Lookups and snapshots return copies, so callers hold no reference into the map once the lock is
 * released.
 */
#include "jobs/job_signals.h"

namespace zev {

void RenameFileInfo::replace(const RenameResultMap& map)
{
    std::lock_guard lock(m_mutex);
    m_map = map;
}

void RenameFileInfo::set(const QString& file_path, const QString& new_name)
{
    std::lock_guard lock(m_mutex);
    m_map.insert_or_assign(file_path, new_name);
}

std::optional<QString> RenameFileInfo::value(const QString& file_path) const
{
    std::lock_guard lock(m_mutex);
    if (const QString* found = m_map.find(file_path))
        return *found;
    return std::nullopt;
}

RenameResultMap RenameFileInfo::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_map;
}

void RenameFileInfo::clear()
{
    std::lock_guard lock(m_mutex);
    m_map = RenameResultMap{};
}

RenameFileInfo& renameFileInfo()
{
    // Created on first use; the language makes this initialisation thread-safe.
    static RenameFileInfo map;
    return map;
}

} // namespace zev
