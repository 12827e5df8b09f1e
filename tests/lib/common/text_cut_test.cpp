#include "common/text_cut.h"

#include <gtest/gtest.h>

using namespace zev;

namespace {

// U+1F600 (one code point, two UTF-16 units, four UTF-8 bytes) and U+4E2D (one unit, three bytes).
const QString kEmoji = QString::fromUcs4(U"\U0001F600");
const QString kHan = QString::fromUtf8("中");

struct CutCase {
    QString text;
    qsizetype limit;
    QString expected;
};

} // namespace

TEST(CodePointCut, CountsCodePointsNotUnits)
{
    EXPECT_EQ(codePointCount(QString()), 0);
    EXPECT_EQ(codePointCount(kEmoji), 1);
    EXPECT_EQ(codePointCount(QStringLiteral("a") + kEmoji + kHan), 3);
    // An unpaired surrogate is one code point of its own.
    EXPECT_EQ(codePointCount(QString(QChar(0xD800)) + QStringLiteral("a")), 2);
}

TEST(CodePointCut, LeftNeverSplitsASurrogatePair)
{
    const QString text = QStringLiteral("ab") + kEmoji + QStringLiteral("c");
    const CutCase cases[] = {
        {text, 0, {}},
        {text, -3, {}},
        {text, 2, QStringLiteral("ab")},
        {text, 3, QStringLiteral("ab") + kEmoji},
        {text, 4, text},
        {text, 100, text},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leftCodePoints(c.text, c.limit), c.expected) << "limit " << c.limit;
}

TEST(CodePointCut, RightAndMidCountCodePoints)
{
    const QString text = kEmoji + QStringLiteral("xy") + kEmoji;
    EXPECT_EQ(rightCodePoints(text, 1), kEmoji);
    EXPECT_EQ(rightCodePoints(text, 3), QStringLiteral("xy") + kEmoji);
    EXPECT_EQ(rightCodePoints(text, 9), text);
    EXPECT_EQ(midCodePoints(text, 1, 2), QStringLiteral("xy"));
    EXPECT_EQ(midCodePoints(text, 3), kEmoji);
    EXPECT_EQ(midCodePoints(text, 10), QString());
}

TEST(Utf8ByteCut, CutsOnCodePointBoundaries)
{
    const QString text = QStringLiteral("a") + kHan + kEmoji; // 1 + 3 + 4 bytes
    const CutCase cases[] = {
        {text, 0, {}},
        {text, 1, QStringLiteral("a")},
        {text, 3, QStringLiteral("a")},
        {text, 4, QStringLiteral("a") + kHan},
        {text, 7, QStringLiteral("a") + kHan},
        {text, 8, text},
        {text, 255, text},
    };
    for (const auto& c : cases) {
        const QString cut = leftUtf8Bytes(c.text, c.limit);
        EXPECT_EQ(cut, c.expected) << "limit " << c.limit;
        EXPECT_LE(cut.toUtf8().size(), qMax<qsizetype>(c.limit, 0));
    }
}

TEST(Utf8ByteCut, FileNamesFitTheDiskLimit)
{
    QString longName;
    for (int i = 0; i < 100; ++i)
        longName += kHan; // 300 bytes
    const QString fitted = fitFileNameBytes(longName);
    EXPECT_EQ(fitted.toUtf8().size(), 255);
    EXPECT_EQ(codePointCount(fitted), 85);
}
