/*
 * Keeps the done-lists in one JSON object on disk, with one entry for each set of folders. There
 * is no cache: load_done, mark_done and clear each resolve the store's path, take the lock, load
 * the complete file and look up their entry by _key. The two writers change that loaded copy and
 * write the whole object back before releasing the lock, so the entries of other folder sets
 * travel through unchanged. A damaged file loads as empty with a flag, which tells saveAll to move
 * the old content away before it writes.
 */
#include "procedural_progress.h"

#include "plan.h"

#include "common/atomic_file.h"
#include "foundation/common.h"
#include "foundation/logger.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

namespace zev {

namespace {

// Must be held from loadAll to the end of saveAll: two threads that each loaded the same store
// would otherwise overwrite each other's additions. std::mutex is not recursive, so the helpers
// leave the locking to their callers.
std::mutex& storeMutex()
{
    static std::mutex m;
    return m;
}

// data is an object in every case, also after a failed read, so callers can look up keys at once.
// The flag has to stay with the data until saveAll, which decides by it whether the old file is
// renamed first.
struct LoadedStore {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    bool damaged = false; // the file exists but could not be read as an object
};

// Works on the text of the path alone: "/a/b/../c/" becomes "/a/c", but a link and the folder it
// points to remain two different paths, and so lead to two different keys.
QString absoluteClean(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// Caller holds storeMutex().
LoadedStore loadAll(const QString& path)
{
    // A missing file is the ordinary first run: the store is empty but not damaged, so saveAll has
    // nothing to set aside.
    LoadedStore store;
    if (!QFileInfo::exists(path))
        return store;
    const Result<QByteArray> bytes = readWholeFile(path);
    if (!bytes.ok()) {
        logger().warning(QStringLiteral("[ProceduralProgress] 读取进度失败，按空处理: ") + bytes.error().describe());
        store.damaged = true;
        return store;
    }
    try {
        auto parsed = nlohmann::ordered_json::parse(bytes.value().toStdString());
        // Valid JSON can still have the wrong shape: "[]" parses without an exception, yet holds
        // no keyed entries, so it counts as damaged too.
        if (parsed.is_object())
            store.data = std::move(parsed);
        else
            store.damaged = true;
    } catch (const std::exception& e) {
        logger().warning(QStringLiteral("[ProceduralProgress] 读取进度失败，按空处理: ") + QString::fromUtf8(e.what()));
        store.damaged = true;
    }
    return store;
}

// Caller holds storeMutex(). A damaged file is renamed aside first, never overwritten: when it cannot be
// moved, nothing is written.
void saveAll(const QString& path, const LoadedStore& store)
{
    if (store.damaged && QFileInfo::exists(path)) {
        const Result<QString> aside = setDamagedFileAside(path);
        if (!aside.ok()) {
            logger().warning(QStringLiteral("[ProceduralProgress] 进度文件已损坏，且无法另存: ") + aside.error().describe());
            return;
        }
        logger().warning(QStringLiteral("[ProceduralProgress] 进度文件已损坏，已另存为: ") + aside.value());
    }
    // After a damaged load the data holds only what the caller has just added, so the new file
    // starts again with that one entry. An exception from dump() is left to the callers' catch
    // blocks.
    const Status written = writeFileAtomically(path, QByteArray::fromStdString(store.data.dump()));
    if (!written.ok())
        logger().warning(QStringLiteral("[ProceduralProgress] 写入进度失败: ") + written.error().describe());
}

// The store's path, or nullopt after a warning led by `warningPrefix`.
std::optional<QString> storePathOr(const QString& warningPrefix)
{
    const Result<QString> path = ProceduralProgress::_store_path();
    if (path.ok())
        return path.value();
    logger().warning(warningPrefix + path.error().describe());
    return std::nullopt;
}

} // namespace

Result<QString> ProceduralProgress::_store_path()
{
    Result<QString> folder = Common::getConfigPath();
    if (!folder.ok())
        return folder.error();
    if (!QDir().mkpath(folder.value()))
        return Error(QStringLiteral("OSError"), QStringLiteral("无法创建配置文件夹: ") + folder.value());
    return QDir(folder.value()).filePath(QStringLiteral("procedural_progress.json"));
}

// Sorting and cleaning make the order and spelling of the folders irrelevant: "/b/" with "/a" and
// "/a" with "/b" both hash "/a\n/b". Any change here makes the entries already on disk
// unreachable, because they are found by this hash alone.
QString ProceduralProgress::_key(const QStringList& folders)
{
    std::vector<QString> paths;
    for (const QString& f : folders)
        paths.push_back(absoluteClean(f));
    std::sort(paths.begin(), paths.end(), codePointLess);
    QStringList joined(paths.begin(), paths.end());
    return QString::fromLatin1(QCryptographicHash::hash(joined.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1).toHex());
}

QSet<QString> ProceduralProgress::load_done(const QStringList& folders)
{
    QSet<QString> done;
    if (folders.isEmpty())
        return done;
    try {
        const std::optional<QString> path = storePathOr(QStringLiteral("[ProceduralProgress] 读取进度失败，按空处理: "));
        if (!path)
            return done;
        std::lock_guard lock(storeMutex());
        const LoadedStore store = loadAll(*path);
        const std::string key = _key(folders).toStdString();
        // The store is const here, so operator[] cannot insert a missing key and must not be
        // called with one; contains() has to come first.
        if (!store.data.contains(key) || !store.data[key].is_object())
            return done;
        const auto& entry = store.data[key];
        if (entry.contains("done") && entry["done"].is_array())
            for (const auto& name : entry["done"])
                if (name.is_string())
                    done.insert(QString::fromStdString(name.get<std::string>()));
    } catch (...) {
        logger().warning(QStringLiteral("[ProceduralProgress] 读取进度失败，按空处理: ") + Error::fromCurrentException().describe());
    }
    return done;
}

void ProceduralProgress::mark_done(const QStringList& folders, const QStringList& names)
{
    QStringList given;
    for (const QString& n : names)
        if (!n.isEmpty())
            given << n;
    if (folders.isEmpty() || given.isEmpty())
        return;
    try {
        const std::optional<QString> path = storePathOr(QStringLiteral("[ProceduralProgress] 写入进度失败: "));
        if (!path)
            return;
        qsizetype total = 0;
        {
            // One lock spans load, merge and save. The log line further down is written after its
            // release, which is why the total is carried out of the block.
            std::lock_guard lock(storeMutex());
            LoadedStore store = loadAll(*path);
            const std::string key = _key(folders).toStdString();
            std::set<std::string> done; // std::string order is UTF-8 byte order, i.e. code-point order
            if (store.data.contains(key) && store.data[key].is_object() && store.data[key].contains("done")
                && store.data[key]["done"].is_array())
                for (const auto& name : store.data[key]["done"])
                    if (name.is_string())
                        done.insert(name.get<std::string>());
            // The set merges old and new names: with 3 names stored and 2 given, one of them
            // already known, the total becomes 4, while the log still reports 2 as given.
            for (const QString& n : given)
                done.insert(n.toStdString());
            nlohmann::ordered_json folderList = nlohmann::ordered_json::array();
            for (const QString& f : folders)
                folderList.push_back(absoluteClean(f).toStdString());
            // The entry is built anew instead of being edited, so whatever else the old one held
            // is dropped, including elements of "done" that are not strings.
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["done"] = nlohmann::ordered_json(std::vector<std::string>(done.begin(), done.end()));
            entry["folders"] = folderList;
            entry["updated"] = QDateTime::currentSecsSinceEpoch();
            store.data[key] = entry;
            saveAll(*path, store);
            total = static_cast<qsizetype>(done.size());
        }
        logger().info(QStringLiteral("[ProceduralProgress] 记录已处理 %1 个，累计 %2 个").arg(given.size()).arg(total));
    } catch (...) {
        logger().warning(QStringLiteral("[ProceduralProgress] 写入进度失败: ") + Error::fromCurrentException().describe());
    }
}

void ProceduralProgress::clear(const QStringList& folders)
{
    if (folders.isEmpty())
        return;
    try {
        const std::optional<QString> path = storePathOr(QStringLiteral("[ProceduralProgress] 写入进度失败: "));
        if (!path)
            return;
        bool removed = false;
        {
            std::lock_guard lock(storeMutex());
            LoadedStore store = loadAll(*path);
            const std::string key = _key(folders).toStdString();
            // Nothing is written when the key is absent. This also covers a damaged file: it loads
            // as empty, no key is found, and the file stays where it is until mark_done next
            // saves.
            if (store.data.contains(key)) {
                store.data.erase(key);
                saveAll(*path, store);
                removed = true;
            }
        }
        if (removed)
            logger().info(QStringLiteral("[ProceduralProgress] 已清除进度"));
    } catch (...) {
        logger().warning(QStringLiteral("[ProceduralProgress] 写入进度失败: ") + Error::fromCurrentException().describe());
    }
}

} // namespace zev
