/*
 * Keeps classification results as JSON files with a shared memory map in front. A caller first
 * makes a key from the path plus a content hash or modification time, then looks it up: memory
 * answers first, then the file, whose entry is kept in memory from then on. Saving fills memory
 * before the disk, so a failed write costs only the stored copy. Building the object creates the
 * folder and removes malformed entries; clearing empties both layers but leaves the counters
 * running. The lock covers only the map and the counters, so slow disk work does not hold up other
 * threads.
 */
#include "older/cache_manager.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/tree_removal.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <array>
#include <charconv>
#include <sys/stat.h>

namespace zev {

namespace {

// Seconds since the epoch as the shortest decimal text that reads back to the same double, always with a
// fractional part ("1700000000.0", "1700000000.123456").
QString modificationTimeText(const QString& filePath)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(filePath);
    if (::stat(native.constData(), &st) != 0)
        return {};
    // A double near 1700000000 has steps of about 0.24 microseconds, so two changes closer
    // together than that can give the same text.
    const double seconds = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    std::array<char, 64> buffer {};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    if (ec != std::errc {})
        return {};
    QString text = QString::fromLatin1(buffer.data(), static_cast<int>(end - buffer.data()));
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // QStringDecoder converts lazily: the bytes are decoded only when the result becomes a
    // QString, so without this assignment hasError would have nothing to report.
    const QString decoded = decoder(bytes);
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

QString describeCurrentException()
{
    // Must be called from inside a catch block, since it reads the exception being handled.
    return Error::fromCurrentException().describe();
}

} // namespace

CacheManager::CacheManager(const QString& cacheDir)
    : m_cacheDir(cacheDir.isEmpty() ? defaultCacheDir() : cacheDir)
{
    // A folder that cannot be made is logged and the instance stays usable: lookups miss, saves log.
    if (!QDir().mkpath(m_cacheDir))
        logger().error(QStringLiteral("创建缓存目录失败: ") + m_cacheDir);
    try {
        validate_and_clean_cache();
    } catch (...) {
        logger().warning(QStringLiteral("初始化缓存验证失败: ") + describeCurrentException());
    }
}

QString CacheManager::defaultCacheDir()
{
    return QDir(home_dot_dir()).filePath(QStringLiteral("cache"));
}

QString CacheManager::entryPath(const QString& key) const
{
    return m_cacheDir + QLatin1Char('/') + key + QStringLiteral(".json");
}

QString CacheManager::get_cache_key(const QString& filePath, const QString& contentHash)
{
    QString keyText = filePath;
    // A content hash takes the place of the modification time. For "/a/b.txt" with hash "ab12" the
    // hashed text is "/a/b.txt_ab12"; without a hash, a changed modification time gives a new key,
    // so the older entry is no longer found.
    if (!contentHash.isEmpty()) {
        keyText += QLatin1Char('_') + contentHash;
    } else {
        const QString mtime = modificationTimeText(filePath);
        // A file that cannot be examined is keyed by its path alone.
        if (!mtime.isEmpty())
            keyText += QLatin1Char('_') + mtime;
    }
    return QString::fromLatin1(QCryptographicHash::hash(keyText.toUtf8(), QCryptographicHash::Md5).toHex());
}

CacheManager::Entry CacheManager::get_cached_result(const QString& key)
{
    {
        // This lock ends with its block, before the disk is touched. The request is counted here
        // and later gets either one hit or one miss, so hits plus misses equals total_requests
        // once no lookup is under way.
        std::lock_guard lock(m_mutex);
        ++m_stats.total_requests;
        if (auto found = m_memory.find(key); found != m_memory.end()) {
            ++m_stats.hits;
            return found->second;
        }
    }

    const QString path = entryPath(key);
    const QString fileName = QFileInfo(path).fileName();
    if (QFileInfo(path).isFile()) {
        try {
            auto bytes = readWholeFile(path);
            if (!bytes.ok())
                throw bytes.error();
            // Bytes that are not UTF-8 go to the outer handler: the file stays in place and the
            // lookup is a miss. Only malformed JSON is deleted.
            if (!isValidUtf8(bytes.value()))
                throw Error(QStringLiteral("UnicodeDecodeError"), QStringLiteral("文件内容不是有效的 UTF-8"));
            const QByteArray& raw = bytes.value();
            nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(raw.constData(), raw.constData() + raw.size(),
                                                                          nullptr, /*allow_exceptions=*/false);
            if (parsed.is_discarded()) {
                std::string reason;
                try {
                    // Parsed a second time with exceptions on, just to get the parser's message
                    // for the log; the first parse reports failure without a reason.
                    auto ignored = nlohmann::ordered_json::parse(raw.constData(), raw.constData() + raw.size());
                    (void)ignored;
                } catch (const std::exception& e) {
                    reason = e.what();
                }
                logger().warning(QStringLiteral("缓存文件格式损坏，已自动删除: ") + fileName + QStringLiteral(" (错误: ")
                                 + QString::fromStdString(reason) + QStringLiteral(")"));
                QFile file(path);
                if (file.remove())
                    logger().info(QStringLiteral("已删除损坏的缓存文件，系统将重新生成"));
                else
                    logger().error(QStringLiteral("删除损坏缓存文件失败: ") + file.errorString());
            } else {
                auto entry = std::make_shared<nlohmann::ordered_json>(std::move(parsed));
                // The lock is taken again only now that reading and parsing are over.
                std::lock_guard lock(m_mutex);
                // Another thread may have saved the key meanwhile; its entry wins.
                auto it = m_memory.emplace(key, entry).first;
                ++m_stats.hits;
                return it->second;
            }
        } catch (...) {
            logger().warning(QStringLiteral("读取缓存文件失败: ") + describeCurrentException()
                             + QStringLiteral(" - 文件: ") + fileName);
        }
    }

    std::lock_guard lock(m_mutex);
    ++m_stats.misses;
    return nullptr;
}

void CacheManager::save_result(const QString& key, Entry entry)
{
    // A null pointer is stored as JSON null, so a later lookup returns a non-null pointer to a
    // null value, which callers can tell from a miss.
    if (!entry)
        entry = std::make_shared<nlohmann::ordered_json>();
    std::string text;
    {
        // The entry is visible to lookups from here on, even if writing the file fails below.
        std::lock_guard lock(m_mutex);
        m_memory[key] = entry;
    }
    try {
        // The replace handler puts U+FFFD in place of invalid UTF-8; the default one would throw
        // and nothing would be written.
        text = entry->dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
        const Status written = writeFileAtomically(entryPath(key), QByteArray::fromStdString(text));
        if (!written.ok())
            logger().error(QStringLiteral("保存缓存失败: ") + written.error().describe());
    } catch (...) {
        QFile::remove(entryPath(key) + QStringLiteral(".tmp"));
        logger().error(QStringLiteral("保存缓存失败: ") + describeCurrentException());
    }
}

CacheManager::Stats CacheManager::get_cache_stats() const
{
    std::lock_guard lock(m_mutex);
    Stats stats = m_stats;
    // The floor of 1 keeps the division defined before the first request, giving 0.0; 3 hits in 4
    // requests give 0.75.
    stats.hit_rate = static_cast<double>(stats.hits) / static_cast<double>(std::max<std::int64_t>(stats.total_requests, 1));
    stats.memory_cache_size = static_cast<std::int64_t>(m_memory.size());
    return stats;
}

void CacheManager::clear_cache()
{
    try {
        {
            // Memory is emptied first, so it is clear even if removing the folder fails. Entries
            // that callers still hold stay alive through their shared pointers.
            std::lock_guard lock(m_mutex);
            m_memory.clear();
        }
        // Never through a link: a link in the folder, or in place of the folder, goes as a link, its target
        // stays as it is.
        if (const Status removed = removeTree(m_cacheDir); !removed)
            throw Error(QStringLiteral("OSError"), QStringLiteral("无法删除缓存目录: ") + m_cacheDir + QStringLiteral(" (") + removed.error().text() + QLatin1Char(')'));
        // The folder is made again at once, so that later saves have somewhere to write.
        if (!QDir().mkpath(m_cacheDir))
            throw Error(QStringLiteral("OSError"), QStringLiteral("无法创建缓存目录: ") + m_cacheDir);
        logger().info(QStringLiteral("缓存已清理"));
    } catch (...) {
        logger().error(QStringLiteral("清理缓存失败: ") + describeCurrentException());
    }
}

void CacheManager::validate_and_clean_cache()
{
    try {
        QDir dir(m_cacheDir);
        if (!dir.exists())
            return;
        // entryList returns an empty list for an unreadable folder, which would otherwise be
        // logged as a cache with no damage.
        if (!dir.isReadable())
            throw Error(QStringLiteral("PermissionError"), QStringLiteral("无法列出缓存目录: ") + m_cacheDir);
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        int counted = 0;
        int damaged = 0;
        for (const QString& name : names) {
            if (!name.endsWith(QStringLiteral(".json")))
                continue;
            // Counted by name before any other test, so the total in the log also includes
            // directories and unreadable files ending in ".json".
            ++counted;
            const QString path = dir.filePath(name);
            if (!QFileInfo(path).isFile())
                continue;
            auto bytes = readWholeFile(path);
            // What cannot be read or is not UTF-8 is left alone and not counted as damaged, as in
            // get_cached_result.
            if (!bytes.ok() || !isValidUtf8(bytes.value()))
                continue;
            const QByteArray& raw = bytes.value();
            // accept checks the syntax without building the value, which is all this scan needs.
            if (!nlohmann::ordered_json::accept(raw.constData(), raw.constData() + raw.size())) {
                QFile::remove(path);
                ++damaged;
            }
        }
        if (damaged > 0)
            logger().info(QStringLiteral("缓存验证完成: 发现并清理了 %1 个损坏的缓存文件（共 %2 个）").arg(damaged).arg(counted));
        else
            logger().debug(QStringLiteral("缓存验证完成: 所有 %1 个缓存文件完好").arg(counted));
    } catch (...) {
        logger().error(QStringLiteral("缓存验证失败: ") + describeCurrentException());
    }
}

CacheManager& cache_manager()
{
    // C++ runs this initialisation once even if several threads arrive together; the others wait
    // while the constructor scans the folder.
    static CacheManager instance;
    return instance;
}

} // namespace zev
