// The parser's rules for HTML tokens in a body, a table and a list box, as far as they open and close
// elements (OpenElements).
#include "extract/text/html_open_elements.h"
#include "extract/text/html_tag_sets.h"

#include <algorithm>

namespace zev::html {

// Applies one start tag to m_stack and m_formatting and returns how the characters after the tag
// are to be read. Elements without content and those read as raw text are not pushed, so nothing
// later has to close them. Cases that hold content call reconstructFormatting before they push, so
// that formatting closed by another element's end goes on around the new one.
TextState OpenElements::startInBody(const Token& token)
{
    // The parser lets a frame set replace the body only before the body's content (some of its elements, text):
    // any element of a body's ends that here, so that what a frame set would hide is never taken as hidden.
    if (!readInHead(token.tag) && token.tag != GUMBO_TAG_HTML && token.tag != GUMBO_TAG_BODY
        && token.tag != GUMBO_TAG_HEAD && token.tag != GUMBO_TAG_FRAMESET)
        m_framesetOk = false;
    switch (token.tag) {
    case GUMBO_TAG_FRAMESET:
        // A frame set before anything of the body's replaces it; the rest of the page holds frames only. One
        // after may still do so for the parser (where the body held only some of its elements): it is taken
        // as opened, and what follows as nested in it, to be sure.
        if (m_framesetOk && m_openHtml[GUMBO_TAG_TEMPLATE] == 0) {
            // Closing from index 0 empties the stack, so the frame set pushed below becomes its
            // outermost entry.
            popThrough(0);
            m_inFrameset = true;
        }
        push(token.tag);
        return TextState::Data;
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
        return TextState::Data; // ignored, or an element without content
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
        // The test at the top spares the tags that readInHead accepts; this clears the flag for
        // those of them that come here.
        m_framesetOk = false;
        return TextState::RawText;
    case GUMBO_TAG_TEMPLATE:
        // The marker keeps formatting opened before the template from being reopened inside it,
        // since reconstructFormatting stops at a marker. The template's end tag drops the marker
        // with the entries after it.
        push(token.tag);
        addMarker();
        return TextState::Data;
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
        // The paragraph goes first, so that a heading around it becomes the current element: in
        // "<h1><p><h2>" the p closes, then the h1. A heading further down the stack stays open, so
        // in "<h1><b><h2>" the h2 nests.
        closeParagraph();
        if (!m_stack.empty() && m_stack.back().ns == GUMBO_NAMESPACE_HTML && isHeading(m_stack.back().tag))
            pop();
        push(token.tag);
        return TextState::Data;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
        closeParagraph();
        push(token.tag);
        return TextState::Data;
    case GUMBO_TAG_FORM:
        // m_form says that a form is open outside templates. Inside a template it is not
        // consulted, so a form there opens whatever the flag says.
        if (m_form && m_openHtml[GUMBO_TAG_TEMPLATE] == 0)
            return TextState::Data; // a form inside a form is not opened
        closeParagraph();
        push(token.tag);
        m_form = m_openHtml[GUMBO_TAG_TEMPLATE] == 0;
        return TextState::Data;
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
        // Closes the item open, unless a special element other than an address, a division or a paragraph
        // stands between (list items, definitions and the rest are special).
        if (!m_stack.empty()) {
            // Each entry carries the index of the entry where this search ends, so no walk down
            // the stack is needed here; a negative index means that there is none.
            const int stop = m_stack.back().itemStop;
            // Charges the steps of the walk that the index saves: with 10 entries and a stop at 7
            // it adds 3, with no stop all 10.
            m_steps += int(m_stack.size()) - std::max(stop, 0);
            if (stop >= 0 && m_stack[size_t(stop)].ns == GUMBO_NAMESPACE_HTML) {
                const GumboTag found = m_stack[size_t(stop)].tag;
                // An li closes an li, while a dd or dt closes either of the two. In "<li><ul><li>"
                // the search stops at the ul, so the outer item stays open and the new one nests.
                if (token.tag == GUMBO_TAG_LI ? found == GUMBO_TAG_LI : found == GUMBO_TAG_DD || found == GUMBO_TAG_DT)
                    popThrough(stop);
            }
        }
        closeParagraph();
        push(token.tag);
        return TextState::Data;
    case GUMBO_TAG_PLAINTEXT:
        closeParagraph();
        push(token.tag);
        return TextState::Plaintext;
    case GUMBO_TAG_BUTTON:
        // A button cannot hold another, so the open one ends first. Formatting that closes with it
        // is still listed, and the call below reopens it around the new button.
        if (const int open = innermost(GUMBO_TAG_BUTTON, ScopeKind::Default); open >= 0)
            popThrough(open);
        reconstructFormatting();
        push(token.tag);
        return TextState::Data;
    case GUMBO_TAG_A:
        // A link inside a link ends the one open first.
        for (int i = int(m_formatting.size()); i-- > 0 && m_formatting[size_t(i)].id >= 0;) {
            // The search ends at the last marker, so a link outside the current cell, caption,
            // object or template is left alone.
            ++m_steps;
            if (m_formatting[size_t(i)].tag != GUMBO_TAG_A)
                continue;
            // This changes m_formatting, so i no longer points at a known entry; the outer loop
            // has to end after this round.
            adoptionAgency(GUMBO_TAG_A);
            // The adoption can leave a link listed, for instance when it returns early because the
            // link is out of scope. That link is dropped from the list, and from the stack by
            // itself: what it holds stays open.
            for (int j = int(m_formatting.size()); j-- > 0 && m_formatting[size_t(j)].id >= 0;) {
                if (m_formatting[size_t(j)].tag == GUMBO_TAG_A) {
                    const int id = m_formatting[size_t(j)].id;
                    m_formatting.erase(m_formatting.begin() + j);
                    if (const int onStack = stackIndexOfFormatting(id); onStack >= 0)
                        removeAt(onStack);
                    break;
                }
            }
            break;
        }
        // Must come before startFormatting, which lists the new element as on the stack:
        // reconstructFormatting returns at once when the last entry is, so earlier closed entries
        // would stay closed.
        reconstructFormatting();
        startFormatting(token);
        return TextState::Data;
    case GUMBO_TAG_NOBR:
        // Reopening comes before the scope test because it may itself reopen a nobr, which then
        // has to end. The adoption can close other formatting with it, hence the second call.
        reconstructFormatting();
        if (innermost(GUMBO_TAG_NOBR, ScopeKind::Default) >= 0) {
            adoptionAgency(GUMBO_TAG_NOBR);
            reconstructFormatting();
        }
        startFormatting(token);
        return TextState::Data;
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
        reconstructFormatting();
        push(token.tag);
        // Formatting opened inside ends with this element: the marker lets the end tag drop those
        // entries, so that they are not reopened after it.
        addMarker();
        return TextState::Data;
    case GUMBO_TAG_TABLE:
        // In quirks mode the paragraph stays open and the table nests in it; otherwise the table
        // ends it.
        if (!m_quirks)
            closeParagraph();
        push(token.tag);
        return TextState::Data;
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_INPUT:
        // These hold no content and are not pushed, but they are content themselves, so closed
        // formatting reopens before them as it does before text.
        reconstructFormatting();
        return TextState::Data;
    case GUMBO_TAG_HR:
        closeParagraph();
        return TextState::Data;
    case GUMBO_TAG_XMP:
        closeParagraph();
        reconstructFormatting();
        return TextState::RawText;
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
        // Closes an option when it is the current element; one with another element open inside it
        // stays, and the new element nests.
        if (isCurrent(GUMBO_TAG_OPTION))
            pop();
        reconstructFormatting();
        push(token.tag);
        return TextState::Data;
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RTC:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
        // An rp or rt may stand inside an rtc, so that one is kept open; for rb and rtc,
        // GUMBO_TAG_LAST names no element to spare.
        if (innermost(GUMBO_TAG_RUBY, ScopeKind::Default) >= 0)
            generateImpliedEndTags(
                token.tag == GUMBO_TAG_RP || token.tag == GUMBO_TAG_RT ? GUMBO_TAG_RTC : GUMBO_TAG_LAST);
        push(token.tag);
        return TextState::Data;
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SVG:
        reconstructFormatting();
        // Unlike the HTML elements pushed here, a foreign root also passes on its name and
        // attributes.
        push(token.tag, token.tag == GUMBO_TAG_SVG ? GUMBO_NAMESPACE_SVG : GUMBO_NAMESPACE_MATHML, token.name,
            token.attributes);
        // The closing slash counts for these two: "<svg/>" leaves nothing open, while "<div/>"
        // opens a div like "<div>".
        if (token.selfClosing)
            pop();
        return TextState::Data;
    default:
        if (closesParagraph(token.tag)) {
            closeParagraph();
            push(token.tag);
            return TextState::Data;
        }
        if (isFormatting(token.tag)) {
            reconstructFormatting();
            startFormatting(token);
            return TextState::Data;
        }
        reconstructFormatting(); // a select too
        push(token.tag);
        return TextState::Data;
    }
}

// Applies one end tag. Most branches look for a matching open element within a scope and close it
// together with all that is open inside it; where the scope holds none, the stack stays as it is.
void OpenElements::endInBody(const Token& token)
{
    const GumboTag tag = token.tag;
    if (isBlockWithEndTag(tag) || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
        if (const int open = innermost(tag, ScopeKind::Default); open >= 0)
            popThrough(open);
    } else if (tag == GUMBO_TAG_P) {
        // Button scope ends at a button, so a "</p>" inside one does not close a paragraph around
        // it.
        if (const int open = innermost(tag, ScopeKind::Button); open >= 0)
            popThrough(open); // where none is open, the parser adds an empty one
    } else if (tag == GUMBO_TAG_LI) {
        // List item scope ends at a list, so a stray "</li>" in a nested list leaves the outer
        // item open.
        if (const int open = innermost(tag, ScopeKind::ListItem); open >= 0)
            popThrough(open);
    } else if (isHeading(tag)) {
        // Any heading's end tag closes the innermost open heading whatever its level:
        // "<h1>Title</h2>" ends the h1.
        for (int i = int(m_stack.size()); i-- > 0;) {
            ++m_steps;
            const Entry& entry = m_stack[size_t(i)];
            if (entry.ns == GUMBO_NAMESPACE_HTML && isHeading(entry.tag)) {
                popThrough(i);
                break;
            }
            if (endsScope(entry.tag, entry.ns, ScopeKind::Default))
                break;
        }
    } else if (tag == GUMBO_TAG_FORM) {
        const bool inTemplate = m_openHtml[GUMBO_TAG_TEMPLATE] > 0;
        if (!inTemplate && !m_form)
            return;
        // Outside a template the flag is cleared even when the form turns out not to be in scope,
        // so that a later form can open; inside one it keeps its value.
        m_form = m_form && inTemplate;
        if (const int open = innermost(tag, ScopeKind::Default); open >= 0) {
            // This can shorten the stack, so the index found before it is compared with the size
            // again before the entry is removed.
            generateImpliedEndTags();
            if (inTemplate)
                popThrough(open);
            else if (open < int(m_stack.size()))
                removeAt(open); // the form closes alone: what it holds stays open
        }
    } else if (isFormatting(tag)) {
        adoptionAgency(tag);
    } else if (tag == GUMBO_TAG_APPLET || tag == GUMBO_TAG_MARQUEE || tag == GUMBO_TAG_OBJECT
        || tag == GUMBO_TAG_TEMPLATE) {
        if (const int open = innermost(tag, ScopeKind::Table); open >= 0) {
            popThrough(open);
            // Drops the marker set by the start tag and the formatting listed after it, which
            // would otherwise reopen in the text that follows.
            clearToLastMarker();
        }
    } else if (tag == GUMBO_TAG_BR) {
        reconstructFormatting(); // as <br>
    } else if (tag != GUMBO_TAG_BODY && tag != GUMBO_TAG_HTML) {
        // Any other end tag closes the innermost element of its tag, unless a special element stands between.
        for (int i = int(m_stack.size()); i-- > 0;) {
            ++m_steps;
            const Entry& entry = m_stack[size_t(i)];
            // Tested before isSpecial, so a special element can still be closed by its own end
            // tag. In "<span><div></span>" the div stops the search and the span stays open.
            if (entry.ns == GUMBO_NAMESPACE_HTML && entry.tag == tag) {
                popThrough(i);
                return;
            }
            if (isSpecial(entry.tag, entry.ns))
                return;
        }
    }
}

// Applies a start tag in a table outside cells and captions. Where the tag does not fit, one level
// is closed or a missing one opened, and start() takes the same token again with the new stack. So
// "<table><td>" pushes a tbody, then a tr, then the td, one in each round.
TextState OpenElements::startInTable(const Token& token, Mode mode)
{
    const GumboTag tag = token.tag;
    const bool tablePart = isTablePart(tag);
    if (mode == Mode::ColumnGroup) {
        if (tag == GUMBO_TAG_COL || tag == GUMBO_TAG_TEMPLATE)
            return tag == GUMBO_TAG_TEMPLATE ? startInBody(token) : TextState::Data;
        if (!isCurrent(GUMBO_TAG_COLGROUP))
            return TextState::Data;
        // Anything else ends the column group and is then taken as standing in the table.
        pop();
        return start(token);
    }
    if (mode == Mode::Row && tablePart) {
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            // Closes what was left open inside the row but keeps the row itself, so the cell
            // becomes its direct child.
            popUntilTag({ GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML });
            push(tag);
            // Keeps formatting from outside the cell out of it; the cell's end clears back to
            // here.
            addMarker();
            return TextState::Data;
        }
        // Any other table part ends the row first. Without a row in table scope, as may happen in
        // a template, the tag is ignored.
        if (innermost(GUMBO_TAG_TR, ScopeKind::Table) < 0)
            return TextState::Data;
        popThrough(innermost(GUMBO_TAG_TR, ScopeKind::Table));
        return start(token);
    }
    if (mode == Mode::TableBody && tablePart) {
        if (tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            popUntilTag({ GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML });
            push(GUMBO_TAG_TR);
            return tag == GUMBO_TAG_TR ? TextState::Data : start(token);
        }
        // The tag needs an open row group to end; without this test the pop below could take a
        // template or the root instead.
        if (innermost(GUMBO_TAG_TBODY, ScopeKind::Table) < 0 && innermost(GUMBO_TAG_THEAD, ScopeKind::Table) < 0
            && innermost(GUMBO_TAG_TFOOT, ScopeKind::Table) < 0)
            return TextState::Data;
        popUntilTag({ GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML });
        pop();
        return start(token);
    }
    if (tablePart) { // in the table itself
        popUntilTag({ GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML });
        if (tag == GUMBO_TAG_CAPTION) {
            addMarker();
            push(tag);
            return TextState::Data;
        }
        if (tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD) {
            push(tag);
            return TextState::Data;
        }
        // Supplies the parent the tag left out: a colgroup for a col, a tbody for a row or a cell.
        push(tag == GUMBO_TAG_COL ? GUMBO_TAG_COLGROUP : GUMBO_TAG_TBODY);
        return start(token);
    }
    if (tag == GUMBO_TAG_TABLE) {
        // A table straight inside a table ends it, and begins after it.
        const int open = innermost(GUMBO_TAG_TABLE, ScopeKind::Table);
        if (open < 0)
            return TextState::Data;
        popThrough(open);
        return start(token);
    }
    // A table may hold these itself, so they are handled without foster parenting.
    if (tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_TEMPLATE)
        return startInBody(token);
    // A hidden input shows nothing and may stay in the table. The type is compared without regard
    // to case, and an input with no type counts as visible.
    if (tag == GUMBO_TAG_INPUT && attributeValue(token.attributes, "type").value_or(QByteArray()).toLower() == "hidden")
        return TextState::Data;
    if (tag == GUMBO_TAG_FORM)
        return TextState::Data; // opened and closed at once, or not at all
    // Other content cannot stand in a table: the standard's foster parenting places it before the
    // table. The flag holds for this one token, so the result is kept until it is reset.
    m_fosterParenting = true;
    const TextState state = startInBody(token);
    m_fosterParenting = false;
    return state;
}

// Applies an end tag in any table mode. A tag that ends an outer level closes the current one and
// goes back to end(): "</table>" in a cell closes the cell, then the row, the row group and at
// last the table.
void OpenElements::endInTable(const Token& token, Mode mode)
{
    const GumboTag tag = token.tag;
    auto inTableScope = [&](GumboTag t) { return innermost(t, ScopeKind::Table); };
    const bool rowGroup = tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD;
    if (mode == Mode::Cell || mode == Mode::Caption) {
        const int open = m_stack.back().mode; // the cell or the caption
        const bool closesIt
            = mode == Mode::Cell ? tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH : tag == GUMBO_TAG_CAPTION;
        if (closesIt) {
            // Looks for the very tag, so a "</th>" does not close an open td.
            if (inTableScope(tag) >= 0) {
                popThrough(inTableScope(tag));
                clearToLastMarker();
            }
            return;
        }
        const bool endsTable
            = mode == Mode::Cell ? tag == GUMBO_TAG_TABLE || rowGroup || tag == GUMBO_TAG_TR : tag == GUMBO_TAG_TABLE;
        if (endsTable) {
            // Without such an element open, the tag must not end the cell: a "</tfoot>" in a cell
            // of a tbody is ignored.
            if (inTableScope(tag) < 0)
                return;
            popThrough(open);
            clearToLastMarker();
            end(token);
            return;
        }
        if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML
            || rowGroup || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH
            || tag == GUMBO_TAG_CAPTION)
            return;
        // A cell or caption may hold any content, so foster parenting stays off.
        endInBody(token);
        return;
    }
    if (mode == Mode::ColumnGroup) {
        if (tag == GUMBO_TAG_COLGROUP) {
            if (isCurrent(GUMBO_TAG_COLGROUP))
                pop();
            return;
        }
        if (tag == GUMBO_TAG_COL || !isCurrent(GUMBO_TAG_COLGROUP))
            return;
        // Any other end tag ends the group first and is then taken again in the table.
        pop();
        end(token);
        return;
    }
    if (mode == Mode::Row) {
        if (tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TABLE || rowGroup) {
            // A row group's end tag counts when that same group is open, and each of these tags
            // needs a row to close.
            if ((rowGroup && inTableScope(tag) < 0) || inTableScope(GUMBO_TAG_TR) < 0)
                return;
            popThrough(inTableScope(GUMBO_TAG_TR));
            if (tag != GUMBO_TAG_TR)
                end(token);
            return;
        }
    } else if (mode == Mode::TableBody) {
        if (rowGroup || tag == GUMBO_TAG_TABLE) {
            // "</tbody>" needs an open tbody, while "</table>" is content with any of the three
            // groups.
            if (rowGroup ? inTableScope(tag) < 0
                         : inTableScope(GUMBO_TAG_TBODY) < 0 && inTableScope(GUMBO_TAG_THEAD) < 0
                        && inTableScope(GUMBO_TAG_TFOOT) < 0)
                return;
            popUntilTag({ GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML });
            pop();
            if (tag == GUMBO_TAG_TABLE)
                end(token);
            return;
        }
    }
    if (tag == GUMBO_TAG_TABLE) {
        if (const int open = inTableScope(tag); open >= 0)
            popThrough(open);
        return;
    }
    if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP
        || tag == GUMBO_TAG_HTML || rowGroup || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR)
        return;
    if (tag == GUMBO_TAG_TEMPLATE) {
        endInBody(token);
        return;
    }
    // End tags can open elements too: "</br>" reopens formatting, and the adoption agency puts
    // elements back on the stack. These need the same placement as in startInTable.
    m_fosterParenting = true;
    endInBody(token);
    m_fosterParenting = false;
}

// In a list box only options, option groups and a few others open; a table's tags end a list box in a table.
TextState OpenElements::startInSelect(const Token& token, bool inTable)
{
    const GumboTag tag = token.tag;
    // The index of the list box's own entry; closing from there also closes the options and groups
    // inside it.
    const int select = m_stack.back().mode;
    if (inTable
        && (tag == GUMBO_TAG_TABLE || (isTablePart(tag) && tag != GUMBO_TAG_COL && tag != GUMBO_TAG_COLGROUP))) {
        // The list box ends and the tag is taken again by the table around it, which may close or
        // open further parts.
        popThrough(select);
        return start(token);
    }
    switch (tag) {
    case GUMBO_TAG_OPTION:
        if (isCurrent(GUMBO_TAG_OPTION))
            pop();
        push(tag);
        return TextState::Data;
    case GUMBO_TAG_OPTGROUP:
        // The option goes first, since the group around it is the current element only after that.
        if (isCurrent(GUMBO_TAG_OPTION))
            pop();
        if (isCurrent(GUMBO_TAG_OPTGROUP))
            pop();
        push(tag);
        return TextState::Data;
    case GUMBO_TAG_SELECT:
        // A second select tag acts as an end tag: it closes the list box and opens none.
        popThrough(select);
        return TextState::Data;
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_TEXTAREA:
        // A form control ends the list box and is then taken again where the list box stood.
        popThrough(select);
        return start(token);
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_TEMPLATE:
        return startInBody(token);
    default:
        return TextState::Data; // ignored
    }
}

void OpenElements::endInSelect(const Token& token, bool inTable)
{
    const GumboTag tag = token.tag;
    const int select = m_stack.back().mode;
    if (inTable
        && (tag == GUMBO_TAG_TABLE || (isTablePart(tag) && tag != GUMBO_TAG_COL && tag != GUMBO_TAG_COLGROUP))) {
        // A stray tag such as "</td>" with no such cell open leaves the list box as it is.
        if (innermost(tag, ScopeKind::Table) >= 0) {
            popThrough(select);
            end(token);
        }
        return;
    }
    if (tag == GUMBO_TAG_OPTGROUP) {
        // The option closes here only when it lies directly in a group, which then becomes current
        // and closes below. An option outside any group is not ended by "</optgroup>".
        if (isCurrent(GUMBO_TAG_OPTION) && m_stack.size() >= 2 && m_stack[m_stack.size() - 2].tag == GUMBO_TAG_OPTGROUP)
            pop();
        if (isCurrent(GUMBO_TAG_OPTGROUP))
            pop();
    } else if (tag == GUMBO_TAG_OPTION) {
        if (isCurrent(GUMBO_TAG_OPTION))
            pop();
    } else if (tag == GUMBO_TAG_SELECT) {
        popThrough(select);
    } else if (tag == GUMBO_TAG_TEMPLATE) {
        endInBody(token);
    }
}

} // namespace zev::html
