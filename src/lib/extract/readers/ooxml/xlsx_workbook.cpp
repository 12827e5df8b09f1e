/*
 * Reads an .xlsx file into a Workbook of sheets, rows and typed cells. readXlsxWorkbook finds the
 * workbook part, then loads shared strings and number formats before the sheets, because cells
 * refer to both by index. readXlsxSheet streams each sheet through libxml2, gathers a RawCell at a
 * time, and has cellOf turn it into a SheetCell once the element is complete. A sheet that cannot
 * be read stays in the result marked as failed; an unopenable package, an unusable main part or an
 * empty sheet list fails the whole call.
 */
#include "extract/readers/ooxml/xlsx_workbook.h"

#include "extract/readers/ooxml/package_relationships.h"
#include "extract/readers/ooxml/zip_package.h"

#include <QStringList>

#include <cstring>
#include <libxml/xmlreader.h>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The .xlsx reader: workbook, shared strings and styles through the package's XML parser, the sheets through
// a pull parser that stops after the rows the readers keep.

namespace zev {

namespace {

// An item holds its text directly in "t" or split over formatted runs "r"; the pieces are joined
// without a separator, so runs "To" and "tal" give "Total".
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

// How each cell style shows a number.
std::vector<NumberFormat> styleFormats(const ZipPackage& zip, const QString& stylesPart)
{
    // A cell's style number is a position in this list, so each "xf" must add exactly one entry,
    // in file order. Without a readable styles part the list is empty and cellOf formats numbers
    // plainly.
    std::vector<NumberFormat> styles;
    auto document = loadXmlMember(zip, stylesPart);
    if (!document)
        return styles;
    const pugi::xml_node root = document.value()->document_element();
    // Gathered before the styles are walked, since an "xf" names its format only by id.
    std::map<int, NumberFormat> customFormats;
    if (const pugi::xml_node formats = childElement(root, "numFmts"))
        for (pugi::xml_node format : formats.children())
            if (isElement(format, "numFmt"))
                customFormats[attributeValue(format, "numFmtId").toInt()] = numberFormatOfCode(attributeValue(format, "formatCode"));
    if (const pugi::xml_node xfs = childElement(root, "cellXfs")) {
        for (pugi::xml_node xf : xfs.children()) {
            if (!isElement(xf, "xf"))
                continue;
            const int id = attributeValue(xf, "numFmtId").toInt();
            const auto custom = customFormats.find(id);
            // The workbook's own definition of an id takes precedence over the built-in format
            // with that id.
            styles.push_back(custom != customFormats.end() ? custom->second : builtInNumberFormat(id));
        }
    }
    return styles;
}

// "BC12" -> column 54 (0-based), row 12. Returns false for a malformed reference.
bool parseCellReference(const QString& reference, int* column, int* row)
{
    // Letters count in base 26 with A as 1, not 0: "BC" is 2 * 26 + 3 = 55, stored as 54. The
    // outputs are written only on success.
    int c = 0;
    qsizetype i = 0;
    while (i < reference.size() && reference.at(i).isLetter()) {
        c = c * 26 + (reference.at(i).toUpper().unicode() - 'A' + 1);
        // 16384 is the last column of the format (XFD). Testing inside the loop also stops a long
        // run of letters before the int can overflow.
        if (c > 16384)
            return false;
        ++i;
    }
    if (i == 0)
        return false;
    bool ok = false;
    // A reference without digits, such as "BC", fails here because an empty string does not
    // convert.
    const int r = reference.mid(i).toInt(&ok);
    if (!ok)
        return false;
    *column = c - 1;
    *row = r;
    return true;
}

// One cell as the sheet member holds it, before it is turned into a SheetCell.
struct RawCell {
    // May be empty; the cell then takes the column after the previous one.
    QString reference;
    QString type;
    // Index into the style formats; a cell without the attribute gets 0, the first style.
    int style = 0;
    QString value;      // the text of <v>
    QString inlineText; // the <t> texts of <is>, phonetic hints left out
};

// The type attribute decides how the value is read. A missing type, or one not listed here, is
// tried as a number.
SheetCell cellOf(const RawCell& raw, const QStringList& sharedStrings, const std::vector<NumberFormat>& styleFormat, bool date1904)
{
    const QString& type = raw.type;
    const QString& value = raw.value;
    if (type == QLatin1String("s")) {
        // The value is an index into the shared strings; one that does not parse or lies out of
        // range gives a default cell instead of failing the sheet.
        bool ok = false;
        const int index = value.toInt(&ok);
        if (ok && index >= 0 && index < sharedStrings.size())
            return { SheetCell::Kind::Text, sharedStrings[index] };
        return {};
    }
    if (type == QLatin1String("inlineStr"))
        return { SheetCell::Kind::Text, raw.inlineText };
    if (type == QLatin1String("str"))
        return { SheetCell::Kind::Text, value };
    if (type == QLatin1String("b"))
        return { SheetCell::Kind::Boolean, value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE") };
    if (type == QLatin1String("e"))
        return { SheetCell::Kind::Error, value };
    // Keeps the date of an ISO 8601 value and drops the time: "2024-03-05T10:30:00" becomes
    // "2024-03-05".
    if (type == QLatin1String("d"))
        return { SheetCell::Kind::Date, value.left(10) };
    // A cell that carries a style but no value ends here.
    if (value.isEmpty())
        return {};
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A value that is not a number is kept as text, so its content is not lost.
    if (!ok)
        return { SheetCell::Kind::Text, value };
    // The style decides how the number is shown, for instance as a date; a style outside the list
    // falls through to plain formatting.
    if (raw.style >= 0 && size_t(raw.style) < styleFormat.size())
        return numberCell(number, styleFormat[size_t(raw.style)], date1904);
    return { SheetCell::Kind::Number, formatSpreadsheetNumber(number) };
}

// libxml2 pulls the member's bytes through here, so inflating stops where reading stops.
int readFromStream(void* context, char* buffer, int size)
{
    // libxml2 expects the byte count, 0 at the end of input and -1 on an error.
    const qint64 got = static_cast<ZipPackage::Stream*>(context)->read(buffer, size);
    return got < 0 ? -1 : int(got);
}

QString attribute(xmlTextReaderPtr reader, const char* name)
{
    // libxml2 returns an allocated copy that the caller must free, so the text is converted before
    // xmlFree. An absent attribute and an empty one look alike to callers testing isEmpty().
    xmlChar* value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

bool named(const xmlChar* local, const char* name)
{
    return local && std::strcmp(reinterpret_cast<const char*>(local), name) == 0;
}

// Reads a sheet member with a pull parser and stops once the rows the readers keep are read: the rest of the
// member is neither parsed nor inflated. A member damaged part-way keeps the rows before the damage.
Sheet readXlsxSheet(const ZipPackage& zip, const QString& part, const QString& name, const QStringList& sharedStrings,
    const std::vector<NumberFormat>& styleFormat, bool date1904)
{
    Sheet sheet;
    sheet.name = name;
    // libxml2's global set-up is not safe to race: done once before any worker parses.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    auto stream = zip.openStream(part, kMaxXmlMemberBytes);
    if (!stream) {
        sheet.failed = true;
        sheet.failure = stream.error().text();
        return sheet;
    }
    // The reader borrows the stream and gets no close callback, so `stream` must outlive it. The
    // options bar network access and silence messages, which leaves the read status as the sign of
    // damage.
    xmlTextReaderPtr reader = xmlReaderForIO(readFromStream, nullptr, stream.value().get(), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
    if (!reader) {
        sheet.failed = true;
        sheet.failure = QStringLiteral("cannot parse %1").arg(part);
        return sheet;
    }
    // Number of the first row with content; sheetRowWanted gets it to decide where reading ends.
    std::optional<int> firstNonBlank;
    // Lets a row without a number follow on from the one before it.
    int lastRow = 0;
    std::optional<SheetRow> row;
    int nextColumn = 0;
    // Set only while a cell is open, and only inside an open row; finishRow closes an open cell
    // first, so finishCell can rely on `row`.
    std::optional<RawCell> cell;
    enum class Text { None, Value, Inline } collecting = Text::None;
    bool inInline = false;
    // Above 0 inside phonetic hints, where "t" elements must not add to the cell's text.
    int phoneticDepth = 0;
    bool sawRoot = false;
    int status = 0;

    // Places the open cell in the open row. After "B2" a cell without a reference lands in column
    // 2 (C). The row number in the reference is ignored: the row element decides.
    const auto finishCell = [&] {
        int column = nextColumn;
        int ignoredRow = 0;
        if (!cell->reference.isEmpty() && !parseCellReference(cell->reference, &column, &ignoredRow)) {
            cell.reset();
            return;
        }
        // Moved on before the test for emptiness, so a blank cell still takes up its column and
        // later cells without references do not shift left.
        nextColumn = column + 1;
        const SheetCell parsed = cellOf(*cell, sharedStrings, styleFormat, date1904);
        cell.reset();
        if (parsed.kind == SheetCell::Kind::Empty)
            return;
        // Fills skipped columns with default cells: "D1" right after "A1" grows the row from 1
        // cell to 4. A second non-empty cell for the same column replaces the first.
        if (int(row->cells.size()) <= column)
            row->cells.resize(size_t(column) + 1);
        row->cells[size_t(column)] = parsed;
    };
    const auto finishRow = [&] {
        if (cell)
            finishCell();
        sheet.columnCount = std::max(sheet.columnCount, int(row->cells.size()));
        // Must look at the row before it is moved into the sheet below.
        if (!firstNonBlank && !row->blank())
            firstNonBlank = row->number;
        sheet.rows.push_back(std::move(*row));
        // Moving the value out leaves the optional engaged; without the reset, the code after the
        // loop would add a second, moved-from row.
        row.reset();
    };

    // 1 means a node was read, 0 the end of the member, a negative value a parse or read error.
    while ((status = xmlTextReaderRead(reader)) == 1) {
        sawRoot = true;
        const int type = xmlTextReaderNodeType(reader);
        const xmlChar* local = xmlTextReaderConstLocalName(reader);
        if (type == XML_READER_TYPE_ELEMENT) {
            // libxml2 reports no end element for a self-closed one such as <c r="A1"/>, so rows
            // and cells of that form must be finished at their start.
            const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
            if (named(local, "row")) {
                if (row)
                    finishRow();
                const QString r = attribute(reader, "r");
                // A row without "r" counts on from the previous one: after row 7 comes 8.
                const int number = r.isEmpty() ? lastRow + 1 : r.toInt();
                lastRow = number;
                // The previous row was finished above and no new one is open yet, so leaving here
                // adds nothing unwanted after the loop.
                if (!sheetRowWanted(number, firstNonBlank))
                    break; // every row the readers keep is read
                row = SheetRow { number, {} };
                nextColumn = 0;
                if (empty)
                    finishRow();
            } else if (row && named(local, "c")) {
                if (cell)
                    finishCell();
                // Value and inline text start empty and are filled by the text nodes that follow.
                cell = RawCell { attribute(reader, "r"), attribute(reader, "t"), attribute(reader, "s").toInt(), {}, {} };
                if (empty)
                    finishCell();
            } else if (cell && named(local, "v") && !empty) {
                collecting = Text::Value;
            } else if (cell && named(local, "is") && !empty) {
                inInline = true;
            } else if (inInline && named(local, "rPh") && !empty) {
                ++phoneticDepth;
            } else if (inInline && phoneticDepth == 0 && named(local, "t") && !empty) {
                collecting = Text::Inline;
            }
        } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA || type == XML_READER_TYPE_WHITESPACE
            || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
            // One value can arrive as several nodes, such as text followed by CDATA, so pieces are
            // appended. Whitespace nodes count too, or a string made of spaces would be lost.
            if (collecting != Text::None && cell) {
                const QString text = QString::fromUtf8(reinterpret_cast<const char*>(xmlTextReaderConstValue(reader)));
                (collecting == Text::Value ? cell->value : cell->inlineText) += text;
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            // Also met at the end of a phonetic "t", where nothing was being collected and the
            // reset changes nothing.
            if (named(local, "v") || named(local, "t"))
                collecting = Text::None;
            else if (named(local, "rPh"))
                phoneticDepth = std::max(0, phoneticDepth - 1);
            else if (named(local, "is"))
                inInline = false;
            else if (named(local, "c") && cell)
                finishCell();
            else if (named(local, "row") && row)
                finishRow();
            else if (named(local, "sheetData"))
                break;
        }
    }
    // A row is still open here when the member broke off inside it; the cells read so far are
    // kept, including the unfinished one.
    if (row)
        finishRow();
    // Every way out of the loop leads here, so the reader is freed once, while the stream it
    // borrows still exists.
    xmlFreeTextReader(reader);
    // Damage after the first node leaves the sheet valid with the rows it has; only a member that
    // yields no node at all counts as failed.
    if (status < 0 && !sawRoot) {
        sheet.failed = true;
        sheet.failure = QStringLiteral("%1: not well-formed XML").arg(part);
    }
    return sheet;
}

// The workbook's part of `kind` ("sharedStrings", "styles"): the one its relationships give that type; else, as
// for packages whose types are not the usual ones, a target named like the usual part ("…/sharedStrings.xml"),
// else the usual place.
QString workbookMemberPart(const std::vector<PackageRelationship>& relationships, const char* kind, const QString& usualName)
{
    const QStringList typed = relationshipTargetsOfKind(relationships, kind);
    if (!typed.isEmpty())
        return typed.first();
    // Bare file name, "sharedStrings.xml" from "xl/sharedStrings.xml", so that the part is found
    // in another folder too.
    const QString usualFile = usualName.mid(usualName.lastIndexOf(QLatin1Char('/')) + 1);
    for (const PackageRelationship& relationship : relationships)
        if (relationship.target.endsWith(usualFile))
            return relationship.target;
    return usualName;
}

} // namespace

Result<Workbook> readXlsxWorkbook(const QString& path)
{
    auto package = ZipPackage::open(path);
    if (!package)
        return package.error();
    ZipPackage& zip = *package.value();
    auto workbookPart = loadMainPart(zip, QStringLiteral("xl/workbook.xml"), "workbook");
    if (!workbookPart)
        return workbookPart.error();
    const pugi::xml_node root = workbookPart.value().document->document_element();
    const QString date1904Value = attributeValue(childElement(root, "workbookPr"), "date1904");
    // An XML boolean may be written either way. The flag tells numberCell that day numbers count
    // from 1904 instead of 1900.
    const bool date1904 = date1904Value == QLatin1String("1") || date1904Value == QLatin1String("true");
    const std::vector<PackageRelationship> relationships
        = readPartRelationships(zip, workbookPart.value().name).value_or(std::vector<PackageRelationship> {});
    // Sheets name their parts by relationship id, hence the lookup by id.
    std::map<QString, QString> targets;
    for (const PackageRelationship& relationship : relationships)
        targets[relationship.id] = relationship.target;

    QStringList sharedStrings;
    const QString sharedStringsPart = workbookMemberPart(relationships, "sharedStrings", QStringLiteral("xl/sharedStrings.xml"));
    const QString stylesPart = workbookMemberPart(relationships, "styles", QStringLiteral("xl/styles.xml"));
    // A workbook without readable shared strings is still read; cells that point into the list
    // then come out as default cells. Each "si" adds an entry even when its text is empty, or
    // later indexes would shift.
    if (auto strings = loadXmlMember(zip, sharedStringsPart)) {
        for (pugi::xml_node item : strings.value()->document_element().children())
            if (isElement(item, "si"))
                sharedStrings << sharedStringText(item);
    }
    const std::vector<NumberFormat> styleFormat = styleFormats(zip, stylesPart);

    Workbook workbook;
    const pugi::xml_node sheets = childElement(root, "sheets");
    for (pugi::xml_node sheetNode : sheets.children()) {
        if (!isElement(sheetNode, "sheet"))
            continue;
        // Failed sheets count towards the limit as well; sheets beyond it are left out without an
        // error.
        if (int(workbook.sheets.size()) >= kMaxSheets)
            break;
        const QString name = attributeValue(sheetNode, "name");
        const auto target = targets.find(prefixedAttributeValue(sheetNode, "id"));
        if (target == targets.end()) {
            // An entry is kept for the sheet, so the caller still sees its name, its position and
            // the reason.
            Sheet missing;
            missing.name = name;
            missing.failed = true;
            missing.failure = QStringLiteral("the sheet has no part");
            workbook.sheets.push_back(std::move(missing));
            continue;
        }
        workbook.sheets.push_back(readXlsxSheet(zip, target->second, name, sharedStrings, styleFormat, date1904));
    }
    // Failed sheets are entries too, so this is reached only when the workbook names no sheet at
    // all.
    if (workbook.sheets.empty())
        return Error(QStringLiteral("ValueError"), QStringLiteral("the workbook lists no sheets"));
    return workbook;
}

} // namespace zev
