#include "older/duplicate_files.h"

#include "support/scoped_environment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

using older::FileRecord;

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

FileRecord record(const QString& path)
{
    return FileRecord{{"file_path", path.toStdString()}, {"file", QFileInfo(path).fileName().toStdString()}};
}

QStringList pathsOf(const std::vector<FileRecord>& records)
{
    QStringList paths;
    for (const FileRecord& r : records)
        paths << older::recordPath(r);
    return paths;
}

TEST(OlderContentHash, GoldenValuesAroundTheWholeFileLimit)
{
    ScopedTestEnvironment env;
    const struct {
        qint64 size;
        const char* md5;
    } rows[] = {
        {1, "f503b6e8ce1ac1f0d370d54e45befcb5"},
        {131071, "bca2b91a1d09e538c459e49ba37634a1"},
        {131072, "5ef0cb749c4c690ed4059f10412ebd51"}, // 2 x 65536: still hashed whole
        {131073, "8f8cda67946d4cd543e3bbf3947447ab"}, // one byte more: three windows
        {196608, "b6335d5021cef2f19182366ffc189740"},
        {1048576, "53405886fab2d349db6ea67f3b978ad3"},
    };
    for (const auto& row : rows) {
        const QString path = writeFile(env.path(QStringLiteral("f%1.bin").arg(row.size)), pattern(row.size));
        EXPECT_EQ(older::calculate_content_hash(path), QString::fromLatin1(row.md5)) << row.size;
    }
    EXPECT_EQ(older::calculate_content_hash(writeFile(env.path(QStringLiteral("empty")), {})), QString());
    EXPECT_EQ(older::calculate_content_hash(env.path(QStringLiteral("missing"))), QString());
    EXPECT_EQ(older::calculate_content_hash(env.root()), QString()); // regular files only
}

TEST(OlderDuplicates, KeepsTheFirstOfEachContentInTheDocumentedOrder)
{
    ScopedTestEnvironment env;
    const QString x = writeFile(env.path(QStringLiteral("x.txt")), "same bytes");
    const QString y = writeFile(env.path(QStringLiteral("y.txt")), "other");
    const QString z = writeFile(env.path(QStringLiteral("z.txt")), "same bytes");
    // y's size is unique, so it comes first; x is kept, z dropped.
    EXPECT_EQ(pathsOf(older::deduplicate_files_by_content({record(x), record(y), record(z)})), (QStringList{y, x}));

    // A missing path and a record without one are kept first; empty files are never dropped.
    const QString e1 = writeFile(env.path(QStringLiteral("e1")), {});
    const QString e2 = writeFile(env.path(QStringLiteral("e2")), {});
    FileRecord noPath{{"file", "n.txt"}};
    FileRecord byPath{{"path", z.toStdString()}};
    const auto kept = older::deduplicate_files_by_content(
        {record(e1), record(env.path(QStringLiteral("gone.txt"))), noPath, record(e2), record(x), byPath});
    EXPECT_EQ(pathsOf(kept), (QStringList{env.path(QStringLiteral("gone.txt")), QString(), e1, e2, x}));
    EXPECT_EQ(kept[1], noPath); // records pass through untouched
    EXPECT_TRUE(older::deduplicate_files_by_content({}).empty());
}

TEST(OlderDuplicates, LargeFilesCompareOnlyTheirThreeWindows)
{
    ScopedTestEnvironment env;
    QByteArray a = pattern(1048576);
    QByteArray b = a;
    b[200000] = static_cast<char>(b[200000] ^ 1); // outside every window
    QByteArray c = a;
    c[524288 + 10] = static_cast<char>(c[524288 + 10] ^ 1); // inside the middle window
    const QString pa = writeFile(env.path(QStringLiteral("a.bin")), a);
    const QString pb = writeFile(env.path(QStringLiteral("b.bin")), b);
    const QString pc = writeFile(env.path(QStringLiteral("c.bin")), c);
    EXPECT_EQ(pathsOf(older::deduplicate_files_by_content({record(pa), record(pb), record(pc)})), (QStringList{pa, pc}));
}

TEST(OlderDuplicates, ProgressCountsTheHashedFiles)
{
    ScopedTestEnvironment env;
    std::vector<FileRecord> records;
    for (int i = 0; i < 10; ++i)
        records.push_back(record(writeFile(env.path(QStringLiteral("d%1.txt").arg(i)), QByteArray::number(i % 2 + 10))));
    std::vector<int> progress;
    const auto kept = older::deduplicate_files_by_content(records, [&progress](int value) { progress.push_back(value); });
    EXPECT_EQ(progress, (std::vector<int>{3, 6}));
    EXPECT_EQ(kept.size(), 2u);
}

TEST(OlderDuplicates, TheScorerPrefersMeaningfulNames)
{
    ScopedTestEnvironment env;
    const QString dir = env.path(QStringLiteral("d/"));
    const auto pick = [&](const QString& a, const QString& b) {
        const auto chosen = older::select_file_to_keep({record(writeFile(dir + a, "x")), record(writeFile(dir + b, "x"))});
        return QFileInfo(older::recordPath(*chosen)).fileName();
    };
    EXPECT_EQ(pick(QStringLiteral("123.pdf"), QStringLiteral("合同.pdf")), QStringLiteral("合同.pdf"));
    EXPECT_EQ(pick(QStringLiteral("report - copy.docx"), QStringLiteral("report.docx")), QStringLiteral("report.docx"));
    EXPECT_FALSE(older::select_file_to_keep({}).has_value());
}

} // namespace
} // namespace zev::test
