#include "common/atomic_file.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zev;

TEST(AtomicFile, ReplacesContentAndLeavesNoTmp)
{
    test::ScopedTestEnvironment env;
    const QString path = env.path(QStringLiteral("state.json"));
    test::writeFile(path, "old");
    ASSERT_TRUE(writeFileAtomically(path, "new content").ok());
    EXPECT_EQ(readWholeFile(path).value(), QByteArray("new content"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
}

TEST(AtomicFile, FailedWriteKeepsTheOldFile)
{
    // A write that fails halfway must neither touch the target nor leave the .tmp sibling behind.
    test::ScopedTestEnvironment env;
    const QString path = env.path(QStringLiteral("state.json"));
    test::writeFile(path, "old");
    int calls = 0;
    AtomicWriteOptions failing;
    failing.writer = [&calls](int fd, const char* data, size_t size) -> ssize_t {
        if (++calls == 1)
            return ::write(fd, data, size / 2);
        errno = ENOSPC;
        return -1;
    };
    const Status status = writeFileAtomically(path, "a much longer new content", failing);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), QStringLiteral("OSError"));
    EXPECT_EQ(readWholeFile(path).value(), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
}

TEST(AtomicFile, UnwritableFolderIsAnError)
{
    // The parent "folder" is a regular file, so nothing can be created below it (works as root too).
    test::ScopedTestEnvironment env;
    const QString blocker = test::writeFile(env.path(QStringLiteral("blocker")), "x");
    const Status status = writeFileAtomically(blocker + QStringLiteral("/state.json"), "data");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().describe().contains(QStringLiteral("state.json")));
}

TEST(TempFile, CreatesDistinctPrefixedFiles)
{
    test::ScopedTestEnvironment env;
    const auto a = createExclusiveTempFile(QStringLiteral("pdf_page_"), QStringLiteral(".png"), env.root());
    const auto b = createExclusiveTempFile(QStringLiteral("pdf_page_"), QStringLiteral(".png"), env.root());
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a.value(), b.value());
    const QString name = QFileInfo(a.value()).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("pdf_page_")));
    EXPECT_EQ(name.size(), QStringLiteral("pdf_page_").size() + 8 + 4);
    EXPECT_TRUE(QFileInfo::exists(a.value()));
    const auto bad = createExclusiveTempFile(QStringLiteral("x_"), {}, env.path(QStringLiteral("missing/dir")));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), QStringLiteral("FileNotFoundError"));
}
