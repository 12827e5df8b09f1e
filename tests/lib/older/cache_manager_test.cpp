#include "older/cache_manager.h"

#include "support/scoped_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

namespace zev::test {
namespace {

QString md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

CacheManager::Entry sampleEntry(const QString& path, double confidence)
{
    auto entry = std::make_shared<nlohmann::ordered_json>();
    (*entry)["file_info"] = { { "file_path", path.toStdString() }, { "file", QFileInfo(path).fileName().toStdString() } };
    (*entry)["classification"] = { { "category", "文档资料" }, { "subcategory", "合同" }, { "confidence", confidence } };
    return entry;
}

TEST(CacheManagerTest, KeyFollowsPathHashAndModificationTime)
{
    ScopedTestEnvironment env;
    const QString missing = env.path(QStringLiteral("missing.txt"));
    EXPECT_EQ(CacheManager::get_cache_key(missing), md5(missing));
    EXPECT_EQ(CacheManager::get_cache_key(missing, QStringLiteral("abc")), md5(missing + QStringLiteral("_abc")));

    const QString file = writeFile(env.path(QStringLiteral("a.txt")), "x");
    // A whole number of seconds is written with ".0"; a fraction in its shortest form.
    struct utimbuf times { 1700000000, 1700000000 };
    ASSERT_EQ(::utime(QFile::encodeName(file).constData(), &times), 0);
    EXPECT_EQ(CacheManager::get_cache_key(file), md5(file + QStringLiteral("_1700000000.0")));

    struct timespec precise[2] = { { 1700000000, 500000000 }, { 1700000000, 500000000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), precise, 0), 0);
    const QString key = CacheManager::get_cache_key(file);
    EXPECT_EQ(key, md5(file + QStringLiteral("_1700000000.5")));
    EXPECT_EQ(key, CacheManager::get_cache_key(file));
    EXPECT_NE(key, md5(file));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch());
}

TEST(CacheManagerTest, SaveWritesTwoSpaceJsonAndLookupSharesTheHeldEntry)
{
    ScopedTestEnvironment env;
    CacheManager cache(env.path(QStringLiteral("cache")));
    EXPECT_DOUBLE_EQ(cache.get_cache_stats().hit_rate, 0.0);

    const QString key = CacheManager::get_cache_key(QStringLiteral("/data/合同.pdf"));
    cache.save_result(key, sampleEntry(QStringLiteral("/data/合同.pdf"), 0.85));

    QFile file(cache.cache_dir() + QLatin1Char('/') + key + QStringLiteral(".json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(written.startsWith(QStringLiteral("{\n  \"file_info\": {\n    \"file_path\": \"/data/合同.pdf\"")));
    EXPECT_TRUE(written.contains(QStringLiteral("\"confidence\": 0.85")));
    EXPECT_FALSE(QFileInfo::exists(file.fileName() + QStringLiteral(".tmp")));

    // A hit from memory even after the file is gone, and a change to the returned entry is the cached one.
    ASSERT_TRUE(QFile::remove(file.fileName()));
    auto first = cache.get_cached_result(key);
    ASSERT_TRUE(first);
    (*first)["classification"]["category"] = "changed";
    EXPECT_EQ((*cache.get_cached_result(key))["classification"]["category"], "changed");

    cache.clear_cache();
    EXPECT_FALSE(cache.get_cached_result(key));
    EXPECT_TRUE(QDir(cache.cache_dir()).exists());
    EXPECT_TRUE(QDir(cache.cache_dir()).isEmpty());
    const auto stats = cache.get_cache_stats();
    EXPECT_EQ(stats.hits, 2);
    EXPECT_EQ(stats.misses, 1);
    EXPECT_EQ(stats.total_requests, 3);
    EXPECT_NEAR(stats.hit_rate, 2.0 / 3.0, 1e-12);
    EXPECT_EQ(stats.memory_cache_size, 0);
}

TEST(CacheManagerTest, DiskEntriesAreReadOnceAndDamagedOnesHandledByKind)
{
    ScopedTestEnvironment env;
    const QString dir = env.path(QStringLiteral("cache"));
    const QString good = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString broken = QStringLiteral("ffffffffffffffffffffffffffffffff");
    const QString notUtf8 = QStringLiteral("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee");
    {
        CacheManager first(dir);
    }
    writeFile(dir + QLatin1Char('/') + good + QStringLiteral(".json"), "{\"classification\": {\"category\": \"a\"}}");
    writeFile(dir + QLatin1Char('/') + notUtf8 + QStringLiteral(".json"), "\"\xff\xfe\"");
    writeFile(dir + QLatin1Char('/') + broken + QStringLiteral(".json.tmp"), "{");

    CacheManager cache(dir); // start-up validation: nothing damaged yet, the tmp file is not looked at
    EXPECT_TRUE(QFileInfo::exists(dir + QLatin1Char('/') + notUtf8 + QStringLiteral(".json")));
    EXPECT_TRUE(QFileInfo::exists(dir + QLatin1Char('/') + broken + QStringLiteral(".json.tmp")));

    auto entry = cache.get_cached_result(good);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["classification"]["category"], "a");
    ASSERT_TRUE(QFile::remove(dir + QLatin1Char('/') + good + QStringLiteral(".json")));
    EXPECT_TRUE(cache.get_cached_result(good)); // now from memory

    // A file with invalid UTF-8 is a miss and stays; one that does not parse is a miss and is deleted.
    EXPECT_FALSE(cache.get_cached_result(notUtf8));
    EXPECT_TRUE(QFileInfo::exists(dir + QLatin1Char('/') + notUtf8 + QStringLiteral(".json")));
    writeFile(dir + QLatin1Char('/') + broken + QStringLiteral(".json"), "{");
    EXPECT_FALSE(cache.get_cached_result(broken));
    EXPECT_FALSE(QFileInfo::exists(dir + QLatin1Char('/') + broken + QStringLiteral(".json")));

    // The next start deletes a damaged file it finds.
    writeFile(dir + QLatin1Char('/') + broken + QStringLiteral(".json"), "{");
    CacheManager restarted(dir);
    EXPECT_FALSE(QFileInfo::exists(dir + QLatin1Char('/') + broken + QStringLiteral(".json")));
    EXPECT_TRUE(QFileInfo::exists(dir + QLatin1Char('/') + notUtf8 + QStringLiteral(".json")));

    // A save overwrites a leftover tmp file and clear removes everything.
    restarted.save_result(broken, sampleEntry(QStringLiteral("/x"), 0.5));
    EXPECT_FALSE(QFileInfo::exists(dir + QLatin1Char('/') + broken + QStringLiteral(".json.tmp")));
    EXPECT_TRUE(QFileInfo::exists(dir + QLatin1Char('/') + broken + QStringLiteral(".json")));
}

TEST(CacheManagerTest, SaveIntoVanishedFolderKeepsTheEntryInMemory)
{
    ScopedTestEnvironment env;
    CacheManager cache(env.path(QStringLiteral("cache")));
    ASSERT_TRUE(QDir(cache.cache_dir()).removeRecursively());
    cache.save_result(QStringLiteral("k"), sampleEntry(QStringLiteral("/y"), 0.5));
    EXPECT_FALSE(QFileInfo::exists(cache.cache_dir()));
    EXPECT_TRUE(cache.get_cached_result(QStringLiteral("k")));
}

TEST(CacheManagerTest, UncreatableFolderIsNotFatal)
{
    ScopedTestEnvironment env;
    // A parent that is a regular file: the folder cannot be made even as root.
    const QString blocker = writeFile(env.path(QStringLiteral("blocker")), "x");
    CacheManager cache(blocker + QStringLiteral("/cache"));
    EXPECT_FALSE(cache.get_cached_result(QStringLiteral("k")));
    cache.save_result(QStringLiteral("k"), sampleEntry(QStringLiteral("/z"), 0.5));
    EXPECT_TRUE(cache.get_cached_result(QStringLiteral("k")));
    cache.clear_cache();
}

// Emptying the cache at every close went through a link: with the cache folder (or a folder in it) a link to
// another folder, every file there was deleted. The link goes as a link; its target stays whole.
TEST(CacheManagerTest, ClearingNeverDeletesThroughALink)
{
    ScopedTestEnvironment env;
    const QString victim = env.path(QStringLiteral("Documents"));
    const QString kept = writeFile(victim + QStringLiteral("/report.docx"), "the user's");
    const QString folder = env.path(QStringLiteral("cache"));
    for (const bool cacheIsTheLink : { false, true }) {
        SCOPED_TRACE(cacheIsTheLink ? "the cache folder is a link" : "a link inside the cache folder");
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        if (cacheIsTheLink) {
            ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(folder).constData()), 0);
        } else {
            QDir().mkpath(folder);
            ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(folder + QStringLiteral("/linked")).constData()), 0);
        }
        CacheManager cache(folder);
        cache.clear_cache();
        EXPECT_TRUE(QFileInfo(kept).isFile());
        EXPECT_EQ(QDir(victim).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("report.docx") });
        const QFileInfo after(folder);
        EXPECT_TRUE(after.isDir() && !after.isSymLink());
        EXPECT_TRUE(QDir(folder).isEmpty());
    }
}

TEST(CacheManagerTest, DefaultFolderIsInTheHomeDataFolder)
{
    ScopedTestEnvironment env;
    EXPECT_EQ(CacheManager::defaultCacheDir(), QDir::homePath() + QStringLiteral("/.zevorurud/cache"));
    EXPECT_TRUE(QDir(cache_manager().cache_dir()).exists());
}

} // namespace
} // namespace zev::test
