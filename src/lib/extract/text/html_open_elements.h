#pragma once

#include "extract/text/html_tag_sets.h"

#include <QByteArray>
#include <QByteArrayView>

#include <gumbo.h>

#include <array>
#include <vector>

namespace zev::html {

// What the parser's tokenizer reads after a start tag.
enum class TextState {
    Data, // markup
    RawText, // text up to the element's end tag (script, style, title, textarea and the like)
    Plaintext, // text to the end of the page
};

// A model of the parser's (gumbo's) tree construction as far as the depth of its tree goes: its stack of open
// elements with their namespaces, its list of formatting elements, the insertion modes of tables and list
// boxes, the breakout of SVG and MathML content and their integration points, and the adoption of misnested
// formatting elements. It tells how deep the tree nests without building it, and how much work the parser's
// own walks of its stack take (each start or end tag of some kinds walks it). Tags are named as gumbo knows
// them: any name gumbo does not know is one unknown tag to it, as here. Not thread-safe.
class OpenElements {
public:
    OpenElements();

    // Elements on the path from the body (html, head and body left out) down to the current node.
    int depth() const { return m_stack.empty() ? 0 : m_stack.back().depth; }
    // The entries of the stack and of the formatting list the parser's walks visit, so far.
    long long steps() const { return m_steps; }
    // The current node is an SVG or MathML element: "<![CDATA[" opens a section, "/>" closes an element.
    bool inForeignContent() const { return !m_stack.empty() && m_stack.back().ns != GUMBO_NAMESPACE_HTML; }

    // A document type declaration before any other markup: the page is not in quirks mode.
    void documentType() { m_quirks = false; }
    // `name` in lower case; `attributes`: the tag's text after its name.
    TextState startTag(QByteArrayView name, QByteArrayView attributes, bool selfClosing);
    void endTag(QByteArrayView name);
    // `length` characters between tags (not those of raw text).
    void text(bool whitespaceOnly, qsizetype length);

private:
    struct Entry {
        GumboTag tag;
        GumboNamespaceEnum ns;
        bool fostered; // placed before the table it was opened in
        bool htmlPoint; // an SVG or MathML element whose content is HTML
        int depth; // in the tree
        int formatting = -1; // the id of its entry in m_formatting, for a formatting element
        int mode = -1; // the index of the nearest entry at or below that sets the insertion mode, -1 for none
        int scopeEdge = -1; // the index of the nearest entry at or below that ends a scope, -1 for none
        int itemStop = -1; // of the nearest list item, definition or special element but address, div and p
        int templateMode = -1; // of a template: the Mode its content is read in, once its first start tag told
        QByteArray name; // of an SVG or MathML element, whose end tag is matched by name
    };
    // An entry of the list of formatting elements, or a marker (id -1) where a cell, a caption, a template
    // or an object begins.
    struct Formatting {
        GumboTag tag;
        int id;
        bool onStack;
        QByteArray attributes; // sorted, to tell elements alike
    };
    struct Token {
        GumboTag tag;
        QByteArrayView name;
        QByteArrayView attributes;
        bool selfClosing;
    };
    enum class Mode { Body, Table, TableBody, Row, Cell, Caption, ColumnGroup, Select, SelectInTable };

    // Dispatch, as the parser's tree construction does for a token.
    TextState start(const Token& token);
    void end(const Token& token);
    void endInMode(const Token& token);
    TextState startInBody(const Token& token);
    void endInBody(const Token& token);
    TextState startInTable(const Token& token, Mode mode);
    void endInTable(const Token& token, Mode mode);
    TextState startInSelect(const Token& token, bool inTable);
    void endInSelect(const Token& token, bool inTable);
    void startForeign(const Token& token);
    void endForeign(const Token& token);
    Mode mode() const;
    bool usesHtmlRules(const Token* startTag) const;

    // The stack.
    void push(GumboTag tag, GumboNamespaceEnum ns = GUMBO_NAMESPACE_HTML, QByteArrayView name = {},
        QByteArrayView attributes = {}, int formatting = -1);
    void pop();
    void popThrough(int index); // closes m_stack[index] and all above it
    void popUntilTag(std::initializer_list<GumboTag> tags);
    // Out of the stack or into it, in the middle: what was above stays where it was in the tree (a form's
    // end, a link inside a link); the adoption of formatting elements places the entries it moves itself.
    void removeAt(int index);
    void insertAt(int index, Entry entry);
    // The depth (with `depths`) and mode of the entries from `from` up, after a change below them.
    void relink(int from, bool depths = true);
    int innermost(GumboTag tag, ScopeKind scope); // the index of the element in scope, or -1
    bool isCurrent(GumboTag tag) const;
    void closeParagraph();
    void generateImpliedEndTags(GumboTag except = GUMBO_TAG_LAST);
    void countTextSteps(qsizetype length);

    // The list of formatting elements.
    void addMarker();
    void clearToLastMarker();
    int formattingIndex(int id) const;
    int stackIndexOfFormatting(int id);
    void reconstructFormatting();
    void startFormatting(const Token& token);
    void adoptionAgency(GumboTag tag);

    std::vector<Entry> m_stack;
    std::array<int, GUMBO_TAG_LAST + 1> m_openHtml {}; // how many HTML elements of each tag m_stack holds
    std::vector<Formatting> m_formatting;
    int m_nextId = 0;
    long long m_steps = 0;
    bool m_quirks = true; // until a document type says otherwise
    bool m_form = false; // the parser's form element pointer is set
    bool m_fosterParenting = false; // inserting what a table holds as its previous sibling
    bool m_framesetOk = true; // a frame set may still replace the body
    bool m_inFrameset = false; // it did: only frame sets open
};

} // namespace zev::html
