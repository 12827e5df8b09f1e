#include "extract/readers/ooxml/ooxml_readers.h"

#include "common/text_cut.h"
#include "extract/readers/ooxml/package_relationships.h"
#include "extract/readers/ooxml/word_xml_walk.h"

#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zev {

namespace {

using word_xml::appendRunPiece;
using word_xml::nameIs;
using word_xml::Visit;
using word_xml::walkElements;

// The body's paragraphs and tables in document order; those of a block-level content control (a cover page,
// a form's fields) count in the control's place. Only the body's own level: a table's content is its own.
void collectBodyBlocks(const pugi::xml_node& body, std::vector<pugi::xml_node>& paragraphs, std::vector<pugi::xml_node>& tables)
{
    walkElements(
        body,
        [&](const pugi::xml_node& child) {
            if (nameIs(child, { "p" }))
                paragraphs.push_back(child);
            else if (nameIs(child, { "tbl" }))
                tables.push_back(child);
            else if (nameIs(child, { "sdt", "sdtContent" }))
                return Visit::Descend;
            return Visit::Skip;
        },
        [](const pugi::xml_node&) {}, [] { return false; });
}

// Reads the body's blocks, a paragraph or a table at a time, into lines. A paragraph of the body is a line of
// its trimmed text unless blank. A table row is one line: the row's non-blank cells joined by " | ". A cell's
// text is its paragraphs and the rows of the tables nested in it, in order, one per line, trimmed. Rows, cells
// and content inside content controls count in the control's place.
//
// A text box (w:txbxContent, in a drawing or a VML shape) is read where it is anchored: the paragraph that
// holds it is cut there, and the box's paragraphs and tables, in their order, count as content of the place of
// that paragraph (lines of the body, or lines of the cell); a piece of the cut paragraph without text is no
// line. Word keeps each box twice, as a drawing and as a VML shape for older readers (mc:Fallback): the second
// copy is not read.
//
// Tables and boxes nest without bound, so the walk keeps stacks of its own, and the text is written once, as
// it is met: into the lines directly, or into the line of the outermost row, where the separators a cell or row
// owes are written with its first text and a cell's trailing white space is taken off where it ends (a cell's
// text is not built from its nested tables' texts, which made a table nested with a paragraph at every level
// cost the square of its depth). The walk stops as soon as the collected length reaches the limit, also inside
// a row.
class BlockLines {
public:
    BlockLines(QStringList& lines, qsizetype& count, int maxChars) : m_lines(lines), m_count(count), m_maxChars(maxChars) { }

    // False once the limit is reached.
    bool read(const pugi::xml_node& block)
    {
        bool stopped = false;
        if (visit(block) == Visit::Descend) {
            walkElements(
                block, [this](const pugi::xml_node& child) { return visit(child); }, [this](const pugi::xml_node& done) { leave(done); },
                [this, &stopped] { return stopped = full(); });
            if (!stopped)
                leave(block);
        }
        if (stopped)
            endAtLimit();
        return !stopped && !full();
    }

private:
    enum class Kind { Table, Row, Cell };
    struct Open {
        Kind kind;
        bool started = false; // a cell, row or table with text written
        int cells = 0;        // of a row: its cells with text so far
        qsizetype start = 0;  // of a cell: where its text begins in m_row
    };
    // A paragraph being read, or a text box's content.
    struct Flow {
        bool box;
        std::size_t tables; // the tables, rows and cells open around it (m_open.size() when it began)
        bool cut = false;   // a paragraph: a text box in it has cut its text
    };

    bool full() const { return m_count + m_rowCodePoints >= m_maxChars; }

    bool inParagraph() const { return !m_flow.empty() && !m_flow.back().box; }

    // Where paragraphs and tables are read (the body, a text box, a cell), or the table or row open innermost.
    enum class Place { Flow, Table, Row, Cell };
    Place place() const
    {
        if (m_open.empty() || (!m_flow.empty() && m_flow.back().tables == m_open.size()))
            return Place::Flow;
        const Kind innermost = m_open.back().kind;
        return innermost == Kind::Table ? Place::Table : innermost == Kind::Row ? Place::Row : Place::Cell;
    }

    Visit visit(const pugi::xml_node& element)
    {
        if (inParagraph()) {
            if (appendRunPiece(element, m_text))
                return Visit::Skip;
            if (nameIs(element, { "txbxContent" })) {
                openBox();
                return Visit::Descend;
            }
            // Deleted text, field codes and properties are no text of the paragraph, nor is the VML copy of a
            // text box; paragraphs and tables have no place in a paragraph outside a text box.
            const bool skipped = nameIs(element, { "del", "delText", "instrText", "pPr", "rPr", "Fallback", "p", "tbl", "tr", "tc" });
            return skipped ? Visit::Skip : Visit::Descend;
        }
        const Place here = place();
        const bool holdsBlocks = here == Place::Flow || here == Place::Cell;
        if (nameIs(element, { "p" }) && holdsBlocks) {
            m_flow.push_back({ false, m_open.size() });
            return Visit::Descend;
        }
        // Content where its kind has no place (a row outside a table, ...) is no line's text.
        std::optional<Kind> opened;
        if (nameIs(element, { "tbl" }) && holdsBlocks)
            opened = Kind::Table;
        else if (nameIs(element, { "tr" }) && here == Place::Table)
            opened = Kind::Row;
        else if (nameIs(element, { "tc" }) && here == Place::Row)
            opened = Kind::Cell;
        if (opened) {
            m_open.push_back({ *opened });
            return Visit::Descend;
        }
        return nameIs(element, { "sdt", "sdtContent" }) ? Visit::Descend : Visit::Skip;
    }

    // Called for the elements walked into: those that opened a paragraph, a box, a table, a row or a cell, and
    // content controls and the runs and drawings of a paragraph, which opened nothing.
    void leave(const pugi::xml_node& element)
    {
        if (inParagraph() && nameIs(element, { "p" })) {
            endPiece();
            m_flow.pop_back();
        } else if (!inParagraph() && nameIs(element, { "txbxContent" })) {
            m_flow.pop_back(); // the paragraph around the box goes on
        } else if (nameIs(element, { "tbl", "tr", "tc" })) {
            closeInnermost();
        }
    }

    void openBox()
    {
        endPiece();
        m_flow.back().cut = true;
        m_flow.push_back({ true, m_open.size() });
    }

    // The text of the innermost paragraph since it began or since its last text box.
    void endPiece()
    {
        const Flow& paragraph = m_flow.back();
        const QString text = std::exchange(m_text, QString());
        const bool blank = text.trimmed().isEmpty();
        if (paragraph.cut && blank)
            return;
        if (paragraph.tables > 0) {
            addParagraph(text); // of the innermost cell
        } else if (!blank) {
            m_lines << text.trimmed();
            m_count += codePointCount(text);
        }
    }

    // The limit ended the walk inside the block: the text so far of the paragraph and of the outermost row
    // being read are theirs.
    void endAtLimit()
    {
        if (inParagraph())
            endPiece();
        while (m_open.size() > 1)
            closeInnermost();
        m_open.clear();
        m_flow.clear();
    }

    // A paragraph of the innermost cell: a line of its text; white space before the cell's first other
    // character is none of it.
    void addParagraph(const QString& text)
    {
        if (m_open.back().started) {
            append(QStringLiteral("\n"));
            append(text);
            return;
        }
        qsizetype first = 0;
        while (first < text.size() && text[first].isSpace())
            ++first;
        if (first == text.size())
            return;
        begin();
        append(text.mid(first));
    }

    // The innermost cell gets its first text: it, and the rows, tables and cells around it that have none yet,
    // write the separators they owe, outermost first: " | " before a row's second and later cells, "\n" before
    // a cell's second and later lines (a nested table's row is one).
    void begin()
    {
        size_t first = m_open.size() - 1;
        while (first > 1 && !m_open[first - 1].started)
            --first;
        for (size_t k = first; k < m_open.size(); ++k) {
            Open& frame = m_open[k];
            if (frame.kind == Kind::Cell) {
                if (m_open[k - 1].cells++ > 0)
                    append(QStringLiteral(" | "));
                frame.start = m_row.size();
            } else if (frame.kind == Kind::Row && k >= 3 && k - 2 < first) {
                append(QStringLiteral("\n")); // a nested table's row after text of its cell
            }
            frame.started = true;
        }
    }

    void closeInnermost()
    {
        const Open done = m_open.back();
        m_open.pop_back();
        if (done.kind == Kind::Cell && done.started) {
            while (m_row.size() > done.start && m_row.back().isSpace()) {
                m_row.chop(1);
                --m_rowCodePoints;
            }
        } else if (done.kind == Kind::Row && done.started && m_open.size() == 1) {
            m_lines << m_row; // a row of the outermost table
            m_count += m_rowCodePoints;
            m_row.clear();
            m_rowCodePoints = 0;
        }
    }

    void append(const QString& text)
    {
        m_row += text;
        m_rowCodePoints += codePointCount(text);
    }

    QStringList& m_lines;
    qsizetype& m_count;
    const int m_maxChars;
    std::vector<Open> m_open; // the tables, rows and cells open, the outermost table first
    std::vector<Flow> m_flow; // the paragraphs and text boxes open, the outermost first
    QString m_text;           // of the innermost paragraph: its text since it began or since its last text box
    QString m_row;            // the line of the outermost table's row being read
    qsizetype m_rowCodePoints = 0;
};

} // namespace

Result<QString> readDocxParagraphsAndTables(const QString& path, int maxChars)
{
    auto package = ZipPackage::open(path);
    if (!package)
        return package.error();
    auto document = loadMainPart(*package.value(), QStringLiteral("word/document.xml"), "document");
    if (!document)
        return document.error();
    const pugi::xml_node body = childElement(document.value().document->document_element(), "body");
    if (!body)
        return Error(QStringLiteral("ValueError"), QStringLiteral("the document has no body"));
    std::vector<pugi::xml_node> paragraphs;
    std::vector<pugi::xml_node> tables;
    collectBodyBlocks(body, paragraphs, tables);
    QStringList lines;
    qsizetype count = 0;
    BlockLines reader(lines, count, maxChars);
    bool more = true;
    for (const pugi::xml_node& paragraph : paragraphs)
        if (!(more = reader.read(paragraph)))
            break;
    if (more)
        for (const pugi::xml_node& table : tables)
            if (!reader.read(table))
                break;
    return leftCodePoints(lines.join(QLatin1Char('\n')), maxChars);
}

} // namespace zev
