#include "extract/readers/ooxml_readers.h"

#include "common/text_cut.h"
#include "extract/readers/spreadsheet.h"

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

Result<QString> readDocxParagraphsAndTables(const QString& path, int maxChars)
{
    auto document = openPart(path, QStringLiteral("word/document.xml"), nullptr);
    if (!document)
        return document.error();
    const pugi::xml_node body = childElement(document.value()->document_element(), "body");
    if (!body)
        return Error(QStringLiteral("ValueError"), QStringLiteral("the document has no body"));
    QStringList lines;
    qsizetype count = 0;
    for (pugi::xml_node child : body.children()) {
        if (!isElement(child, "p"))
            continue;
        const QString text = paragraphText(child);
        if (text.trimmed().isEmpty())
            continue;
        lines << text.trimmed();
        count += codePointCount(text);
        if (count >= maxChars)
            break;
    }
    if (count < maxChars) {
        bool full = false;
        for (pugi::xml_node table : body.children()) {
            if (full)
                break;
            if (!isElement(table, "tbl"))
                continue;
            for (pugi::xml_node row : table.children()) {
                if (!isElement(row, "tr"))
                    continue;
                QStringList cells;
                for (pugi::xml_node cell : row.children()) {
                    if (!isElement(cell, "tc"))
                        continue;
                    QStringList paragraphs;
                    for (pugi::xml_node p : cell.children())
                        if (isElement(p, "p"))
                            paragraphs << paragraphText(p);
                    const QString text = paragraphs.join(QLatin1Char('\n')).trimmed();
                    if (!text.isEmpty())
                        cells << text;
                }
                if (cells.isEmpty())
                    continue;
                const QString line = cells.join(QStringLiteral(" | "));
                lines << line;
                count += codePointCount(line);
                if (count >= maxChars) {
                    full = true;
                    break;
                }
            }
        }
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
        count += codePointCount(slideText);
    }
    return result;
}

// ---- .xlsx ----

namespace {

QString sharedStringText(const pugi::xml_node& item)
{
    QString text;
    for (pugi::xml_node child : item.children()) {
        if (isElement(child, "t"))
            text += QString::fromUtf8(child.text().get());
        else if (isElement(child, "r"))
            text += QString::fromUtf8(childElement(child, "t").text().get());
        // "rPh" holds phonetic hints, not cell text
    }
    return text;
}

bool isDateFormatCode(QString code)
{
    static const QRegularExpression quoted(QStringLiteral("\"[^\"]*\"|\\\\.|\\[[^\\]]*\\]"));
    code.remove(quoted);
    for (QChar c : code) {
        const QChar lower = c.toLower();
        if (lower == QLatin1Char('y') || lower == QLatin1Char('m') || lower == QLatin1Char('d') || lower == QLatin1Char('h')
            || lower == QLatin1Char('s'))
            return true;
    }
    return false;
}

bool isBuiltInDateFormat(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Which cell styles show dates.
std::vector<bool> dateStyles(const ZipPackage& zip, const QString& stylesPart)
{
    std::vector<bool> styles;
    auto document = loadXmlMember(zip, stylesPart);
    if (!document)
        return styles;
    const pugi::xml_node root = document.value()->document_element();
    std::map<int, bool> customDates;
    if (const pugi::xml_node formats = childElement(root, "numFmts"))
        for (pugi::xml_node format : formats.children())
            if (isElement(format, "numFmt"))
                customDates[attributeValue(format, "numFmtId").toInt()] = isDateFormatCode(attributeValue(format, "formatCode"));
    if (const pugi::xml_node xfs = childElement(root, "cellXfs")) {
        for (pugi::xml_node xf : xfs.children()) {
            if (!isElement(xf, "xf"))
                continue;
            const int id = attributeValue(xf, "numFmtId").toInt();
            const auto custom = customDates.find(id);
            styles.push_back(custom != customDates.end() ? custom->second : isBuiltInDateFormat(id));
        }
    }
    return styles;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

SheetCell dateCell(double serial, bool date1904, const QString& raw)
{
    const auto moment = excelSerialToDateTime(serial, date1904);
    if (!moment)
        return { SheetCell::Kind::Number, formatSpreadsheetNumber(serial) };
    const QString date = QStringLiteral("%1-%2-%3").arg(moment->year, 4, 10, QLatin1Char('0')).arg(twoDigits(moment->month), twoDigits(moment->day));
    const QString time = twoDigits(moment->hour) + QLatin1Char(':') + twoDigits(moment->minute) + QLatin1Char(':') + twoDigits(moment->second);
    if (serial < 1)
        return { SheetCell::Kind::Time, time };
    if (moment->hour == 0 && moment->minute == 0 && moment->second == 0)
        return { SheetCell::Kind::Date, date };
    Q_UNUSED(raw);
    return { SheetCell::Kind::DateTime, date + QLatin1Char(' ') + time };
}

// "BC12" -> column 54 (0-based), row 12. Returns false for a malformed reference.
bool parseCellReference(const QString& reference, int* column, int* row)
{
    int c = 0;
    qsizetype i = 0;
    while (i < reference.size() && reference.at(i).isLetter()) {
        c = c * 26 + (reference.at(i).toUpper().unicode() - 'A' + 1);
        if (c > 16384)
            return false;
        ++i;
    }
    if (i == 0)
        return false;
    bool ok = false;
    const int r = reference.mid(i).toInt(&ok);
    if (!ok)
        return false;
    *column = c - 1;
    *row = r;
    return true;
}

Sheet readXlsxSheet(const ZipPackage& zip, const QString& part, const QString& name, const QStringList& sharedStrings,
    const std::vector<bool>& dateStyle, bool date1904)
{
    Sheet sheet;
    sheet.name = name;
    auto document = loadXmlMember(zip, part);
    if (!document) {
        sheet.failed = true;
        sheet.failure = document.error().text();
        return sheet;
    }
    const pugi::xml_node data = childElement(document.value()->document_element(), "sheetData");
    std::optional<int> firstNonBlank;
    int lastRow = 0;
    for (pugi::xml_node rowNode : data.children()) {
        if (!isElement(rowNode, "row"))
            continue;
        SheetRow row;
        const QString r = attributeValue(rowNode, "r");
        row.number = r.isEmpty() ? lastRow + 1 : r.toInt();
        lastRow = row.number;
        if (!sheetRowWanted(row.number, firstNonBlank))
            break;
        int nextColumn = 0;
        for (pugi::xml_node cellNode : rowNode.children()) {
            if (!isElement(cellNode, "c"))
                continue;
            int column = nextColumn;
            int ignoredRow = 0;
            const QString reference = attributeValue(cellNode, "r");
            if (!reference.isEmpty() && !parseCellReference(reference, &column, &ignoredRow))
                continue;
            nextColumn = column + 1;
            const QString type = attributeValue(cellNode, "t");
            const QString value = QString::fromUtf8(childElement(cellNode, "v").text().get());
            SheetCell cell;
            if (type == QLatin1String("s")) {
                bool ok = false;
                const int index = value.toInt(&ok);
                if (ok && index >= 0 && index < sharedStrings.size())
                    cell = { SheetCell::Kind::Text, sharedStrings[index] };
            } else if (type == QLatin1String("inlineStr")) {
                cell = { SheetCell::Kind::Text, sharedStringText(childElement(cellNode, "is")) };
            } else if (type == QLatin1String("str")) {
                cell = { SheetCell::Kind::Text, value };
            } else if (type == QLatin1String("b")) {
                cell = { SheetCell::Kind::Boolean, value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE") };
            } else if (type == QLatin1String("e")) {
                cell = { SheetCell::Kind::Error, value };
            } else if (type == QLatin1String("d")) {
                cell = { SheetCell::Kind::Date, value.left(10) };
            } else if (!value.isEmpty()) {
                bool ok = false;
                const double number = value.toDouble(&ok);
                const int style = attributeValue(cellNode, "s").toInt();
                if (!ok)
                    cell = { SheetCell::Kind::Text, value };
                else if (style >= 0 && size_t(style) < dateStyle.size() && dateStyle[size_t(style)])
                    cell = dateCell(number, date1904, value);
                else
                    cell = { SheetCell::Kind::Number, formatSpreadsheetNumber(number) };
            }
            if (cell.kind == SheetCell::Kind::Empty)
                continue;
            if (int(row.cells.size()) <= column)
                row.cells.resize(size_t(column) + 1);
            row.cells[size_t(column)] = cell;
        }
        sheet.columnCount = std::max(sheet.columnCount, int(row.cells.size()));
        if (!firstNonBlank && !row.blank())
            firstNonBlank = row.number;
        sheet.rows.push_back(std::move(row));
    }
    return sheet;
}

} // namespace

Result<Workbook> readXlsxWorkbook(const QString& path)
{
    auto package = ZipPackage::open(path);
    if (!package)
        return package.error();
    ZipPackage& zip = *package.value();
    const QString workbookPart = QStringLiteral("xl/workbook.xml");
    auto workbookDocument = loadXmlMember(zip, workbookPart);
    if (!workbookDocument)
        return workbookDocument.error();
    const pugi::xml_node root = workbookDocument.value()->document_element();
    const QString date1904Value = attributeValue(childElement(root, "workbookPr"), "date1904");
    const bool date1904 = date1904Value == QLatin1String("1") || date1904Value == QLatin1String("true");
    const std::map<QString, QString> targets = readRelationships(zip, workbookPart);

    QStringList sharedStrings;
    QString sharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
    QString stylesPart = QStringLiteral("xl/styles.xml");
    for (const auto& [id, target] : targets) {
        if (target.endsWith(QLatin1String("sharedStrings.xml")))
            sharedStringsPart = target;
        else if (target.endsWith(QLatin1String("styles.xml")))
            stylesPart = target;
    }
    if (auto strings = loadXmlMember(zip, sharedStringsPart)) {
        for (pugi::xml_node item : strings.value()->document_element().children())
            if (isElement(item, "si"))
                sharedStrings << sharedStringText(item);
    }
    const std::vector<bool> dateStyle = dateStyles(zip, stylesPart);

    Workbook workbook;
    const pugi::xml_node sheets = childElement(root, "sheets");
    for (pugi::xml_node sheetNode : sheets.children()) {
        if (!isElement(sheetNode, "sheet"))
            continue;
        if (int(workbook.sheets.size()) >= kMaxSheets)
            break;
        const QString name = attributeValue(sheetNode, "name");
        const auto target = targets.find(prefixedAttributeValue(sheetNode, "id"));
        if (target == targets.end()) {
            Sheet missing;
            missing.name = name;
            missing.failed = true;
            missing.failure = QStringLiteral("the sheet has no part");
            workbook.sheets.push_back(std::move(missing));
            continue;
        }
        workbook.sheets.push_back(readXlsxSheet(zip, target->second, name, sharedStrings, dateStyle, date1904));
    }
    if (workbook.sheets.empty())
        return Error(QStringLiteral("ValueError"), QStringLiteral("the workbook lists no sheets"));
    return workbook;
}

} // namespace zev
