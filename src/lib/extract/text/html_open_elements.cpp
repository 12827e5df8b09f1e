#include "extract/text/html_open_elements.h"

#include "extract/text/html_tag_sets.h"

#include <algorithm>

namespace zev::html {

OpenElements::OpenElements()
{
    m_stack.reserve(512);
}

TextState OpenElements::startTag(QByteArrayView name, QByteArrayView attributes, bool selfClosing)
{
    const GumboTag tag = gumbo_tagn_enum(name.data(), unsigned(name.size()));
    return start({ tag == GUMBO_TAG_IMAGE ? GUMBO_TAG_IMG : tag, name, attributes, selfClosing });
}

void OpenElements::endTag(QByteArrayView name)
{
    end({ gumbo_tagn_enum(name.data(), unsigned(name.size())), name, {}, false });
}

// The parser's dispatch: HTML's rules where the current node is an HTML element, or an integration point and
// the token is one that it takes as HTML; the rules of foreign content otherwise.
bool OpenElements::usesHtmlRules(const Token* startTag) const
{
    if (m_stack.empty() || m_stack.back().ns == GUMBO_NAMESPACE_HTML)
        return true;
    const Entry& current = m_stack.back();
    if (!startTag)
        return false;
    if (isMathTextPoint(current.tag, current.ns) && startTag->tag != GUMBO_TAG_MGLYPH
        && startTag->tag != GUMBO_TAG_MALIGNMARK)
        return true;
    if (current.ns == GUMBO_NAMESPACE_MATHML && current.tag == GUMBO_TAG_ANNOTATION_XML
        && startTag->tag == GUMBO_TAG_SVG)
        return true;
    return current.htmlPoint;
}

TextState OpenElements::start(const Token& token)
{
    if (m_inFrameset) {
        if (token.tag == GUMBO_TAG_FRAMESET)
            push(token.tag);
        return token.tag == GUMBO_TAG_NOFRAMES ? TextState::RawText : TextState::Data;
    }
    if (!usesHtmlRules(&token)) {
        startForeign(token);
        return TextState::Data;
    }
    const GumboTag tag = token.tag;
    const bool tablePart = isTablePart(tag);
    if (!m_stack.empty() && m_stack.back().mode >= 0) {
        // A template's first start tag tells whether it holds a table's parts or a body's content.
        Entry& holder = m_stack[size_t(m_stack.back().mode)];
        if (holder.tag == GUMBO_TAG_TEMPLATE && holder.templateMode < 0 && !readInHead(tag))
            holder.templateMode = int(tag == GUMBO_TAG_COL       ? Mode::ColumnGroup
                    : tag == GUMBO_TAG_TR                        ? Mode::TableBody
                    : tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH ? Mode::Row
                    : tablePart                                  ? Mode::Table
                                                                 : Mode::Body);
    }
    switch (mode()) {
    case Mode::Cell:
    case Mode::Caption:
        // A table's part closes the cell or caption open, and goes to the table.
        if (tablePart && innermost(m_stack[size_t(m_stack.back().mode)].tag, ScopeKind::Table) >= 0) {
            popThrough(m_stack.back().mode);
            clearToLastMarker();
            return start(token);
        }
        return startInBody(token);
    case Mode::Body:
        return startInBody(token);
    case Mode::Select:
    case Mode::SelectInTable:
        return startInSelect(token, mode() == Mode::SelectInTable);
    default:
        return startInTable(token, mode());
    }
}

void OpenElements::end(const Token& token)
{
    if (m_inFrameset) {
        if (token.tag == GUMBO_TAG_FRAMESET && m_stack.size() > 1 && isCurrent(GUMBO_TAG_FRAMESET))
            pop();
        return;
    }
    if (!usesHtmlRules(nullptr)) {
        endForeign(token);
        return;
    }
    endInMode(token);
}

void OpenElements::endInMode(const Token& token)
{
    switch (mode()) {
    case Mode::Body:
        endInBody(token);
        break;
    case Mode::Select:
    case Mode::SelectInTable:
        endInSelect(token, mode() == Mode::SelectInTable);
        break;
    default:
        endInTable(token, mode());
        break;
    }
}

void OpenElements::text(bool whitespaceOnly, qsizetype length)
{
    if (m_inFrameset)
        return;
    m_framesetOk = m_framesetOk && whitespaceOnly;
    if (!m_stack.empty()) {
        const Entry& current = m_stack.back();
        if (current.ns != GUMBO_NAMESPACE_HTML && !current.htmlPoint && !isMathTextPoint(current.tag, current.ns))
            return; // foreign text reopens nothing
    }
    switch (mode()) {
    case Mode::Body:
    case Mode::Cell:
    case Mode::Caption:
        break;
    case Mode::Select:
    case Mode::SelectInTable:
        return;
    case Mode::ColumnGroup:
        if (whitespaceOnly)
            return;
        if (isCurrent(GUMBO_TAG_COLGROUP))
            pop();
        [[fallthrough]];
    default: // a table's text other than white space goes before the table
        if (whitespaceOnly)
            return;
        m_fosterParenting = true;
        reconstructFormatting();
        m_fosterParenting = false;
        countTextSteps(length);
        return;
    }
    reconstructFormatting();
    countTextSteps(length);
}

// The parser takes text a character at a time, and for each looks for the last formatting element in its
// stack from the bottom up: a cheap step, a sixteenth of the others.
void OpenElements::countTextSteps(qsizetype length)
{
    if (m_formatting.empty() || m_formatting.back().id < 0)
        return;
    for (int i = int(m_stack.size()); i-- > 0;)
        if (m_stack[size_t(i)].formatting == m_formatting.back().id) {
            m_steps += length * (i + 1) / 16;
            return;
        }
}

// The insertion mode, as the parser resets it from the stack: the nearest cell, row, row group, caption,
// column group, table or list box below the current node decides.
OpenElements::Mode OpenElements::mode() const
{
    if (m_stack.empty() || m_stack.back().mode < 0)
        return Mode::Body;
    const Entry& entry = m_stack[size_t(m_stack.back().mode)];
    switch (entry.tag) {
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return Mode::Cell;
    case GUMBO_TAG_TR:
        return Mode::Row;
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
        return Mode::TableBody;
    case GUMBO_TAG_CAPTION:
        return Mode::Caption;
    case GUMBO_TAG_COLGROUP:
        return Mode::ColumnGroup;
    case GUMBO_TAG_TABLE:
        return Mode::Table;
    case GUMBO_TAG_SELECT: {
        const int below = m_stack.back().mode > 0 ? m_stack[size_t(m_stack.back().mode - 1)].mode : -1;
        return below >= 0 && m_stack[size_t(below)].tag != GUMBO_TAG_TEMPLATE ? Mode::SelectInTable : Mode::Select;
    }
    case GUMBO_TAG_TEMPLATE:
        return entry.templateMode < 0 ? Mode::Body : Mode(entry.templateMode);
    default:
        return Mode::Body;
    }
}

void OpenElements::push(
    GumboTag tag, GumboNamespaceEnum ns, QByteArrayView name, QByteArrayView attributes, int formatting)
{
    Entry entry { tag, ns, false, false, 0, formatting, -1, -1, -1, -1, {} };
    m_steps += 1;
    if (ns != GUMBO_NAMESPACE_HTML) {
        entry.name = name.toByteArray();
        entry.htmlPoint = isHtmlPoint(tag, ns, attributes);
    }
    // Where the current node is a table or a part of one, what the table holds goes before it.
    if (m_fosterParenting && !m_stack.empty() && m_stack.back().ns == GUMBO_NAMESPACE_HTML
        && holdsNoContent(m_stack.back().tag))
        entry.fostered = true;
    m_stack.push_back(std::move(entry));
    if (ns == GUMBO_NAMESPACE_HTML)
        ++m_openHtml[tag];
    relink(int(m_stack.size()) - 1);
}

void OpenElements::relink(int from, bool depths)
{
    int table = -2; // the innermost table below the entry, looked for at the first entry placed before one
    for (size_t i = size_t(from); i < m_stack.size(); ++i) {
        Entry& entry = m_stack[i];
        const Entry* below = i > 0 ? &m_stack[i - 1] : nullptr;
        if (depths && entry.fostered && table == -2) {
            table = -1;
            for (int j = int(i); j-- > 0;)
                if (m_stack[size_t(j)].ns == GUMBO_NAMESPACE_HTML && m_stack[size_t(j)].tag == GUMBO_TAG_TABLE) {
                    table = j;
                    break;
                }
        }
        if (depths)
            entry.depth = entry.fostered && table >= 0 ? m_stack[size_t(table)].depth : below ? below->depth + 1 : 1;
        entry.mode = entry.ns == GUMBO_NAMESPACE_HTML && setsMode(entry.tag) ? int(i) : below ? below->mode : -1;
        entry.scopeEdge = endsScope(entry.tag, entry.ns, ScopeKind::Default) ? int(i) : below ? below->scopeEdge : -1;
        const bool passed = entry.ns == GUMBO_NAMESPACE_HTML
            && (entry.tag == GUMBO_TAG_ADDRESS || entry.tag == GUMBO_TAG_DIV || entry.tag == GUMBO_TAG_P);
        entry.itemStop = isSpecial(entry.tag, entry.ns) && !passed ? int(i) : below ? below->itemStop : -1;
        if (entry.ns == GUMBO_NAMESPACE_HTML && entry.tag == GUMBO_TAG_TABLE)
            table = int(i);
    }
}

void OpenElements::pop()
{
    const Entry& done = m_stack.back();
    if (done.ns == GUMBO_NAMESPACE_HTML)
        --m_openHtml[done.tag];
    if (done.formatting >= 0) {
        const int index = formattingIndex(done.formatting);
        if (index >= 0)
            m_formatting[size_t(index)].onStack = false; // reopened at the next text
    }
    m_stack.pop_back();
}

void OpenElements::popThrough(int index)
{
    while (int(m_stack.size()) > index)
        pop();
}

void OpenElements::popUntilTag(std::initializer_list<GumboTag> tags)
{
    while (!m_stack.empty()
        && !(m_stack.back().ns == GUMBO_NAMESPACE_HTML
            && std::find(tags.begin(), tags.end(), m_stack.back().tag) != tags.end()))
        pop();
}

void OpenElements::removeAt(int index)
{
    m_steps += int(m_stack.size()) - index;
    const Entry& entry = m_stack[size_t(index)];
    if (entry.ns == GUMBO_NAMESPACE_HTML)
        --m_openHtml[entry.tag];
    m_stack.erase(m_stack.begin() + index);
    relink(index, false);
}

void OpenElements::insertAt(int index, Entry entry)
{
    m_steps += int(m_stack.size()) - index;
    if (entry.ns == GUMBO_NAMESPACE_HTML)
        ++m_openHtml[entry.tag];
    m_stack.insert(m_stack.begin() + index, std::move(entry));
    relink(index, false);
}

bool OpenElements::isCurrent(GumboTag tag) const
{
    return !m_stack.empty() && m_stack.back().ns == GUMBO_NAMESPACE_HTML && m_stack.back().tag == tag;
}

int OpenElements::innermost(GumboTag tag, ScopeKind scope)
{
    if (m_openHtml[tag] == 0) {
        // The parser walks its stack to the scope's edge all the same.
        if (!m_stack.empty())
            m_steps += int(m_stack.size()) - 1 - m_stack.back().scopeEdge;
        return -1;
    }
    for (int i = int(m_stack.size()); i-- > 0;) {
        ++m_steps;
        const Entry& entry = m_stack[size_t(i)];
        if (entry.ns == GUMBO_NAMESPACE_HTML && entry.tag == tag)
            return i;
        if (endsScope(entry.tag, entry.ns, scope))
            return -1;
    }
    return -1;
}

void OpenElements::closeParagraph()
{
    if (const int open = innermost(GUMBO_TAG_P, ScopeKind::Button); open >= 0)
        popThrough(open);
}

void OpenElements::generateImpliedEndTags(GumboTag except)
{
    while (!m_stack.empty() && m_stack.back().ns == GUMBO_NAMESPACE_HTML && m_stack.back().tag != except
        && closesImplicitly(m_stack.back().tag))
        pop();
}

// Foreign content: a start tag of HTML's that breaks out of it closes the SVG or MathML elements up to an
// integration point or an HTML element, and is then taken as HTML; any other opens an element of the
// current node's namespace, which "/>" closes.
void OpenElements::startForeign(const Token& token)
{
    if (breaksOutOfForeignContent(token.tag) || (token.tag == GUMBO_TAG_FONT && fontBreaksOut(token.attributes))) {
        do
            pop();
        while (!m_stack.empty() && m_stack.back().ns != GUMBO_NAMESPACE_HTML && !m_stack.back().htmlPoint
            && !isMathTextPoint(m_stack.back().tag, m_stack.back().ns));
        start(token);
        return;
    }
    push(token.tag, m_stack.back().ns, token.name, token.attributes);
    if (token.selfClosing)
        pop();
}

// An end tag in foreign content closes the innermost SVG or MathML element of its name above the nearest
// HTML element; where there is none, HTML's rules take it.
void OpenElements::endForeign(const Token& token)
{
    for (int i = int(m_stack.size()); i-- > 0;) {
        ++m_steps;
        const Entry& entry = m_stack[size_t(i)];
        if (entry.ns == GUMBO_NAMESPACE_HTML)
            break;
        if (entry.name == token.name) {
            popThrough(i);
            return;
        }
    }
    endInMode(token);
}

} // namespace zev::html
