#include "foundation/ini_document.h"

#include <gtest/gtest.h>

namespace zev::test {
namespace {

QString roundTrip(const QString& value)
{
    IniDocument doc;
    doc.ensureSection(QStringLiteral("global")).options.emplace_back(QStringLiteral("page1_custom_prompt"), value);
    auto parsed = IniDocument::parse(doc.serialize());
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().describe().toStdString());
    if (!parsed.ok())
        return {};
    const auto* section = parsed.value().section(QStringLiteral("global"));
    EXPECT_NE(section, nullptr);
    return section && !section->options.empty() ? section->options.front().second : QString();
}

TEST(IniDocument, ValuesReadBackAsTheRulesSay)
{
    struct Case {
        const char* name;
        QString written;
        QString readBack;
    };
    const Case cases[] = {
        { "plain", QStringLiteral("deepseek"), QStringLiteral("deepseek") },
        { "empty", QString(), QString() },
        { "paragraphs with empty lines between",
          QStringLiteral("第一段\n\n第二段\n\n\n第三段"), QStringLiteral("第一段\n\n第二段\n\n\n第三段") },
        { "blanks around each line are dropped", QStringLiteral("  a  \n\t b \t"), QStringLiteral("a\nb") },
        { "trailing empty lines are dropped", QStringLiteral("a\nb\n\n\n"), QStringLiteral("a\nb") },
        // Regression: a Markdown heading inside a prompt used to be read as a comment and lost.
        { "continuation lines beginning with # or ;", QStringLiteral("intro\n# 标题\n; note"),
          QStringLiteral("intro\n# 标题\n; note") },
        // Regression: a lone percent sign could not be saved.
        { "percent signs are literal", QStringLiteral("100% 完成 %(x)s %%"), QStringLiteral("100% 完成 %(x)s %%") },
        { "delimiters inside a value", QStringLiteral("a = b: c"), QStringLiteral("a = b: c") },
        { "a line that looks like a header", QStringLiteral("x\n[global]\ny"), QStringLiteral("x\n[global]\ny") },
        { "carriage returns become line breaks", QStringLiteral("a\r\nb\rc"), QStringLiteral("a\nb\nc") },
        { "emoji and Chinese", QStringLiteral("✅ 分类 🔄"), QStringLiteral("✅ 分类 🔄") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundTrip(c.written), c.readBack) << c.name;
}

TEST(IniDocument, WritesTheExactTextForm)
{
    IniDocument doc;
    auto& section = doc.ensureSection(QStringLiteral("global"));
    section.options.emplace_back(QStringLiteral("a"), QStringLiteral("x\n\ny"));
    section.options.emplace_back(QStringLiteral("b"), QString());
    EXPECT_EQ(doc.serialize(), QByteArray("[global]\na = x\n\t\n\ty\nb = \n\n"));
}

TEST(IniDocument, ReadsCommentsNamesAndIndentation)
{
    const QByteArray text = "; top comment\n"
                            "[global]\n"
                            "  ; an indented comment before any option\n"
                            "# comment\n"
                            "LocalModel = qwen \n"
                            "language: english\n"
                            "prompt = first\n"
                            "    second\n"
                            "# an unindented comment ends nothing but is dropped\n"
                            "\tthird\n"
                            "[other]\n"
                            "x = 1\n";
    auto parsed = IniDocument::parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().describe().toStdString();
    const auto* global = parsed.value().section(QStringLiteral("global"));
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(global->options.size(), 3u);
    EXPECT_EQ(global->options[0], std::make_pair(QStringLiteral("localmodel"), QStringLiteral("qwen")));
    EXPECT_EQ(global->options[1], std::make_pair(QStringLiteral("language"), QStringLiteral("english")));
    EXPECT_EQ(global->options[2].second, QStringLiteral("first\nsecond\nthird"));
    EXPECT_NE(parsed.value().section(QStringLiteral("other")), nullptr);
}

TEST(IniDocument, NamesWhatMakesTextUnparseable)
{
    struct Case {
        const char* name;
        QByteArray text;
        const char* mention;
    };
    const Case cases[] = {
        { "option before the header", "language = english\n[global]\n", "before the first section" },
        { "a line that is nothing", "[global]\njust words\n", "line 2" },
        { "an option without a name", "[global]\n = value\n", "line 2" },
        { "invalid UTF-8", "[global]\nlanguage = \xff\xfe\n", "UTF-8" },
        { "an option twice", "[global]\na = 1\nA = 2\n", "twice" },
        { "a section twice", "[global]\n[global]\n", "twice" },
    };
    for (const Case& c : cases) {
        auto parsed = IniDocument::parse(c.text);
        ASSERT_FALSE(parsed.ok()) << c.name;
        EXPECT_EQ(parsed.error().kind(), QStringLiteral("ConfigParseError")) << c.name;
        EXPECT_TRUE(parsed.error().text().contains(QLatin1String(c.mention))) << c.name << ": "
                                                                              << parsed.error().text().toStdString();
    }
}

} // namespace
} // namespace zev::test
