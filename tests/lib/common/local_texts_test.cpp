// Texts the program writes for a moment in time and for a number.
#include "common/local_timestamp.h"
#include "common/number_text.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace zev;

TEST(LocalTimestamp, MicrosecondsAppearOnlyWhenNotZero)
{
    using namespace std::chrono;
    const sys_seconds whole{seconds{1714557600}};
    const QString expectedSeconds = QDateTime::fromSecsSinceEpoch(1714557600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    EXPECT_EQ(localIsoTimestamp(whole), expectedSeconds);
    EXPECT_EQ(localIsoTimestamp(whole + microseconds{5}), expectedSeconds + QStringLiteral(".000005"));
    EXPECT_EQ(localIsoTimestamp(whole + microseconds{123456}), expectedSeconds + QStringLiteral(".123456"));
    // Below a microsecond is dropped, not rounded into the next second.
    EXPECT_EQ(localIsoTimestamp(whole + nanoseconds{999}), expectedSeconds);
    EXPECT_EQ(localIsoTimestamp(whole + nanoseconds{999999999}), expectedSeconds + QStringLiteral(".999999"));
}

TEST(ShortestFloatText, ShortestDigitsWithAPointOrAnExponent)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {2.0, "2.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {0.01, "0.01"},
        {-3.25, "-3.25"},
        {0.1 + 0.2, "0.30000000000000004"},
        {12345.67, "12345.67"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(shortestFloatText(row.value), QString::fromLatin1(row.text)) << row.text;
}
