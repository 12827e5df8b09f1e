// The procedural resume store: keys per folder set, sorted done names, separate entries and a damaged file.
#include "engine/procedural/procedural_progress.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zev;
using namespace zev::test;

namespace {

// Exercises the procedural resume store both through its own calls and by reading the JSON file
// behind them. Each test creates a ScopedTestEnvironment first, then records names with mark_done
// and compares what load_done returns with what is on disk. The two helpers look up the store path
// on every call, so they have to run while that environment is alive.
QString storeFile()
{
    return ProceduralProgress::_store_path().value();
}

// Reads the file directly, so checks see the stored layout and not load_done's view of it. A
// missing or malformed file makes parse throw, which fails the test.
nlohmann::json storeJson()
{
    QFile f(storeFile());
    f.open(QIODevice::ReadOnly);
    return nlohmann::json::parse(f.readAll().toStdString());
}

} // namespace

TEST(ProceduralProgress, KeysIgnoreOrderAndRecordsStaySortedWithoutRepeats)
{
    ScopedTestEnvironment env;
    const QStringList ab{env.path(QStringLiteral("A")), env.path(QStringLiteral("B"))};
    // Same two folders as ab, but reversed and with a trailing slash on A; neither difference may
    // change the key.
    const QStringList ba{env.path(QStringLiteral("B")), env.path(QStringLiteral("A/"))};
    EXPECT_EQ(ProceduralProgress::_key(ab), ProceduralProgress::_key(ba));
    EXPECT_EQ(ProceduralProgress::_key(ab).size(), 40);

    // The repeated A/1.jpg and the empty name must both vanish: after the next call adds A/10.jpg,
    // three names remain.
    ProceduralProgress::mark_done(ab, {QStringLiteral("B/2.jpg"), QStringLiteral("A/1.jpg"), QStringLiteral("A/1.jpg"), QString()});
    ProceduralProgress::mark_done(ba, {QStringLiteral("A/1.jpg"), QStringLiteral("A/10.jpg")});
    EXPECT_EQ(ProceduralProgress::load_done(ba), (QSet<QString>{QStringLiteral("A/1.jpg"), QStringLiteral("A/10.jpg"), QStringLiteral("B/2.jpg")}));

    // The entry is copied by value because storeJson() returns a temporary that is gone after this
    // statement.
    const auto entry = storeJson()[ProceduralProgress::_key(ab).toStdString()];
    // A/1.jpg sorts before A/10.jpg because '.' has a lower code than '0'.
    EXPECT_EQ(entry["done"], nlohmann::json::array({"A/1.jpg", "A/10.jpg", "B/2.jpg"}));
    // The folders follow the order of the latest mark_done, B then A, with the slash of "A/"
    // removed.
    EXPECT_EQ(entry["folders"], nlohmann::json::array({ba[0].toStdString(), env.path(QStringLiteral("A")).toStdString()}));
    EXPECT_TRUE(entry["updated"].is_number_integer());
    EXPECT_TRUE(storeFile().startsWith(QDir::currentPath()));
}

TEST(ProceduralProgress, EmptyInputsWriteNothingAndSetsStayApart)
{
    ScopedTestEnvironment env;
    const QStringList first{env.path(QStringLiteral("one"))};
    const QStringList second{env.path(QStringLiteral("two"))};
    ProceduralProgress::mark_done(first, {});
    ProceduralProgress::mark_done({}, {QStringLiteral("x")});
    EXPECT_FALSE(QFile::exists(storeFile()));

    ProceduralProgress::mark_done(first, {QStringLiteral("照片.jpg")});
    ProceduralProgress::mark_done(second, {QStringLiteral("b.txt")});
    const QByteArray before = [] {
        QFile f(storeFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_TRUE(before.contains("照片.jpg")); // non-ASCII kept as it is
    EXPECT_FALSE(before.contains('\n'));      // not indented
    // Clearing a set that was never recorded must leave the file byte for byte the same.
    ProceduralProgress::clear({env.path(QStringLiteral("never"))});
    QFile f(storeFile());
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), before);

    ProceduralProgress::clear(first);
    EXPECT_TRUE(ProceduralProgress::load_done(first).isEmpty());
    EXPECT_EQ(ProceduralProgress::load_done(second), QSet<QString>{QStringLiteral("b.txt")});
}

// Pins the fault where one damaged read made the next recording replace the whole file, dropping every
// other folder set's records: the damaged file is set aside first.
TEST(ProceduralProgress, ADamagedStoreIsSetAsideBeforeANewOneIsWritten)
{
    ScopedTestEnvironment env;
    const QStringList folders{env.path(QStringLiteral("x"))};
    // The first content is cut off and does not parse; the second is valid JSON but an array, not
    // an object.
    for (const QByteArray& damaged : {QByteArray("{\"abc\": {\"done\": [\"a\""), QByteArray("[1, 2]")}) {
        SCOPED_TRACE(damaged.toStdString());
        writeFile(storeFile(), damaged);
        EXPECT_TRUE(ProceduralProgress::load_done(folders).isEmpty());
        ProceduralProgress::mark_done(folders, {QStringLiteral("n.txt")});
        EXPECT_EQ(ProceduralProgress::load_done(folders), QSet<QString>{QStringLiteral("n.txt")});
        const QStringList aside = QFileInfo(storeFile()).dir().entryList({QStringLiteral("procedural_progress.json.bad-*")});
        ASSERT_FALSE(aside.isEmpty());
        QFile kept(QFileInfo(storeFile()).dir().filePath(aside.last()));
        kept.open(QIODevice::ReadOnly);
        EXPECT_EQ(kept.readAll(), damaged);
        // Removed so that aside.last() in the next round can only be that round's own file.
        for (const QString& name : aside)
            QFile::remove(QFileInfo(storeFile()).dir().filePath(name));
        QFile::remove(storeFile());
    }
}
