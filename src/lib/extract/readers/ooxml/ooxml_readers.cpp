#include "extract/readers/ooxml/ooxml_readers.h"

#include "common/text_cut.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstring>
#include <map>
#include <vector>

namespace zev {

namespace {

bool nameIs(const pugi::xml_node& node, std::initializer_list<const char*> names)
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
// `stop` ends the walk early.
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
bool appendRunPiece(const pugi::xml_node& element, QString& out)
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

// The text of a paragraph as a word processor shows it: its runs (also inside hyperlinks, insertions and
// fields), tabs and breaks; deleted text and nested text boxes are not part of it.
void appendRunText(const pugi::xml_node& node, QString& out)
{
    walkElements(
        node,
        [&out](const pugi::xml_node& child) {
            const bool skipped = appendRunPiece(child, out)
                || nameIs(child, { "del", "txbxContent", "pPr", "rPr", "instrText", "delText", "p" });
            return skipped ? Visit::Skip : Visit::Descend;
        },
        [](const pugi::xml_node&) {}, [] { return false; });
}

QString paragraphText(const pugi::xml_node& paragraph)
{
    QString text;
    appendRunText(paragraph, text);
    return text;
}

Result<std::unique_ptr<pugi::xml_document>> openPart(const QString& path, const QString& part, std::unique_ptr<ZipPackage>* keep)
{
    auto package = ZipPackage::open(path);
    if (!package)
        return package.error();
    auto document = loadXmlMember(*package.value(), part);
    if (keep)
        *keep = std::move(package.value());
    return document;
}

} // namespace

namespace {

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

// Reads a body-level table into lines, one per row: the row's non-blank cells joined by " | ". A cell's text
// is its paragraphs and the rows of the tables nested in it, in order, one per line, trimmed. Rows, cells and
// cell content inside content controls count in the control's place. Tables nest without bound, so the walk
// keeps a stack of its own, and the text is written once, into the line of the outermost row, as it is met:
// the separators a cell or row owes are written with its first text, and a cell's trailing white space is
// taken off where it ends (a cell's text is not built from its nested tables' texts, which made a table nested
// with a paragraph at every level cost the square of its depth). The walk stops as soon as the collected
// length reaches the limit, also inside a row.
class TableLines {
public:
    TableLines(QStringList& lines, qsizetype& count, int maxChars) : m_lines(lines), m_count(count), m_maxChars(maxChars) { }

    // False once the limit is reached.
    bool read(const pugi::xml_node& table)
    {
        m_open = { { Kind::Table, false, true, 0, 0 } };
        bool stopped = false;
        walkElements(
            table, [this](const pugi::xml_node& child) { return visit(child); }, [this](const pugi::xml_node& done) { leave(done); },
            [this, &stopped] { return stopped = full(); });
        while (m_open.size() > 1) // the limit ended the walk inside a row: its text so far is its line
            closeInnermost();
        return !stopped && !full();
    }

private:
    enum class Kind { Table, Row, Cell };
    struct Open {
        Kind kind;
        bool lost = false;    // where its kind has no place (a row outside a table, ...): its text is no line's
        bool started = false; // a cell, row or table with text written
        int cells = 0;        // of a row: its cells with text so far
        qsizetype start = 0;  // of a cell: where its text begins in m_row
    };

    bool full() const { return m_count + m_rowCodePoints >= m_maxChars; }

    Visit visit(const pugi::xml_node& element)
    {
        const Open& outer = m_open.back();
        auto open = [&](Kind kind, Kind place) {
            m_open.push_back({ kind, outer.lost || outer.kind != place });
            return Visit::Descend;
        };
        if (nameIs(element, { "tbl" }))
            return open(Kind::Table, Kind::Cell);
        if (nameIs(element, { "tr" }))
            return open(Kind::Row, Kind::Table);
        if (nameIs(element, { "tc" }))
            return open(Kind::Cell, Kind::Row);
        if (nameIs(element, { "p" })) {
            if (outer.kind == Kind::Cell && !outer.lost)
                addParagraph(paragraphText(element));
            return Visit::Skip;
        }
        return nameIs(element, { "sdt", "sdtContent" }) ? Visit::Descend : Visit::Skip;
    }

    void leave(const pugi::xml_node& element)
    {
        if (nameIs(element, { "tbl", "tr", "tc" }))
            closeInnermost();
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
    std::vector<Open> m_open; // the outermost table first
    QString m_row;            // the line of the outermost table's row being read
    qsizetype m_rowCodePoints = 0;
};

} // namespace

Result<QString> readDocxParagraphsAndTables(const QString& path, int maxChars)
{
    auto document = openPart(path, QStringLiteral("word/document.xml"), nullptr);
    if (!document)
        return document.error();
    const pugi::xml_node body = childElement(document.value()->document_element(), "body");
    if (!body)
        return Error(QStringLiteral("ValueError"), QStringLiteral("the document has no body"));
    std::vector<pugi::xml_node> paragraphs;
    std::vector<pugi::xml_node> tables;
    collectBodyBlocks(body, paragraphs, tables);
    QStringList lines;
    qsizetype count = 0;
    for (const pugi::xml_node& paragraph : paragraphs) {
        const QString text = paragraphText(paragraph);
        if (text.trimmed().isEmpty())
            continue;
        lines << text.trimmed();
        count += codePointCount(text);
        if (count >= maxChars)
            break;
    }
    if (count < maxChars) {
        TableLines tableLines(lines, count, maxChars);
        for (const pugi::xml_node& table : tables)
            if (!tableLines.read(table))
                break;
    }
    return leftCodePoints(lines.join(QLatin1Char('\n')), maxChars);
}

namespace {

// Appends all text below `node` in document order; stops once `out` reaches `maxChars` code points.
void appendAllText(const pugi::xml_node& node, QString& out, int maxChars)
{
    walkElements(
        node,
        [&out](const pugi::xml_node& child) {
            // deleted text, field codes, and the second copy of a drawing's text are no text of the document
            const bool skipped = appendRunPiece(child, out) || nameIs(child, { "del", "instrText", "delText", "Fallback" });
            return skipped ? Visit::Skip : Visit::Descend;
        },
        [&out](const pugi::xml_node& element) {
            if (nameIs(element, { "p" }))
                out += QLatin1Char('\n');
        },
        [&out, maxChars] { return out.size() >= qsizetype(maxChars) * 2 && codePointCount(out) >= maxChars; });
}

} // namespace

Result<QString> convertDocxToText(const QString& path, int maxChars)
{
    auto package = ZipPackage::open(path);
    if (!package)
        return package.error();
    ZipPackage& zip = *package.value();
    if (!zip.contains(QStringLiteral("word/document.xml")))
        return Error(QStringLiteral("KeyError"), QStringLiteral("not a word-processing package"));
    QStringList headers;
    QStringList footers;
    for (const QString& name : zip.memberNames()) {
        static const QRegularExpression header(QStringLiteral("^word/header\\d*\\.xml$"));
        static const QRegularExpression footer(QStringLiteral("^word/footer\\d*\\.xml$"));
        if (header.match(name).hasMatch())
            headers << name;
        else if (footer.match(name).hasMatch())
            footers << name;
    }
    headers.sort();
    footers.sort();
    QStringList parts = headers;
    parts << QStringLiteral("word/document.xml") << footers;
    QString text;
    bool anyPart = false;
    for (const QString& part : parts) {
        auto document = loadXmlMember(zip, part);
        if (!document)
            continue;
        anyPart = true;
        appendAllText(document.value()->document_element(), text, maxChars);
        if (codePointCount(text) >= maxChars)
            break;
    }
    if (!anyPart)
        return Error(QStringLiteral("XMLSyntaxError"), QStringLiteral("the document part cannot be read"));
    return leftCodePoints(text.trimmed(), maxChars);
}

namespace {

// Group shapes nest; deeper groups than this are not read (no real slide comes near it).
constexpr int kMaxGroupDepth = 256;

void appendShapeTexts(const pugi::xml_node& tree, QStringList& texts, int depth = 0);

QString textBodyText(const pugi::xml_node& txBody)
{
    QStringList paragraphs;
    for (pugi::xml_node p : txBody.children()) {
        if (!isElement(p, "p"))
            continue;
        QString line;
        for (pugi::xml_node piece : p.children()) {
            if (isElement(piece, "r") || isElement(piece, "fld"))
                line += QString::fromUtf8(childElement(piece, "t").text().get());
            else if (isElement(piece, "br"))
                line += QLatin1Char('\n');
        }
        paragraphs << line;
    }
    return paragraphs.join(QLatin1Char('\n'));
}

void appendShapeTexts(const pugi::xml_node& tree, QStringList& texts, int depth)
{
    if (depth > kMaxGroupDepth)
        return;
    for (pugi::xml_node shape : tree.children()) {
        if (isElement(shape, "sp")) {
            if (const pugi::xml_node body = childElement(shape, "txBody")) {
                const QString text = textBodyText(body).trimmed();
                if (!text.isEmpty())
                    texts << text;
            }
        } else if (isElement(shape, "graphicFrame")) {
            const pugi::xml_node table = firstDescendant(shape, "tbl");
            if (!table)
                continue;
            for (pugi::xml_node row : table.children()) {
                if (!isElement(row, "tr"))
                    continue;
                QStringList cells;
                for (pugi::xml_node cell : row.children()) {
                    if (!isElement(cell, "tc"))
                        continue;
                    const QString text = textBodyText(childElement(cell, "txBody")).trimmed();
                    if (!text.isEmpty())
                        cells << text;
                }
                if (!cells.isEmpty())
                    texts << cells.join(QStringLiteral(" | "));
            }
        } else if (isElement(shape, "grpSp")) {
            appendShapeTexts(shape, texts, depth + 1);
        }
    }
}

} // namespace

Result<PptxSlides> readPptxSlides(const QString& path, int maxSlides, int maxChars, const std::function<void(int)>& onOpened)
{
    auto package = ZipPackage::open(path);
    if (!package)
        return package.error();
    ZipPackage& zip = *package.value();
    const QString presentationPart = QStringLiteral("ppt/presentation.xml");
    auto presentation = loadXmlMember(zip, presentationPart);
    if (!presentation)
        return presentation.error();
    const std::map<QString, QString> targets = readRelationships(zip, presentationPart);
    // Slide order is the presentation's list, not the member names (slide10 sorts before slide2).
    QStringList slideParts;
    if (const pugi::xml_node list = childElement(presentation.value()->document_element(), "sldIdLst")) {
        for (pugi::xml_node id : list.children()) {
            if (!isElement(id, "sldId"))
                continue;
            const auto target = targets.find(prefixedAttributeValue(id, "id"));
            if (target != targets.end())
                slideParts << target->second;
        }
    }
    PptxSlides result;
    result.slideCount = int(slideParts.size());
    if (onOpened)
        onOpened(result.slideCount);
    qsizetype count = 0;
    const int visit = std::min(maxSlides, result.slideCount);
    for (int i = 0; i < visit; ++i) {
        if (count >= maxChars)
            break;
        auto slide = loadXmlMember(zip, slideParts[i]);
        if (!slide)
            continue; // a damaged slide is skipped, the rest still counts
        QStringList texts;
        if (const pugi::xml_node tree = firstDescendant(slide.value()->document_element(), "spTree"))
            appendShapeTexts(tree, texts);
        if (texts.isEmpty())
            continue;
        const QString slideText = QStringLiteral("幻灯片 ") + QString::number(i + 1) + QStringLiteral(":\n") + texts.join(QLatin1Char('\n'));
        result.slideTexts << slideText;
        result.slides.push_back({ i + 1, texts });
        count += codePointCount(slideText);
    }
    return result;
}

} // namespace zev
