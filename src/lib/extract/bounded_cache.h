#pragma once

#include "extract/extractor_config.h"

#include <QString>

#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace zev {

// The content extractor's result cache: at most `capacity` results, least recently used dropped first.
// The key is (absolute path, modification time, size) read from the file at the time of the lookup or the
// store, so an edited file misses and its old entry ages out. Thread-safe: one lock, held only for the map.
class BoundedCache final {
public:
    explicit BoundedCache(std::size_t capacity = 500) : m_capacity(capacity) {}

    // A failed status read is a miss.
    std::optional<ExtractionResult> get(const QString& absolutePath);
    // A failed status read stores nothing.
    void put(const QString& absolutePath, const ExtractionResult& result);
    void clear();
    std::size_t size() const;

private:
    using Key = std::tuple<QString, qint64, qint64>; // path, modification time in ns, size in bytes
    static std::optional<Key> keyFor(const QString& absolutePath);

    using Entries = std::list<std::pair<Key, ExtractionResult>>; // front: least recently used
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    Entries m_entries;                           // guarded by m_mutex
    std::map<Key, Entries::iterator> m_index;    // guarded by m_mutex
};

} // namespace zev
