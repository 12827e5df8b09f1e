#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <map>

namespace zev {

// The older pipeline's on-disk classification result cache: one JSON file "<md5 key>.json" per entry in
// its folder, with an unbounded memory layer in front of it.
//
// Every operation may be called from any thread and never throws; failures become log lines.
// The memory layer and the counters are guarded by m_mutex; hashing and disk I/O run outside it.
// An entry is shared, not copied: a lookup returns the held entry, so a caller that changes it changes the
// cached one (the per-file step relies on this).
class CacheManager final {
public:
    using Entry = std::shared_ptr<nlohmann::ordered_json>;

    struct Stats {
        std::int64_t hits = 0;
        std::int64_t misses = 0;
        std::int64_t total_requests = 0;
        double hit_rate = 0.0;
        std::int64_t memory_cache_size = 0;
    };

    // Builds the cache for `cacheDir` (the default folder when empty), creating the folder with its parents,
    // then removes entry files that do not parse. A folder that cannot be created is logged, never fatal.
    explicit CacheManager(const QString& cacheDir = {});
    Q_DISABLE_COPY_MOVE(CacheManager)

    // "cache" in the home data folder ".zevorurud".
    static QString defaultCacheDir();

    const QString& cache_dir() const { return m_cacheDir; }

    // The 32 lower-case hex digits of the MD5 of "path_contentHash", "path_mtime" or the path alone.
    static QString get_cache_key(const QString& filePath, const QString& contentHash = {});
    // The entry or nullptr on a miss.
    Entry get_cached_result(const QString& key);
    void save_result(const QString& key, Entry entry);
    Stats get_cache_stats() const;
    void clear_cache();
    void validate_and_clean_cache();

private:
    QString entryPath(const QString& key) const;

    const QString m_cacheDir;
    mutable std::mutex m_mutex;
    std::map<QString, Entry> m_memory; // guarded by m_mutex
    Stats m_stats;                               // guarded by m_mutex (hit_rate, size computed on read)
};

// The process's one cache, created on first use. The start-up sequence touches it before the window is
// built, so its folder is created and cleaned at every start; the window empties it when it closes.
CacheManager& cache_manager();

} // namespace zev
