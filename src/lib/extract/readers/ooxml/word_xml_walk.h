#pragma once

#include "extract/readers/ooxml/zip_package.h"

#include <QString>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace zev::word_xml {

// Helpers of the word-processing readers: element names compared by local name, a walk that needs no
// recursion, and the text of a run's pieces.

inline bool nameIs(const pugi::xml_node& node, std::initializer_list<const char*> names)
{
    if (node.type() != pugi::node_element)
        return false;
    const char* local = localName(node);
    for (const char* name : names)
        if (std::strcmp(local, name) == 0)
            return true;
    return false;
}

// What a text walk does with an element it meets.
enum class Visit { Descend, Skip };

// Walks the elements below `root` in document order with a stack of its own, not by recursion: a
// document nested a hundred thousand levels deep must not exhaust a worker's stack. `visit` is called on
// each element and says whether to walk into it; `leave` runs once an element's children are done;
// `stop` ends the walk early (the elements walked into are then not left).
template <typename VisitFn, typename LeaveFn, typename StopFn>
void walkElements(const pugi::xml_node& root, VisitFn&& visit, LeaveFn&& leave, StopFn&& stop)
{
    struct Frame {
        pugi::xml_node element;
        pugi::xml_node next;
    };
    std::vector<Frame> stack { { root, root.first_child() } };
    while (!stack.empty()) {
        if (!stack.back().next) {
            const pugi::xml_node done = stack.back().element;
            stack.pop_back();
            if (!stack.empty())
                leave(done);
            continue;
        }
        if (stop())
            return;
        const pugi::xml_node child = stack.back().next;
        stack.back().next = child.next_sibling();
        if (child.type() == pugi::node_element && visit(child) == Visit::Descend)
            stack.push_back({ child, child.first_child() });
    }
}

// Appends what a run's piece stands for (its text, a tab, a line break); false for any other element.
inline bool appendRunPiece(const pugi::xml_node& element, QString& out)
{
    if (nameIs(element, { "t" }))
        out += QString::fromUtf8(element.text().get());
    else if (nameIs(element, { "tab" }))
        out += QLatin1Char('\t');
    else if (nameIs(element, { "br", "cr" }))
        out += QLatin1Char('\n');
    else
        return false;
    return true;
}

} // namespace zev::word_xml
