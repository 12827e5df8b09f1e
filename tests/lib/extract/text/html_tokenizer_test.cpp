#include "extract/text/html_tokenizer.h"

#include <gtest/gtest.h>

#include <QString>

#include <string_view>
#include <vector>

namespace zev::test {

namespace {

// The tokens of a page as one line: "S:" and "S/:" start tags (self-closing), "E:" end tags, "T:" text (the
// pieces of a run joined), "F" where SVG or MathML content was left; separated by "|".
class RecordingSink final : public html::TokenSink {
public:
    void text(QStringView piece) override
    {
        if (!m_inText) {
            separate();
            m_tokens += QStringLiteral("T:");
            m_inText = true;
        }
        m_tokens += piece;
    }
    void startTag(QStringView name, bool selfClosing) override
    {
        token((selfClosing ? QStringLiteral("S/:") : QStringLiteral("S:")) + name);
    }
    void endTag(QStringView name) override { token(QStringLiteral("E:") + name); }
    void foreignContentLeft() override { token(QStringLiteral("F")); }

    QString m_tokens;

private:
    void separate()
    {
        if (!m_tokens.isEmpty())
            m_tokens += u'|';
    }
    void token(const QString& what)
    {
        separate();
        m_tokens += what;
        m_inText = false;
    }
    bool m_inText = false;
};

// The tokens of a page, which its UTF-8 bytes must give as well.
QString tokensOf(const QString& page)
{
    RecordingSink sink;
    html::tokenize(page, sink);
    RecordingSink utf8Sink;
    const QByteArray bytes = page.toUtf8();
    html::tokenizeUtf8(std::u8string_view(reinterpret_cast<const char8_t*>(bytes.constData()), size_t(bytes.size())), utf8Sink);
    EXPECT_EQ(utf8Sink.m_tokens, sink.m_tokens) << "from the page's UTF-8";
    return sink.m_tokens;
}

// The text of a literal as written: QString::fromUtf16 would take a leading U+FFFE for a byte-order mark.
QString u16(const char16_t* text)
{
    return QStringView(text).toString();
}

struct Row {
    QString page;
    QString tokens;
};

void expectTokens(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page.toStdString());
        EXPECT_EQ(tokensOf(row.page), row.tokens);
    }
}

} // namespace

TEST(HtmlTokenizerTest, TagsAndAttributes)
{
    expectTokens({
        { QStringLiteral("<P CLASS=\"a>b\" id='c>d' x=y/z data-=1>t</P>"), QStringLiteral("S:p|T:t|E:p") },
        { QStringLiteral("a<br/>b<img src=x />c<br / >"), QStringLiteral("T:a|S/:br|T:b|S/:img|T:c|S:br") },
        { QStringLiteral("<a =b \"c'd>x</a\n  class=\"q>r\">y"), QStringLiteral("S:a|T:x|E:a|T:y") },
        { QStringLiteral("<div\tid=x\n>x</div\r>"), QStringLiteral("S:div|T:x|E:div") },
        // A "<" that opens no tag is text; "</>" is nothing; "</" then no letter is a bogus comment.
        { QStringLiteral("a < b <3 <> c</>d</3 x>e</ >f"), QStringLiteral("T:a < b <3 <> cdef") },
        { QStringLiteral("end <"), QStringLiteral("T:end <") },
        { QStringLiteral("end </"), QStringLiteral("T:end </") },
        // A tag the page ends inside is dropped with the rest of the page.
        { QStringLiteral("a<div class=\"x>y"), QStringLiteral("T:a") },
        { QStringLiteral("a<div"), QStringLiteral("T:a") },
        { QStringLiteral("a<div x="), QStringLiteral("T:a") },
    });
}

TEST(HtmlTokenizerTest, CommentsDoctypeAndBogusComments)
{
    expectTokens({
        { QStringLiteral("a<!-- x -->b<!---->c<!-- x -- y --->d"), QStringLiteral("T:abcd") },
        { QStringLiteral("a<!-->b<!--->c"), QStringLiteral("T:abc") },           // abrupt ends
        { QStringLiteral("a<!-- x --!>b<!-- x --!-->c"), QStringLiteral("T:abc") }, // "--!>" ends one too
        { QStringLiteral("a<!-- <!-- nested --> b"), QStringLiteral("T:a b") },
        { QStringLiteral("a<!-- x -- > y -->b"), QStringLiteral("T:ab") },
        { QStringLiteral("a<!-- unclosed <p>b"), QStringLiteral("T:a") },
        { QStringLiteral("<!DOCTYPE html>x<!doctype html SYSTEM \"about:legacy-compat\">y"), QStringLiteral("T:xy") },
        // A DOCTYPE ends at the first ">", inside quotes too.
        { QStringLiteral("<!DOCTYPE html PUBLIC \"a>b\">x"), QStringLiteral("T:b\">x") },
        { QStringLiteral("<?xml version=\"1.0\"?>a<!ELEMENT x>b<![CDATA[c]]>d"), QStringLiteral("T:abd") },
    });
}

TEST(HtmlTokenizerTest, RcdataAndRawTextRunToTheirOwnEndTag)
{
    expectTokens({
        { QStringLiteral("<title>a<b>&amp;</b></title>c"), QStringLiteral("S:title|T:a<b>&</b>|E:title|T:c") },
        { QStringLiteral("<TEXTAREA>x</titlex></textarea >y"), QStringLiteral("S:textarea|T:x</titlex>|E:textarea|T:y") },
        { QStringLiteral("<title>x</TITLE class=\"a>b\">y"), QStringLiteral("S:title|T:x|E:title|T:y") },
        { QStringLiteral("<title>never closed<p>x"), QStringLiteral("S:title|T:never closed<p>x") },
        { QStringLiteral("<title>x</title"), QStringLiteral("S:title|T:x</title") },
        { QStringLiteral("<style>a&amp;<b>{}</style>c"), QStringLiteral("S:style|T:a&amp;<b>{}|E:style|T:c") },
        { QStringLiteral("<xmp><p>x</p></xmp>"), QStringLiteral("S:xmp|T:<p>x</p>|E:xmp") },
        { QStringLiteral("<iframe><b>x</iframe><noembed><b></noembed><noframes><b></noframes>"),
            QStringLiteral("S:iframe|T:<b>x|E:iframe|S:noembed|T:<b>|E:noembed|S:noframes|T:<b>|E:noframes") },
        // A self-closing tag of such an element still opens its content.
        { QStringLiteral("<title/>x</title>y"), QStringLiteral("S:title|T:x|E:title|T:y") },
        { QStringLiteral("<plaintext><b>x</plaintext>&amp;"), QStringLiteral("S:plaintext|T:<b>x</plaintext>&amp;") },
    });
}

TEST(HtmlTokenizerTest, ScriptDataWithItsEscapedStates)
{
    expectTokens({
        { QStringLiteral("<script>if (a<b) s=\"</scr\"+\"ipt>\";</script>x"),
            QStringLiteral("S:script|T:if (a<b) s=\"</scr\"+\"ipt>\";|E:script|T:x") },
        { QStringLiteral("<script><!-- x --></script>y"), QStringLiteral("S:script|T:<!-- x -->|E:script|T:y") },
        // Inside "<!--", a "<script>" opens a part in which "</script>" only ends that part.
        { QStringLiteral("<script><!--<script>a</script>b</script>c"),
            QStringLiteral("S:script|T:<!--<script>a</script>b|E:script|T:c") },
        // "-->" ends the escaped parts.
        { QStringLiteral("<script><!-- <script> --></script>d"), QStringLiteral("S:script|T:<!-- <script> -->|E:script|T:d") },
        { QStringLiteral("<script/>x</script>y"), QStringLiteral("S:script|T:x|E:script|T:y") },
        { QStringLiteral("<script>never closed <p>x"), QStringLiteral("S:script|T:never closed <p>x") },
    });
}

TEST(HtmlTokenizerTest, SvgAndMathContent)
{
    expectTokens({
        { QStringLiteral("<svg><![CDATA[a<b]]></svg><![CDATA[c]]>d"), QStringLiteral("S:svg|T:a<b|E:svg|T:d") },
        { QStringLiteral("<math><![CDATA[unclosed <p>"), QStringLiteral("S:math|T:unclosed <p>") },
        // Inside SVG no element's content is raw text, and "/>" closes any element.
        { QStringLiteral("<svg><style>a<g/></style><title>&lt;t</title></svg>"),
            QStringLiteral("S:svg|S:style|T:a|S/:g|E:style|S:title|T:<t|E:title|E:svg") },
        { QStringLiteral("<svg><svg></svg><textarea><g>x</g></svg><textarea><b>"),
            QStringLiteral("S:svg|S:svg|E:svg|S:textarea|S:g|T:x|E:g|E:svg|S:textarea|T:<b>") },
        // A tag only HTML has ends the content: here the CDATA is a comment again, the style raw text.
        { QStringLiteral("<svg><g><p>x<![CDATA[y]]><style><g></style>"),
            QStringLiteral("S:svg|S:g|F|S:p|T:x|S:style|T:<g>|E:style") },
        { QStringLiteral("<math><font size=2><![CDATA[y]]>"), QStringLiteral("S:math|F|S:font") },
        { QStringLiteral("<math><font><![CDATA[y]]>"), QStringLiteral("S:math|S:font|T:y") },
        // Fault pinned: an attribute's name was matched with Unicode's case folding, so "\u017Fize" (a long s)
        // counted as "size" and ended the MathML content; names are lowered in ASCII letters only.
        { QStringLiteral("<math><font SIZE=2 Color=red>x"), QStringLiteral("S:math|F|S:font|T:x") },
        { u16(u"<math><font \u017Fize=2><![CDATA[y]]>"), QStringLiteral("S:math|S:font|T:y") },
        { QStringLiteral("<div><svg><rect></div><![CDATA[y]]>"), QStringLiteral("S:div|S:svg|S:rect|F|E:div") },
        { QStringLiteral("<svg/><![CDATA[y]]>"), QStringLiteral("S/:svg") },
        // <image> and <xmp> inside MathML are MathML's own.
        { QStringLiteral("<math><image><xmp><mi>x</mi>"), QStringLiteral("S:math|S:image|S:xmp|S:mi|T:x|E:mi") },
    });
}

TEST(HtmlTokenizerTest, LineEndsNulsAndTheNewlineAfterPre)
{
    expectTokens({
        { QStringLiteral("a\r\nb\rc\n"), QStringLiteral("T:a\nb\nc\n") },
        { QStringLiteral("a") + QChar(0) + QStringLiteral("b<title>c") + QChar(0) + QStringLiteral("d</title>"),
            u16(u"T:ab|S:title|T:c\uFFFDd|E:title") },
        { QStringLiteral("<pre>\nx</pre><pre>\r\n\ny</pre><listing>\nz"), QStringLiteral("S:pre|T:x|E:pre|S:pre|T:\ny|E:pre|S:listing|T:z") },
        { QStringLiteral("<textarea>\nx</textarea><pre>&#10;y</pre><pre><!---->\nz"),
            QStringLiteral("S:textarea|T:x|E:textarea|S:pre|T:y|E:pre|S:pre|T:\nz") },
    });
}

// The standard's references in text: numeric ones with its replacements, named ones from its whole list,
// longest name first, legacy names without ";".
TEST(HtmlTokenizerTest, CharacterReferences)
{
    const struct {
        QString page;
        QString text;
    } rows[] = {
        { QStringLiteral("&amp;&lt;&gt;&quot;&apos;&nbsp;"), u16(u"&<>\"'\u00A0") },
        { QStringLiteral("&amp &AMP &copy2 &eacute;t&eacutex"), u16(u"& & \u00A92 \u00E9t\u00E9x") },
        { QStringLiteral("&notin; &notit; &not"), u16(u"\u2209 \u00ACit; \u00AC") },
        { QStringLiteral("&NotEqualTilde; &CounterClockwiseContourIntegral; &fjlig;"), u16(u"\u2242\u0338 \u2233 fj") },
        { QStringLiteral("&madeup; &; & &#; &#x; &#xg; &Amp;"), QStringLiteral("&madeup; &; & &#; &#x; &#xg; &Amp;") },
        { QStringLiteral("&#38;&#x26;&#X26&#0038x"), QStringLiteral("&&&&x") },
        { QStringLiteral("&#0;&#xD800;&#xDFFF;&#x110000;&#99999999999999999999;"), u16(u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD") },
        { QStringLiteral("&#x80;&#x99;&#x9F;&#x81;&#x8D;"), u16(u"\u20AC\u2122\u0178\u0081\u008D") },
        { QStringLiteral("&#x1F600;&#128512"), u16(u"\U0001F600\U0001F600") },
        { QStringLiteral("&#xFFFE;&#1;&#x7F;"), u16(u"\uFFFE\u0001\u007F") },
        { QStringLiteral("at the end: &amp"), QStringLiteral("at the end: &") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page.toStdString());
        EXPECT_EQ(tokensOf(row.page), QStringLiteral("T:") + row.text);
    }
    // In RCDATA too, up to its end tag; never in raw text or script.
    EXPECT_EQ(tokensOf(QStringLiteral("<title>&amp</title>")), QStringLiteral("S:title|T:&|E:title"));
    EXPECT_EQ(tokensOf(QStringLiteral("<style>&amp;</style><script>&amp;</script>")),
        QStringLiteral("S:style|T:&amp;|E:style|S:script|T:&amp;|E:script"));
}

} // namespace zev::test
