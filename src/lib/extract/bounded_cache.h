#pragma once

#include "extract/extractor_config.h"

#include <QString>

#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

struct stat;

namespace zev {

// The content extractor's result cache: at most `capacity` results, least recently used dropped first.
// The key is (absolute path, modification time, size) from the status the caller read of the open file,
// so an edited file misses and its old entry ages out. Thread-safe: one lock, held only for the map.
class BoundedCache final {
public:
    explicit BoundedCache(std::size_t capacity = 500) : m_capacity(capacity) {}

    std::optional<ExtractionResult> get(const QString& absolutePath, const struct stat& status);
    void put(const QString& absolutePath, const struct stat& status, const ExtractionResult& result);
    void clear();
    std::size_t size() const;

private:
    using Key = std::tuple<QString, qint64, qint64>; // path, modification time in ns, size in bytes
    static Key keyFor(const QString& absolutePath, const struct stat& status);

    using Entries = std::list<std::pair<Key, ExtractionResult>>; // front: least recently used
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    Entries m_entries;                           // guarded by m_mutex
    std::map<Key, Entries::iterator> m_index;    // guarded by m_mutex
};

} // namespace zev
