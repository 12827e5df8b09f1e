// The parser's list of active formatting elements (OpenElements): which it reopens at the next text after
// another element's end closed them, and how it adopts them where they are misnested with blocks.
#include "extract/text/html_open_elements.h"
#include "extract/text/html_tag_sets.h"

#include <algorithm>

namespace zev::html {

void OpenElements::addMarker()
{
    m_formatting.push_back({ GUMBO_TAG_LAST, -1, false, {} });
}

void OpenElements::clearToLastMarker()
{
    while (!m_formatting.empty()) {
        const bool marker = m_formatting.back().id < 0;
        m_formatting.pop_back();
        if (marker)
            return;
    }
}

int OpenElements::formattingIndex(int id) const
{
    for (int i = int(m_formatting.size()); i-- > 0;)
        if (m_formatting[size_t(i)].id == id)
            return i;
    return -1;
}

int OpenElements::stackIndexOfFormatting(int id)
{
    for (int i = int(m_stack.size()); i-- > 0;)
        if (m_stack[size_t(i)].formatting == id)
            return i;
    return -1;
}

// The formatting elements after the last marker, or the last on the stack, that another element's end
// closed are reopened, in their order.
void OpenElements::reconstructFormatting()
{
    if (m_formatting.empty())
        return;
    const Formatting& last = m_formatting.back();
    if (last.id < 0)
        return;
    if (last.onStack) {
        // The parser looks for it from the bottom of its stack: a cheap step, a sixteenth of the others.
        m_steps += (stackIndexOfFormatting(last.id) + 1) / 16;
        return;
    }
    size_t first = m_formatting.size() - 1;
    while (first > 0) {
        ++m_steps;
        const Formatting& before = m_formatting[first - 1];
        if (before.id < 0 || before.onStack)
            break;
        --first;
    }
    for (size_t i = first; i < m_formatting.size(); ++i) {
        Formatting& entry = m_formatting[i];
        entry.id = m_nextId++;
        entry.onStack = true;
        push(entry.tag, GUMBO_NAMESPACE_HTML, {}, {}, entry.id);
    }
}

void OpenElements::startFormatting(const Token& token)
{
    QByteArray attributes = attributeSet(token.attributes);
    // Of formatting elements alike (tag and attributes) after the last marker the list keeps the last three.
    int alike = 0;
    for (int i = int(m_formatting.size()); i-- > 0 && m_formatting[size_t(i)].id >= 0;) {
        ++m_steps;
        const Formatting& entry = m_formatting[size_t(i)];
        if (entry.tag == token.tag && entry.attributes == attributes && ++alike == 3) {
            m_formatting.erase(m_formatting.begin() + i);
            break;
        }
    }
    const int id = m_nextId++;
    m_formatting.push_back({ token.tag, id, true, std::move(attributes) });
    push(token.tag, GUMBO_NAMESPACE_HTML, {}, {}, id);
}

// The end tag of a formatting element, as gumbo's adoption agency takes it: the element with no block inside
// closes with what is inside it; one with a block inside (the furthest block) is closed before the block,
// which moves up to the element's parent, and opened again inside the block around the block's content.
// Where the list holds no such element the end tag is ignored.
void OpenElements::adoptionAgency(GumboTag tag)
{
    for (int outer = 0; outer < 8; ++outer) {
        int listed = -1;
        for (int i = int(m_formatting.size()); i-- > 0;) {
            ++m_steps;
            if (m_formatting[size_t(i)].id < 0)
                return;
            if (m_formatting[size_t(i)].tag == tag) {
                listed = i;
                break;
            }
        }
        if (listed < 0)
            return;
        const int id = m_formatting[size_t(listed)].id;
        const int index = stackIndexOfFormatting(id);
        m_steps += int(m_stack.size());
        if (index < 0) {
            m_formatting.erase(m_formatting.begin() + listed);
            return;
        }
        if (innermost(tag, ScopeKind::Default) < 0)
            return;
        int furthest = -1;
        for (int i = index + 1; i < int(m_stack.size()); ++i) {
            ++m_steps;
            if (isSpecial(m_stack[size_t(i)].tag, m_stack[size_t(i)].ns)) {
                furthest = i;
                break;
            }
        }
        if (furthest < 0) {
            popThrough(index);
            if (const int at = formattingIndex(id); at >= 0)
                m_formatting.erase(m_formatting.begin() + at);
            return;
        }
        const int common = index - 1;
        int bookmark = listed;
        int node = furthest;
        int lastNode = furthest;
        for (int inner = 0; inner < 3; ++inner) {
            m_steps += 2 * int(m_stack.size());
            --node;
            Entry& entry = m_stack[size_t(node)];
            const int listedNode = entry.formatting >= 0 ? formattingIndex(entry.formatting) : -1;
            if (listedNode < 0) {
                removeAt(node);
                --furthest;
                --lastNode;
                continue;
            }
            if (node == index)
                break;
            const int clone = m_nextId++;
            m_formatting[size_t(listedNode)].id = clone;
            m_formatting[size_t(listedNode)].onStack = true;
            entry.formatting = clone;
            if (lastNode == furthest)
                bookmark = listedNode + 1;
            lastNode = node;
        }
        // The block (or the last clone above it) moves to the common ancestor, before a table where that is
        // one; what the inner steps did not reach stays where it was.
        Entry& moving = m_stack[size_t(lastNode)];
        moving.fostered = common >= 0 && m_stack[size_t(common)].ns == GUMBO_NAMESPACE_HTML
            && holdsNoContent(m_stack[size_t(common)].tag);
        moving.depth = common < 0 ? 1 : m_stack[size_t(common)].depth + 1;
        const bool fostered = moving.fostered;
        const int formattingAt = formattingIndex(id);
        if (formattingAt < 0)
            return;
        Formatting renewed = m_formatting[size_t(formattingAt)];
        if (formattingAt < bookmark)
            --bookmark;
        m_formatting.erase(m_formatting.begin() + formattingAt);
        renewed.id = m_nextId++;
        renewed.onStack = true;
        m_formatting.insert(m_formatting.begin() + std::min(bookmark, int(m_formatting.size())), renewed);
        Entry moved = m_stack[size_t(index)];
        moved.formatting = renewed.id;
        moved.fostered = false;
        removeAt(index);
        --furthest;
        --lastNode;
        insertAt(furthest + 1, std::move(moved));
        // The clones, the block, the element again inside it and what the block held follow it.
        relink(fostered ? lastNode : lastNode + 1);
    }
}

} // namespace zev::html
