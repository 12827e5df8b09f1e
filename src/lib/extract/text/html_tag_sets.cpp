/*
 * Classifies gumbo's tags and reads the attribute text of a tag, for code that models the parser's
 * tree construction. Larger tag sets are bits in one table, built on first use and read through
 * has(); short ones are compared directly. The table speaks of HTML elements only, so functions
 * given a namespace settle that before they look a tag up. Attribute questions go through one
 * scanner, forEachAttribute, which hands names and values to a callback that can end the scan.
 * Nothing is kept between calls but the finished table.
 */
#include "extract/text/html_tag_sets.h"

#include <QList>

#include <algorithm>
#include <array>
#include <utility>

namespace zev::html {

namespace {

// One bit for each set, so that a tag can be in several: p has Special, ClosesParagraph,
// ImpliedEnd and Breakout, 1 + 4 + 32 + 128 = 165.
enum Flag : unsigned {
    Special = 1u << 0,
    DefaultScope = 1u << 1, // ends the default scope (and every other)
    ClosesParagraph = 1u << 2,
    BlockWithEndTag = 1u << 3,
    FormattingTag = 1u << 4,
    ImpliedEnd = 1u << 5,
    ModeSetter = 1u << 6,
    Breakout = 1u << 7,
};

using FlagTable = std::array<unsigned, GUMBO_TAG_LAST + 1>;

// Adds the flag to what a tag already has; a plain assignment would lose the sets marked before.
void mark(FlagTable& table, unsigned flag, std::initializer_list<GumboTag> tags)
{
    for (const GumboTag tag : tags)
        table[tag] |= flag;
}

// Of HTML elements, as gumbo lists them.
const FlagTable& htmlFlags()
{
    // Filled once, on the first call, and constant from then on; C++ makes that initialization
    // safe when threads race for it.
    static const FlagTable table = [] {
        // Starts at zero, so a tag named in none of the lists, an unknown one included, is in no
        // set.
        FlagTable t {};
        mark(t, Special,
            { GUMBO_TAG_ADDRESS, GUMBO_TAG_APPLET, GUMBO_TAG_AREA, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BASE,
                GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR,
                GUMBO_TAG_BUTTON, GUMBO_TAG_CAPTION, GUMBO_TAG_CENTER, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP,
                GUMBO_TAG_MENUITEM, GUMBO_TAG_DD, GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL,
                GUMBO_TAG_DT, GUMBO_TAG_EMBED, GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
                GUMBO_TAG_FOOTER, GUMBO_TAG_FORM, GUMBO_TAG_FRAME, GUMBO_TAG_FRAMESET, GUMBO_TAG_H1, GUMBO_TAG_H2,
                GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD, GUMBO_TAG_HEADER,
                GUMBO_TAG_HGROUP, GUMBO_TAG_HR, GUMBO_TAG_HTML, GUMBO_TAG_IFRAME, GUMBO_TAG_IMG, GUMBO_TAG_INPUT,
                GUMBO_TAG_ISINDEX, GUMBO_TAG_LI, GUMBO_TAG_LINK, GUMBO_TAG_LISTING, GUMBO_TAG_MAIN, GUMBO_TAG_MARQUEE,
                GUMBO_TAG_MENU, GUMBO_TAG_META, GUMBO_TAG_NAV, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,
                GUMBO_TAG_NOSCRIPT, GUMBO_TAG_OBJECT, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PARAM, GUMBO_TAG_PLAINTEXT,
                GUMBO_TAG_PRE, GUMBO_TAG_SCRIPT, GUMBO_TAG_SECTION, GUMBO_TAG_SELECT, GUMBO_TAG_STYLE,
                GUMBO_TAG_SUMMARY, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TD, GUMBO_TAG_TEMPLATE,
                GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD, GUMBO_TAG_TITLE, GUMBO_TAG_TR,
                GUMBO_TAG_UL, GUMBO_TAG_WBR, GUMBO_TAG_XMP });
        mark(t, DefaultScope,
            { GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH,
                GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE });
        mark(t, ClosesParagraph,
            { GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
                GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION,
                GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_MENU, GUMBO_TAG_MAIN,
                GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_UL });
        // Close to the list above but not interchangeable with it: p is only in that one, and
        // button, listing and pre are only in this one.
        mark(t, BlockWithEndTag,
            { GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BUTTON,
                GUMBO_TAG_CENTER, GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_FIELDSET,
                GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP,
                GUMBO_TAG_LISTING, GUMBO_TAG_MAIN, GUMBO_TAG_MENU, GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_PRE,
                GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_UL });
        mark(t, FormattingTag,
            { GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
                GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,
                GUMBO_TAG_U });
        mark(t, ImpliedEnd,
            { GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP, GUMBO_TAG_P, GUMBO_TAG_RB,
                GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC });
        mark(t, ModeSetter,
            { GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT,
                GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_SELECT });
        // font is left out because its tag alone does not decide; fontBreaksOut looks at its
        // attributes.
        mark(t, Breakout,
            { GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_CENTER,
                GUMBO_TAG_CODE, GUMBO_TAG_DD, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EM, GUMBO_TAG_EMBED,
                GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD,
                GUMBO_TAG_HR, GUMBO_TAG_I, GUMBO_TAG_IMG, GUMBO_TAG_LI, GUMBO_TAG_LISTING, GUMBO_TAG_MENU,
                GUMBO_TAG_META, GUMBO_TAG_NOBR, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_RUBY, GUMBO_TAG_S,
                GUMBO_TAG_SMALL, GUMBO_TAG_SPAN, GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB, GUMBO_TAG_SUP,
                GUMBO_TAG_TABLE, GUMBO_TAG_TT, GUMBO_TAG_U, GUMBO_TAG_UL, GUMBO_TAG_VAR });
        return t;
    }();
    return table;
}

// Takes no namespace, so the answer holds for an HTML element only: SVG's title shares its tag
// with HTML's and would get that one's flags.
bool has(GumboTag tag, unsigned flag)
{
    return (htmlFlags()[tag] & flag) != 0;
}

// The five characters HTML counts as white space. Unlike std::isspace it leaves out the vertical
// tab and does not depend on the locale.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Calls `take(name, value)` for each attribute of a tag's text after its name, until it returns false.
template <typename Take> void forEachAttribute(QByteArrayView text, Take take)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        // A slash between attributes separates them as white space does, so the one of "/>" never
        // becomes a name.
        while (i < size && (isSpace(text[i]) || text[i] == '/'))
            ++i;
        if (i >= size || text[i] == '>')
            return;
        // The first character belongs to the name whatever it is, even "=", which also makes each
        // round advance: "=a=b" gives the name "=a" with the value "b".
        const qsizetype nameStart = i++;
        while (i < size && !isSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=')
            ++i;
        const QByteArray name = text.sliced(nameStart, i - nameStart).toByteArray().toLower();
        // Looks past white space for a "=" without moving `i`. In "a = 1 b", a gets "1"; b has no
        // "=" and is passed on with an empty value.
        qsizetype after = i;
        while (after < size && isSpace(text[after]))
            ++after;
        // A view into `text`, not a copy: a callback that keeps the value must copy it.
        QByteArrayView value;
        if (after < size && text[after] == '=') {
            i = after + 1;
            while (i < size && isSpace(text[i]))
                ++i;
            if (i < size && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i];
                const qsizetype close = text.indexOf(quote, i + 1);
                // Without a closing quote the value runs to the end of the text. `i` then becomes
                // size + 1, which ends the outer loop.
                const qsizetype end = close < 0 ? size : close;
                value = text.sliced(i + 1, end - i - 1);
                i = end + 1;
            } else {
                const qsizetype valueStart = i;
                // A slash does not end an unquoted value, though it ends a name: "href=a/b" has
                // the value "a/b".
                while (i < size && !isSpace(text[i]) && text[i] != '>')
                    ++i;
                value = text.sliced(valueStart, i - valueStart);
            }
        }
        if (!take(name, value))
            return;
    }
}

} // namespace

bool isSpecial(GumboTag tag, GumboNamespaceEnum ns)
{
    if (ns == GUMBO_NAMESPACE_HTML)
        return has(tag, Special);
    // annotation-xml counts here whatever its encoding; isHtmlPoint is the stricter test that
    // reads it.
    return isMathTextPoint(tag, ns) || (ns == GUMBO_NAMESPACE_MATHML && tag == GUMBO_TAG_ANNOTATION_XML)
        || (ns == GUMBO_NAMESPACE_SVG
            && (tag == GUMBO_TAG_FOREIGNOBJECT || tag == GUMBO_TAG_DESC || tag == GUMBO_TAG_TITLE));
}

bool endsScope(GumboTag tag, GumboNamespaceEnum ns, ScopeKind kind)
{
    // Must come before the DefaultScope test: td, th and caption have that flag but do not end
    // table scope.
    if (kind == ScopeKind::Table)
        return ns == GUMBO_NAMESPACE_HTML
            && (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TEMPLATE);
    // The reverse of the other kinds: everything ends this scope except HTML's optgroup and
    // option.
    if (kind == ScopeKind::Select)
        return !(ns == GUMBO_NAMESPACE_HTML && (tag == GUMBO_TAG_OPTGROUP || tag == GUMBO_TAG_OPTION));
    // Must come before the flags are read: SVG's title ends a scope here, while HTML's title does
    // not.
    if (ns != GUMBO_NAMESPACE_HTML)
        return isSpecial(tag, ns); // the integration points
    if (has(tag, DefaultScope))
        return true;
    // What a kind adds to the default scope: ul ends list item scope but not button scope, and
    // button the other way round.
    return (kind == ScopeKind::ListItem && (tag == GUMBO_TAG_OL || tag == GUMBO_TAG_UL))
        || (kind == ScopeKind::Button && tag == GUMBO_TAG_BUTTON);
}

bool closesParagraph(GumboTag tag)
{
    return has(tag, ClosesParagraph);
}

bool isBlockWithEndTag(GumboTag tag)
{
    return has(tag, BlockWithEndTag);
}

bool isFormatting(GumboTag tag)
{
    return has(tag, FormattingTag);
}

bool isHeading(GumboTag tag)
{
    return tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4
        || tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
}

bool closesImplicitly(GumboTag tag)
{
    return has(tag, ImpliedEnd);
}

bool setsMode(GumboTag tag)
{
    return has(tag, ModeSetter);
}

bool readInHead(GumboTag tag)
{
    return tag == GUMBO_TAG_BASE || tag == GUMBO_TAG_BASEFONT || tag == GUMBO_TAG_BGSOUND || tag == GUMBO_TAG_LINK
        || tag == GUMBO_TAG_META || tag == GUMBO_TAG_NOFRAMES || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE
        || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_TITLE;
}

bool isTablePart(GumboTag tag)
{
    return tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_TBODY
        || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD
        || tag == GUMBO_TAG_TH;
}

// caption, td and th are left out, as they hold content of their own.
bool holdsNoContent(GumboTag tag)
{
    return tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD
        || tag == GUMBO_TAG_TR;
}

bool breaksOutOfForeignContent(GumboTag tag)
{
    return has(tag, Breakout);
}

bool fontBreaksOut(QByteArrayView attributes)
{
    bool found = false;
    // `found` is overwritten for each attribute, so the scan has to stop at the first match: in
    // "size=2 class=x" class would otherwise reset it. Values are not looked at, so an empty color
    // counts too.
    forEachAttribute(attributes, [&](const QByteArray& name, QByteArrayView) {
        found = name == "color" || name == "face" || name == "size";
        return !found;
    });
    return found;
}

bool isMathTextPoint(GumboTag tag, GumboNamespaceEnum ns)
{
    return ns == GUMBO_NAMESPACE_MATHML
        && (tag == GUMBO_TAG_MI || tag == GUMBO_TAG_MO || tag == GUMBO_TAG_MN || tag == GUMBO_TAG_MS
            || tag == GUMBO_TAG_MTEXT);
}

bool isHtmlPoint(GumboTag tag, GumboNamespaceEnum ns, QByteArrayView attributes)
{
    if (ns == GUMBO_NAMESPACE_SVG)
        return tag == GUMBO_TAG_FOREIGNOBJECT || tag == GUMBO_TAG_DESC || tag == GUMBO_TAG_TITLE;
    if (ns != GUMBO_NAMESPACE_MATHML || tag != GUMBO_TAG_ANNOTATION_XML)
        return false;
    // A missing encoding becomes an empty string, which matches neither type. Letter case is
    // ignored, but the rest must match exactly: "text/html; charset=utf-8" does not make an HTML
    // point.
    const QByteArray encoding = attributeValue(attributes, "encoding").value_or(QByteArray()).toLower();
    return encoding == "text/html" || encoding == "application/xhtml+xml";
}

// `name` must be in lower case, because the scanner lowers the names it finds and the comparison
// is exact. An attribute without a value gives an empty array, not nullopt, so callers can tell it
// from an absent one.
std::optional<QByteArray> attributeValue(QByteArrayView attributes, QByteArrayView name)
{
    std::optional<QByteArray> found;
    forEachAttribute(attributes, [&](const QByteArray& attribute, QByteArrayView value) {
        if (attribute == name)
            found = value.toByteArray();
        // Stops once a value is set, so the first of a repeated name wins: "size=1 SIZE=2" gives
        // "1".
        return !found;
    });
    return found;
}

// Builds a string to compare for equality. SIZE=2 color="red" size=3 is sorted to color, size (2),
// size (3); the last is dropped, leaving "color=red" and "size=2", each ended by a zero byte. The
// same attributes in another order give the same bytes; values keep their letter case.
QByteArray attributeSet(QByteArrayView attributes)
{
    if (attributes.trimmed().isEmpty())
        return {};
    QList<std::pair<QByteArray, QByteArray>> all;
    forEachAttribute(attributes, [&](const QByteArray& name, QByteArrayView value) {
        all.append({ name, value.toByteArray() });
        return true;
    });
    // Has to be stable: equal names stay in the order of the tag, and the loop below keeps the
    // first of each run.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray set;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (i > 0 && all[i].first == all[i - 1].first)
            continue; // of a name twice the parser keeps the first
        // The zero byte keeps pairs apart; without it a="1b=2" and a=1 b=2 would both read
        // "a=1b=2".
        set += all[i].first + '=' + all[i].second + '\0';
    }
    return set;
}

} // namespace zev::html
