#include "extract/text/text_decoding.h"

#include "support/encoded_text.h"

#include <gtest/gtest.h>

namespace zev::test {

namespace {

const QString kJapanese = QStringLiteral("会議の議事録：第三四半期の予算を確認しました。次回は十月です。");

} // namespace

// Fault pinned: only the first ESC of a file decided whether it was ISO-2022-JP, so a lone ESC or a terminal's
// colour code before the first escape of the Japanese text made the whole file read as ASCII with its escapes
// kept; and where colour codes outnumbered the escapes, the charset detector named nothing. Each file reads
// as iconv reads it, the stray ESC kept as the character it is.
TEST(TextDecodingTest, Iso2022JpTextWithStrayEscapesReadsAsIconvReadsIt)
{
    const QByteArray jis = iconvEncode(kJapanese, "ISO-2022-JP");
    ASSERT_FALSE(jis.isEmpty());
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {
        { "a colour code first", "\x1B[1mMinutes\x1B[0m\n" + jis + "\n" },
        { "a lone ESC first", "Note \x1B here:\n" + jis + "\n" },
        { "colour codes outnumbering the escapes", QByteArray("\x1B[31mred\x1B[0m \x1B[32mgreen\x1B[0m \x1B[1mbold\x1B[0m\n") + jis },
        { "a lone ESC inside the Japanese", jis + " \x1B " + jis },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = readAsTextFile(row.bytes);
        EXPECT_EQ(text, iconvDecode(row.bytes, "ISO-2022-JP"));
        EXPECT_TRUE(text.contains(kJapanese));
    }
    // A log with colour codes and no switch to a Japanese character set is read as it is.
    const QByteArray coloured = "\x1B[31mERROR\x1B[0m disk full\n\x1B(B\x1B[m";
    EXPECT_EQ(readAsTextFile(coloured), QString::fromLatin1(coloured));
}

// Fault pinned: ISO-2022-KR text with a damaged escape at its end read as ASCII with its escapes kept (8 of 8
// damages): the text designates its Korean set once, at its start, and one escape the charset detector does
// not know made it give up. It is told by that designation and its shifts, as ISO-2022-JP is by its switches
// (and ISO-2022-CN by its designation, which the detector missed as well in text of a single line): each text
// reads whole, the damaged escape after it kept as its ASCII characters or dropped, as iconv does with one or
// the other.
TEST(TextDecodingTest, Iso2022TextWithADamagedEscapeAtItsEndReadsWhole)
{
    const std::pair<const char*, QString> texts[] = {
        { "ISO-2022-KR", QStringLiteral("3분기 부서 활동 보고서를 전체 직원 회의를 위해 준비했습니다.\n") },
        { "ISO-2022-JP", kJapanese + QLatin1Char('\n') },
        { "ISO-2022-CN", QStringLiteral("本季度销售报告已经完成，供全体员工大会审阅。\n") },
    };
    const QByteArray damages[] = { "\x1B", "\x1B$", "\x1B$)", "\x1B$)X", "\x1B(", "\x1B(Z", "\x1Bx", "\x1B$A" };
    for (const auto& [encoding, text] : texts) {
        const QByteArray bytes = iconvEncode(text, encoding);
        ASSERT_FALSE(bytes.isEmpty());
        for (const QByteArray& damage : damages) {
            SCOPED_TRACE(QByteArray(encoding + (' ' + damage.toHex())).constData());
            const QString read = readAsTextFile(bytes + damage);
            EXPECT_TRUE(read == text || read == text + QString::fromLatin1(damage)) << read.toStdString();
        }
    }
    // An ISO-2022-KR text after the colour codes of a log.
    const QByteArray korean = iconvEncode(texts[0].second, "ISO-2022-KR");
    const QByteArray coloured = "\x1B[31mERROR\x1B[0m \x1B[1mdisk\x1B[0m\n" + korean;
    EXPECT_EQ(readAsTextFile(coloured), iconvDecode(coloured, "ISO-2022-KR"));
}

// Fault pinned: bytes that are valid UTF-8 were read as UTF-8 whatever encoding a document declared, and
// ISO-2022-JP, all 7-bit, always is: a page declaring it gave its ASCII with the escapes kept. A 7-bit
// encoding declared for 7-bit bytes wins; a stale declaration over UTF-8's own multi-byte characters does not.
TEST(TextDecodingTest, ADeclaredSevenBitEncodingWinsOverUtf8ForSevenBitBytes)
{
    const QByteArray jis = iconvEncode(kJapanese, "ISO-2022-JP");
    EXPECT_EQ(decodeDocument(jis, "iso-2022-jp", UndeclaredEncoding::Utf8), kJapanese);
    EXPECT_EQ(decodeDocument(jis, "ISO-2022-JP", UndeclaredEncoding::Detect), kJapanese);
    EXPECT_EQ(decodeDocument(kJapanese.toUtf8(), "iso-2022-jp", UndeclaredEncoding::Utf8), kJapanese);
    EXPECT_EQ(decodeDocument("plain words", "gbk", UndeclaredEncoding::Utf8), QStringLiteral("plain words"));
    EXPECT_TRUE(isSevenBitEncoding(QStringLiteral("iso-2022-jp")));
    EXPECT_TRUE(isSevenBitEncoding(QStringLiteral("ISO-2022-KR")));
    EXPECT_FALSE(isSevenBitEncoding(QStringLiteral("GB18030")));
    EXPECT_FALSE(isSevenBitEncoding(QStringLiteral("utf-8")));
}

// Encodings ICU has no table for decode through iconv, fed in pieces of any size: a character cut by a
// chunk's end is decoded whole, a byte of no character is dropped (or marked), and a cut character at the very
// end is dropped.
TEST(TextDecodingTest, EncodingsIcuLacksDecodeInPiecesThroughIconv)
{
    const QString korean = QStringLiteral("한국어 문서의 본문입니다, 2024년 결산");
    const QString romanian = QStringLiteral("Știința și țara: învățământ");
    const struct {
        const char* encoding;
        QString text;
    } rows[] = { { "JOHAB", korean }, { "ISO-8859-16", romanian } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.encoding);
        const QByteArray bytes = iconvEncode(row.text, row.encoding);
        ASSERT_FALSE(bytes.isEmpty());
        auto whole = StreamingDecoder::create(QString::fromLatin1(row.encoding));
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole.value()->feed(bytes.constData(), bytes.size(), true), row.text);
        auto pieces = StreamingDecoder::create(QString::fromLatin1(row.encoding));
        QString read;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            read += pieces.value()->feed(bytes.constData() + i, 1, i + 1 == bytes.size());
        EXPECT_EQ(read, row.text);
    }
    // A lead byte of Johab followed by a byte no character has, and a lead byte the end cuts off.
    const QByteArray damaged = iconvEncode(QStringLiteral("한국"), "JOHAB") + "\x88\x01z" + iconvEncode(QStringLiteral("어"), "JOHAB").left(1);
    EXPECT_EQ(decodeDroppingInvalid(damaged, QStringLiteral("JOHAB")), QStringLiteral("한국\x01z"));
    auto marking = StreamingDecoder::create(QStringLiteral("JOHAB"), StreamingDecoder::InvalidBytes::Mark);
    ASSERT_TRUE(marking);
    EXPECT_EQ(marking.value()->feed(damaged.constData(), damaged.size(), true), QStringLiteral("한국\uFFFD\x01z\uFFFD"));
    EXPECT_FALSE(StreamingDecoder::create(QStringLiteral("UTF-8//TRANSLIT")));
    EXPECT_FALSE(StreamingDecoder::create(QString()));
}

} // namespace zev::test
