/*
 * Checks how a path is split into stem and extension, and which size, dates, name parts, hidden
 * flag and depth are recorded for a file. Both use the last dot in the same way, but the split
 * keeps the case of the extension while the record lowers it. A path with no file behind it gives
 * no record.
 */
#include "engine/file_metadata.h"
#include "engine/file_name_parts.h"

#include "support/scoped_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace zev::test {

TEST(FileNamePartsTest, SplitsAtTheLastDotThatDoesNotLeadTheName)
{
    struct Case {
        const char* path;
        const char* stem;
        const char* extension;
    };
    // Leading dots never separate, so "..x" is all stem. Dots in the directory part are ignored,
    // as in b.c/readme, and a trailing dot is itself the extension.
    for (const Case& c : {Case{"/a/report.PDF", "report", ".PDF"}, Case{"archive.tar.gz", "archive.tar", ".gz"},
             Case{"/a/.bashrc", ".bashrc", ""}, Case{"/a/..x", "..x", ""}, Case{"noext", "noext", ""},
             Case{"/a/b.c/readme", "readme", ""}, Case{"/a/trail.", "trail", "."}}) {
        SCOPED_TRACE(c.path);
        const FileNameParts parts = FileNameParts::of(QString::fromUtf8(c.path));
        EXPECT_EQ(parts.stem, QString::fromUtf8(c.stem));
        EXPECT_EQ(parts.extension, QString::fromUtf8(c.extension));
        EXPECT_EQ(parts.name, parts.stem + parts.extension);
    }
}

TEST(FileMetadataTest, RecordsSizeDatesNameAndDepth)
{
    ScopedTestEnvironment env;
    // 1572864 bytes are 1.5 times 1048576, so the size in megabytes comes out exact.
    const QString path = writeFile(env.path(QStringLiteral("docs/.Quarter.Report.TXT")), QByteArray(1572864, 'a'));
    const QDateTime modified(QDate(2024, 3, 5), QTime(6, 7, 8));
    {
        // Setting a file time needs an open file; the inner block closes it again before the
        // metadata is read.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    const std::optional<FileMetadata> record = FileMetadataExtractor::extract_metadata(path);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->size, 1572864);
    EXPECT_DOUBLE_EQ(record->size_mb, 1.5);
    EXPECT_EQ(record->modified, QStringLiteral("2024-03-05 06:07:08"));
    // The test does not control the creation time, so it checks just the length of a date and time
    // in the form used above.
    EXPECT_EQ(record->created.size(), 19);
    EXPECT_EQ(record->extension, QStringLiteral(".txt"));
    EXPECT_EQ(record->basename, QStringLiteral(".Quarter.Report"));
    EXPECT_TRUE(record->is_hidden);
    EXPECT_EQ(record->directory, env.path(QStringLiteral("docs")));
    // Depth is the number of path components less one, with the root as a component: /a/b.txt has
    // three, so its depth is 2, equal to its slashes.
    EXPECT_EQ(record->depth, path.count(QLatin1Char('/')));

    EXPECT_EQ(FileMetadataExtractor::extract_metadata(QStringLiteral("a/b.txt")).has_value(), false);
}

TEST(FileMetadataTest, DepthCountsARootAsOneComponent)
{
    ScopedTestEnvironment env;
    writeFile(env.path(QStringLiteral("b.txt")), "x");
    QDir::setCurrent(env.root());
    const std::optional<FileMetadata> relative = FileMetadataExtractor::extract_metadata(QStringLiteral("b.txt"));
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->depth, 0);
    EXPECT_EQ(relative->directory, QStringLiteral("."));
    EXPECT_FALSE(relative->is_hidden);
    const std::optional<FileMetadata> root = FileMetadataExtractor::extract_metadata(QStringLiteral("/"));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->depth, 0);
}

} // namespace zev::test
