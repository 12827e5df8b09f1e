/*
 * Pairs a list kept in order of use with a map of iterators into it: the map finds an entry, the
 * list decides which one goes, and both change under one lock.
 */
#include "extract/bounded_cache.h"

#include <sys/stat.h>

namespace zev {

BoundedCache::Key BoundedCache::keyFor(const QString& absolutePath, const struct stat& status)
{
    // Whole nanoseconds: 2 s and 5 ns become 2000000005, so edits within one second can still
    // differ.
    const qint64 mtime = qint64(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    return Key { absolutePath, mtime, qint64(status.st_size) };
}

std::optional<ExtractionResult> BoundedCache::get(const QString& absolutePath, const struct stat& status)
{
    const Key key = keyFor(absolutePath, status);
    std::lock_guard lock(m_mutex);
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return std::nullopt;
    // Relinks the node as newest without copying it; the iterator held in the index stays valid.
    m_entries.splice(m_entries.end(), m_entries, found->second);
    return found->second->second;
}

void BoundedCache::put(const QString& absolutePath, const struct stat& status, const ExtractionResult& result)
{
    const Key key = keyFor(absolutePath, status);
    std::lock_guard lock(m_mutex);
    // An existing key is removed first, because emplace on the map would keep the old iterator.
    if (const auto found = m_index.find(key); found != m_index.end()) {
        m_entries.erase(found->second);
        m_index.erase(found);
    }
    m_entries.emplace_back(key, result);
    m_index.emplace(key, std::prev(m_entries.end()));
    while (m_entries.size() > m_capacity) {
        // The index goes first, as its key is read from the front node. With capacity 0 the new
        // entry itself is dropped here.
        m_index.erase(m_entries.front().first);
        m_entries.pop_front();
    }
}

void BoundedCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_index.clear();
}

std::size_t BoundedCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace zev
