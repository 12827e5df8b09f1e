// Which lines of a PDF page were drawn in visual order, and how such a line reads in logical order.
#include "extract/pdf/visual_line_order.h"

#include <QList>

#include <gtest/gtest.h>

#include <vector>

namespace zev::pdf {

namespace {

// The characters of `text` in drawing order, each `step` further along the line than the one before.
std::vector<DrawnChar> drawn(const QString& text, float step)
{
    std::vector<DrawnChar> chars;
    float along = step > 0 ? 0 : -step * float(text.size());
    for (const char32_t code : text.toUcs4()) {
        chars.push_back({ code, along });
        along += step;
    }
    return chars;
}

} // namespace

TEST(VisualLineOrderTest, ALineIsVisualWhenItsRightToLeftLettersAdvanceForward)
{
    const struct {
        const char* name;
        std::vector<DrawnChar> line;
        bool visual;
    } cases[] = {
        { "Latin, left to right", drawn(QStringLiteral("Quarterly report"), 6), false },
        { "Latin drawn backwards", drawn(QStringLiteral("Quarterly report"), -6), false },
        { "Arabic advancing left to right", drawn(QStringLiteral("ةنيدملا يف"), 6), true },
        { "Arabic advancing right to left (logical order)", drawn(QStringLiteral("في المدينة"), -6), false },
        { "Hebrew advancing left to right", drawn(QStringLiteral("םלוע םולש"), 6), true },
        { "Latin and Arabic advancing left to right", drawn(QStringLiteral("GREATER ةنيدملا PLLC"), 6), true },
        { "one Arabic presentation form, no pair to compare", drawn(QStringLiteral("a \uFE91 b"), 6), true },
        { "one Arabic letter, no pair to compare", drawn(QStringLiteral("a \u0628 b"), 6), false },
        { "presentation forms advancing right to left", drawn(QStringLiteral("\uFE91\uFEA4\uFEAE"), -6), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(drawnInVisualOrder(c.line), c.visual) << c.name;

    // A logical-order line with one glyph nudged back (kerning) stays logical: the majority decides.
    std::vector<DrawnChar> kerned = drawn(QStringLiteral("المدينة"), -6);
    kerned[3].along = kerned[2].along + 0.5f;
    EXPECT_FALSE(drawnInVisualOrder(kerned));
}

TEST(VisualLineOrderTest, AVisualLineReadsInLogicalOrderWithBracketsMirrored)
{
    using enum ParagraphDirection;
    const struct {
        const char* name;
        QString visual;
        ParagraphDirection direction;
        QString logical;
    } cases[] = {
        { "Arabic words", QStringLiteral("ةنيدملا يف مكب ابحرم"), RightToLeft, QStringLiteral("مرحبا بكم في المدينة") },
        { "Arabic words in a left-to-right paragraph", QStringLiteral("ةنيدملا يف مكب ابحرم"), LeftToRight,
            QStringLiteral("مرحبا بكم في المدينة") },
        { "brackets drawn as they look", QStringLiteral("(ةنيدملا بتكم :ردصملا)"), RightToLeft,
            QStringLiteral("(المصدر: مكتب المدينة)") },
        { "Hebrew brackets", QStringLiteral("(ריעה :רוקמ)"), RightToLeft, QStringLiteral("(מקור: העיר)") },
        { "brackets given as the text's characters", QStringLiteral(")ةنيدملا بتكم :ردصملا("), RightToLeft,
            QStringLiteral("(المصدر: مكتب المدينة)") },
        { "brackets given as the text's characters, left-to-right paragraph", QStringLiteral(")ريرقت( report (draft)"),
            LeftToRight, QStringLiteral("(تقرير) report (draft)") },
        { "a lone bracket drawn as it looks", QStringLiteral("(1 دنب"), RightToLeft, QStringLiteral("بند 1)") },
        { "nested pairs given as the text's characters", QStringLiteral(")ةنيدملا )بتكم( ردصملا("), RightToLeft,
            QStringLiteral("(المصدر (مكتب) المدينة)") },
        { "a number keeps its digits' order", QStringLiteral("ةيناثلا ةرملل 2023 ماع يف ردص"), RightToLeft,
            QStringLiteral("صدر في عام 2023 للمرة الثانية") },
        { "Latin around Arabic, right-to-left paragraph", QStringLiteral("GREATER BINGHAMTON ةنيدملا زكرم PLLC"),
            RightToLeft, QStringLiteral("PLLC مركز المدينة GREATER BINGHAMTON") },
        { "Latin around Arabic, left-to-right paragraph", QStringLiteral("GREATER BINGHAMTON ةنيدملا زكرم PLLC"),
            LeftToRight, QStringLiteral("GREATER BINGHAMTON مركز المدينة PLLC") },
        { "Latin alone", QStringLiteral("Report (draft) 2023"), LeftToRight, QStringLiteral("Report (draft) 2023") },
        { "nothing", QString(), RightToLeft, QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(logicalOrderOf(c.visual, c.direction), c.logical) << c.name;
}

TEST(VisualLineOrderTest, AVisualLineIsReadInTheOrderOfItsPlacesNotOfItsDrawing)
{
    // "صدر في عام 2023 للمرة" as a layout engine draws it: the run of the first three words at the right, the
    // number left of it, the last word at the left, each run's glyphs from left to right.
    std::vector<DrawnChar> line;
    const auto run = [&](const QString& glyphs, float left) {
        for (const char32_t code : glyphs.toUcs4()) {
            line.push_back({ code, left });
            left += 6;
        }
    };
    run(QStringLiteral(" ماع يف ردص"), 150);
    run(QStringLiteral("2023"), 120);
    run(QStringLiteral("ةرملل "), 84);
    ASSERT_TRUE(drawnInVisualOrder(line));
    EXPECT_EQ(logicalLineOf(line, ParagraphDirection::RightToLeft), QStringLiteral("صدر في عام 2023 للمرة"));
    // Code points that are not characters read as U+FFFD.
    EXPECT_EQ(logicalLineOf({ { U'a', 0 }, { 0xD800, 6 }, { 0x110000, 12 } }, ParagraphDirection::LeftToRight),
        QStringLiteral("a\uFFFD\uFFFD"));
}

TEST(VisualLineOrderTest, APageIsRightToLeftWhenItsRightToLeftLettersOutnumberTheOthers)
{
    EXPECT_EQ(paragraphDirectionOf(10, 11), ParagraphDirection::RightToLeft);
    EXPECT_EQ(paragraphDirectionOf(11, 11), ParagraphDirection::LeftToRight);
    EXPECT_EQ(paragraphDirectionOf(0, 0), ParagraphDirection::LeftToRight);
}

} // namespace zev::pdf
