#include "common/error.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

using zev::Error;

TEST(Error, KindsFollowTheConventionalNames)
{
    EXPECT_EQ(Error::fromErrno(EACCES, {}).kind(), QStringLiteral("PermissionError"));
    EXPECT_EQ(Error::fromErrno(EPERM, {}).kind(), QStringLiteral("PermissionError"));
    EXPECT_EQ(Error::fromErrno(ENOENT, {}).kind(), QStringLiteral("FileNotFoundError"));
    EXPECT_EQ(Error::fromErrno(ENOMEM, {}).kind(), QStringLiteral("MemoryError"));
    EXPECT_EQ(Error::fromErrno(EIO, {}).kind(), QStringLiteral("OSError"));

    const auto fromThrown = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return Error::fromCurrentException();
        }
        return Error(QStringLiteral("None"), {});
    };
    EXPECT_EQ(fromThrown([] { throw std::bad_alloc(); }).kind(), QStringLiteral("MemoryError"));
    EXPECT_EQ(fromThrown([] { throw Error(QStringLiteral("Timeout"), QStringLiteral("slow")); }).describe(),
              QStringLiteral("Timeout: slow"));
    EXPECT_EQ(fromThrown([] { throw std::runtime_error("boom"); }).text(), QStringLiteral("boom"));
}

TEST(Error, CarriesABacktrace)
{
    const Error e(QStringLiteral("OSError"), QStringLiteral("x"));
    EXPECT_FALSE(e.backtrace().isEmpty());
    EXPECT_STREQ(e.what(), "OSError: x");
}
