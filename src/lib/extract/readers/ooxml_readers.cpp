#include "extract/readers/ooxml_readers.h"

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
// keeps a stack of its own; it stops after the row with which the collected length reaches the limit.
class TableLines {
public:
    TableLines(QStringList& lines, qsizetype& count, int maxChars) : m_lines(lines), m_count(count), m_maxChars(maxChars) { }

    // False once the limit is reached.
    bool read(const pugi::xml_node& table)
    {
        m_open = { { Kind::Table, {} } };
        walkElements(
            table, [this](const pugi::xml_node& child) { return visit(child); }, [this](const pugi::xml_node& done) { leave(done); },
            [this] { return full(); });
        return !full();
    }

private:
    enum class Kind { Table, Row, Cell };
    struct Open {
        Kind kind;
        QStringList parts; // a table's row lines, a row's cell texts, a cell's paragraphs and nested rows
    };

    bool full() const { return m_count >= m_maxChars; }

    Visit visit(const pugi::xml_node& element)
    {
        if (nameIs(element, { "tbl" }))
            m_open.push_back({ Kind::Table, {} });
        else if (nameIs(element, { "tr" }))
            m_open.push_back({ Kind::Row, {} });
        else if (nameIs(element, { "tc" }))
            m_open.push_back({ Kind::Cell, {} });
        else if (nameIs(element, { "p" })) {
            if (m_open.back().kind == Kind::Cell)
                m_open.back().parts << paragraphText(element);
            return Visit::Skip;
        } else if (!nameIs(element, { "sdt", "sdtContent" }))
            return Visit::Skip;
        return Visit::Descend;
    }

    void leave(const pugi::xml_node& element)
    {
        if (!nameIs(element, { "tbl", "tr", "tc" }))
            return;
        Open done = std::move(m_open.back());
        m_open.pop_back();
        Open& outer = m_open.back();
        if (done.kind == Kind::Cell) {
            const QString text = done.parts.join(QLatin1Char('\n')).trimmed();
            if (!text.isEmpty() && outer.kind == Kind::Row)
                outer.parts << text;
        } else if (done.kind == Kind::Row) {
            if (done.parts.isEmpty() || outer.kind != Kind::Table)
                return;
            const QString line = done.parts.join(QStringLiteral(" | "));
            if (m_open.size() > 1) {
                outer.parts << line; // a row of a nested table, part of its cell
                return;
            }
            m_lines << line;
            m_count += codePointCount(line);
        } else if (outer.kind == Kind::Cell) {
            outer.parts << done.parts; // a nested table's rows, in its cell's place
        }
    }

    QStringList& m_lines;
    qsizetype& m_count;
    const int m_maxChars;
    std::vector<Open> m_open; // the outermost table first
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
