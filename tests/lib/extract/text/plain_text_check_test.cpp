// Which bytes count as plain text where an import would take anything as text (LibreOffice's plain-text
// import of a .doc of no format it knows): text in the encodings the decoder detects, stray control characters
// in a long text included; not random bytes, nor binary records with text among them.
#include "extract/text/plain_text_check.h"

#include "support/encoded_text.h"
#include "support/random_bytes.h"

#include <gtest/gtest.h>

namespace zev::test {

namespace {

const QString kMinutes = QStringLiteral("Minutes of the spring meeting. The committee approved the budget for the new library, "
                                        "and the chair thanked everyone who came to the open day.\n");
const QString kChinese = QStringLiteral("会议纪要：委员会批准了新图书馆的预算，主席感谢所有参加开放日的人。下次会议定于五月举行。\n");

} // namespace

TEST(PlainTextCheckTest, TextInItsEncodingsIsTextAndBinaryBytesAreNot)
{
    QByteArray strayControls = kMinutes.repeated(3).toUtf8();
    strayControls[10] = '\x01'; // a control character or two in a long text
    strayControls[200] = '\x07';
    QByteArray records; // binary records with text between them, as an older word processor writes them
    for (int i = 0; i < 40; ++i)
        records += QByteArray::fromHex("0000ff01fe0203d0cf11e0a1b11ae100") + "Quarterly budget review";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool text;
    };
    const Case cases[] = {
        { "ASCII", kMinutes.toLatin1(), true },
        { "UTF-8 with CJK", (kMinutes + kChinese).toUtf8(), true },
        { "GB18030", encodeText(kChinese.repeated(4), "GB18030"), true },
        { "UTF-16LE with its mark", QByteArray("\xff\xfe", 2) + encodeText(kMinutes + kChinese, "UTF-16LE"), true },
        { "Windows-1252", encodeText(QStringLiteral("Più città, caffè e tè. El niño tiene cinco años.\n").repeated(3), "windows-1252"), true },
        { "two stray control characters", strayControls, true },
        { "random bytes", randomBytes(20000, 1), false },
        { "random bytes above 0x7F only", [] { QByteArray b = randomBytes(20000, 2); for (char& c : b) c = char(uchar(c) | 0x80); return b; }(), false },
        { "binary records around text", records, false },
        { "NUL bytes", QByteArray(4096, '\0'), false },
        { "nothing", QByteArray(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holdsPlainText(c.bytes, true), c.text);
    }
}

} // namespace zev::test
