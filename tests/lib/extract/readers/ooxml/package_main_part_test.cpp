#include "extract/pdf/pdf_document.h"
#include "extract/readers/document_readers.h"
#include "extract/readers/ooxml/ooxml_readers.h"
#include "extract/readers/ooxml/package_relationships.h"
#include "extract/readers/ooxml/xlsx_workbook.h"
#include "extract/readers/spreadsheet.h"

#include "support/office_fixture.h"
#include "support/scoped_environment.h"
#include "support/zip_fixture.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace zev::test {

namespace {

const QByteArray kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
const QByteArray kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
// Where relationship types are defined: the transitional form every Office writes, and the strict form.
const QByteArray kTransitionalTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const QByteArray kStrictTypes = "http://purl.oclc.org/ooxml/officeDocument/relationships";
const QByteArray kStrictWordNamespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
const QByteArray kDrawingNamespace = "http://schemas.openxmlformats.org/drawingml/2006/main";
const QByteArray kPresentationNamespace = "http://schemas.openxmlformats.org/presentationml/2006/main";
const QByteArray kSpreadsheetNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray kContentTypePrefix = "application/vnd.openxmlformats-officedocument.";

struct Relationship {
    QByteArray id;
    QByteArray kind; // the last segment of the type
    QByteArray target;
};

QByteArray relationshipsXml(const QByteArray& types, const std::vector<Relationship>& relationships)
{
    QByteArray xml = kXmlHead + "<Relationships xmlns=\"" + kPackageRelationships + "\">";
    for (const Relationship& r : relationships)
        xml += "<Relationship Id=\"" + r.id + "\" Type=\"" + types + "/" + r.kind + "\" Target=\"" + r.target + "\"/>";
    return xml + "</Relationships>";
}

// [Content_Types].xml with an override per part: its name from the root and its type after the common prefix.
QByteArray contentTypesXml(const std::vector<std::pair<QByteArray, QByteArray>>& overrides)
{
    QByteArray xml = kXmlHead + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (const auto& [part, type] : overrides)
        xml += "<Override PartName=\"" + part + "\" ContentType=\"" + kContentTypePrefix + type + "\"/>";
    return xml + "</Types>";
}

// A word-processing package laid out as Word for the web saves it: the body in word/document2.xml, named by the
// package's relationship with an absolute target, its header and footer under names of their own found through
// word/_rels/document2.xml.rels (one relative, one absolute target).
struct WordLayout {
    QByteArray types = kTransitionalTypes;
    QByteArray wordNamespace = kWordNamespace;
    QByteArray mainTarget = "/word/document2.xml"; // as _rels/.rels names the main part
    QByteArray headerTarget = "webHeader1.xml";    // as the main part's relationships name its header
};

ZipMembers webWordPackage(const WordLayout& layout, const QByteArray& body)
{
    const QByteArray open = "xmlns:w=\"" + layout.wordNamespace + "\" xmlns:r=\"" + layout.types + "\"";
    const QByteArray section = "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId2\"/><w:footerReference w:type=\"default\" r:id=\"rId3\"/>"
                               "<w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";
    return {
        { QStringLiteral("[Content_Types].xml"),
            contentTypesXml({ { "/word/document2.xml", "wordprocessingml.document.main+xml" }, { "/word/styles.xml", "wordprocessingml.styles+xml" },
                { "/word/webHeader1.xml", "wordprocessingml.header+xml" }, { "/word/webFooter1.xml", "wordprocessingml.footer+xml" } }) },
        { QStringLiteral("_rels/.rels"), relationshipsXml(layout.types, { { "rId1", "officeDocument", layout.mainTarget } }) },
        { QStringLiteral("word/document2.xml"), kXmlHead + "<w:document " + open + "><w:body>" + body + section + "</w:body></w:document>" },
        { QStringLiteral("word/_rels/document2.xml.rels"),
            relationshipsXml(layout.types,
                { { "rId1", "styles", "styles.xml" }, { "rId2", "header", layout.headerTarget }, { "rId3", "footer", "/word/webFooter1.xml" } }) },
        { QStringLiteral("word/styles.xml"), kXmlHead + "<w:styles " + open + "/>" },
        { QStringLiteral("word/webHeader1.xml"), kXmlHead + "<w:hdr " + open + ">" + paragraph("Northwind letterhead") + "</w:hdr>" },
        { QStringLiteral("word/webFooter1.xml"), kXmlHead + "<w:ftr " + open + ">" + paragraph("Page footer") + "</w:ftr>" },
    };
}

const QByteArray kWebBody = paragraph("Minutes of the board meeting") + paragraph("The budget was approved.")
    + wordTable(wordRow(wordCell(paragraph("Item")) + wordCell(paragraph("Owner"))) + wordRow(wordCell(paragraph("Roof repair")) + wordCell(paragraph("Li Wei"))));

// A presentation whose main part is ppt/presentation2.xml; its list puts the slide stored second first.
ZipMembers renamedPresentationPackage()
{
    const QByteArray open = "xmlns:a=\"" + kDrawingNamespace + "\" xmlns:r=\"" + kTransitionalTypes + "\" xmlns:p=\"" + kPresentationNamespace + "\"";
    const auto slide = [&](const QByteArray& text) -> QByteArray {
        return kXmlHead + "<p:sld " + open + "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>"
            "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Text 2\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"500000\" y=\"500000\"/>"
            "<a:ext cx=\"8000000\" cy=\"1000000\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr>"
            "<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    };
    return {
        { QStringLiteral("[Content_Types].xml"),
            contentTypesXml({ { "/ppt/presentation2.xml", "presentationml.presentation.main+xml" }, { "/ppt/slides/slide1.xml", "presentationml.slide+xml" },
                { "/ppt/slides/slide2.xml", "presentationml.slide+xml" } }) },
        { QStringLiteral("_rels/.rels"), relationshipsXml(kTransitionalTypes, { { "rId1", "officeDocument", "ppt/presentation2.xml" } }) },
        { QStringLiteral("ppt/presentation2.xml"),
            kXmlHead + "<p:presentation " + open + "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId3\"/><p:sldId id=\"257\" r:id=\"rId2\"/></p:sldIdLst>"
                "<p:sldSz cx=\"9144000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>" },
        { QStringLiteral("ppt/_rels/presentation2.xml.rels"),
            relationshipsXml(kTransitionalTypes, { { "rId2", "slide", "slides/slide1.xml" }, { "rId3", "slide", "/ppt/slides/slide2.xml" } }) },
        { QStringLiteral("ppt/slides/slide1.xml"), slide("Quarterly figures") },
        { QStringLiteral("ppt/slides/slide2.xml"), slide("Welcome to the review") },
    };
}

// A workbook whose main part is xl/workbook2.xml, with its shared strings and styles under names that only its
// relationships give (xl/sharedStrings2.xml, xl/styles2.xml). The date cell shows as a date only through the
// styles. `secondSheetTarget` is how the relationships name the second sheet.
ZipMembers renamedWorkbookPackage(const QByteArray& secondSheetTarget = "/xl/worksheets/sheet2.xml")
{
    const QByteArray open = "xmlns=\"" + kSpreadsheetNamespace + "\" xmlns:r=\"" + kTransitionalTypes + "\"";
    return {
        { QStringLiteral("[Content_Types].xml"),
            contentTypesXml({ { "/xl/workbook2.xml", "spreadsheetml.sheet.main+xml" }, { "/xl/worksheets/sheet1.xml", "spreadsheetml.worksheet+xml" },
                { "/xl/worksheets/sheet2.xml", "spreadsheetml.worksheet+xml" }, { "/xl/sharedStrings2.xml", "spreadsheetml.sharedStrings+xml" },
                { "/xl/styles2.xml", "spreadsheetml.styles+xml" } }) },
        { QStringLiteral("_rels/.rels"), relationshipsXml(kTransitionalTypes, { { "rId1", "officeDocument", "xl/workbook2.xml" } }) },
        { QStringLiteral("xl/workbook2.xml"),
            kXmlHead + "<workbook " + open + "><sheets><sheet name=\"Ledger\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Notes\" sheetId=\"2\" r:id=\"rId2\"/>"
                "</sheets></workbook>" },
        { QStringLiteral("xl/_rels/workbook2.xml.rels"),
            relationshipsXml(kTransitionalTypes,
                { { "rId1", "worksheet", "worksheets/sheet1.xml" }, { "rId2", "worksheet", secondSheetTarget },
                    { "rId3", "sharedStrings", "sharedStrings2.xml" }, { "rId4", "styles", "styles2.xml" } }) },
        { QStringLiteral("xl/worksheets/sheet1.xml"),
            kXmlHead + "<worksheet " + open + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\" s=\"1\"><v>45000</v></c></row></sheetData></worksheet>" },
        { QStringLiteral("xl/worksheets/sheet2.xml"),
            kXmlHead + "<worksheet " + open + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row></sheetData></worksheet>" },
        { QStringLiteral("xl/sharedStrings2.xml"),
            kXmlHead + "<sst " + open + " count=\"4\" uniqueCount=\"4\"><si><t>Item</t></si><si><t>Due</t></si><si><t>Rent</t></si><si><t>Checked by Li Wei</t></si></sst>" },
        { QStringLiteral("xl/styles2.xml"),
            kXmlHead + "<styleSheet " + open + "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/></numFmts>"
                "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
                "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>" },
    };
}

ZipMembers with(ZipMembers members, const QString& name, const QByteArray& content)
{
    for (auto& [member, bytes] : members)
        if (member == name) {
            bytes = content;
            return members;
        }
    members.push_back({ name, content });
    return members;
}

QString workbookPipes(const QString& path)
{
    auto workbook = readXlsxWorkbook(path);
    if (!workbook)
        return QStringLiteral("error: ") + workbook.error().text();
    QStringList texts;
    for (const Sheet& sheet : workbook.value().sheets)
        texts << (sheet.failed ? QStringLiteral("failed %1: %2").arg(sheet.name, sheet.failure) : pipeLayoutText(sheet, DateStyle::AsDisplayed));
    return texts.join(QStringLiteral("||"));
}

QStringList words(QString text)
{
    text.replace(QStringLiteral(" | "), QStringLiteral(" "));
    return text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
}

} // namespace

// Fault pinned: a member name was taken from a relationship target by dropping every leading "../" of its
// resolved path, so a target that leads out of the package ("../../x") named some other member of it. Targets
// resolve against their part's folder, absolute ones from the root, and one that leads out names nothing.
TEST(PackageRelationships, TargetsResolveInsideThePackageOrNotAtAll)
{
    const struct {
        const char* source;
        const char* target;
        const char* member;
    } cases[] = {
        { "word/document2.xml", "header1.xml", "word/header1.xml" },
        { "word/document2.xml", "/word/webFooter1.xml", "word/webFooter1.xml" },
        { "word/document2.xml", "../customXml/item1.xml", "customXml/item1.xml" },
        { "word/document2.xml", "./media/../styles.xml", "word/styles.xml" },
        { "word/document2.xml", "theme//theme1.xml", "word/theme/theme1.xml" },
        { "", "word/document2.xml", "word/document2.xml" },
        { "", "/xl/workbook2.xml", "xl/workbook2.xml" },
        { "word/document2.xml", "../../x", "" },
        { "word/document2.xml", "../../word/header1.xml", "" },
        { "word/document2.xml", "/../word/header1.xml", "" },
        { "", "../word/document.xml", "" },
        { "xl/workbook2.xml", "worksheets/../../../sheet1.xml", "" },
        { "word/document2.xml", "", "" },
        { "word/document2.xml", "..", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(resolveRelationshipTarget(QString::fromLatin1(c.source), QString::fromLatin1(c.target)), QString::fromLatin1(c.member));
    }
}

// Fault pinned: the readers looked for their main part at one fixed name (word/document.xml,
// ppt/presentation.xml, xl/workbook.xml), so a document Word for the web saved (body in word/document2.xml)
// read as nothing and was classified by its name. The main part is the one the package's officeDocument
// relationship names (transitional or strict type), and its own parts (headers, footers, slides, sheets, shared
// strings, styles) are those its relationships file names; a target that leads out of the package is ignored.
TEST(PackageMainPart, IsTheOneThePackagesRelationshipsName)
{
    ScopedTestEnvironment env;
    const QString bodyLines = QStringLiteral("Minutes of the board meeting\nThe budget was approved.\nItem | Owner\nRoof repair | Li Wei");
    const QString allParts = QStringLiteral("Northwind letterhead\nMinutes of the board meeting\nThe budget was approved.\nItem\nOwner\nRoof repair\nLi Wei\nPage footer");
    WordLayout strict;
    strict.types = kStrictTypes;
    strict.wordNamespace = kStrictWordNamespace;
    strict.mainTarget = "word/document2.xml";
    WordLayout escapingHeader;
    escapingHeader.headerTarget = "../../word/webHeader1.xml";
    WordLayout escapingMain;
    escapingMain.mainTarget = "../../elsewhere/document.xml";
    const QByteArray fixedPlaceDocument = kXmlHead + "<w:document xmlns:w=\"" + kWordNamespace + "\"><w:body>" + paragraph("Body at the usual place") + "</w:body></w:document>";
    const QByteArray escapedDocument = kXmlHead + "<w:document xmlns:w=\"" + kWordNamespace + "\"><w:body>" + paragraph("Not of this package") + "</w:body></w:document>";

    struct Row {
        const char* name;
        ZipMembers members;
        QString body;      // what the .docx reader gives
        QString converted; // what the .docx text converter gives
    };
    const Row rows[] = {
        { "as Word for the web saves it", webWordPackage({}, kWebBody), bodyLines, allParts },
        { "with the strict types and namespace", webWordPackage(strict, kWebBody), bodyLines, allParts },
        { "a header target that leads out of the package is no header", webWordPackage(escapingHeader, kWebBody), bodyLines,
            QStringLiteral("Minutes of the board meeting\nThe budget was approved.\nItem\nOwner\nRoof repair\nLi Wei\nPage footer") },
        { "a main part target that leads out of the package leaves the usual place",
            with(with(webWordPackage(escapingMain, kWebBody), QStringLiteral("word/document.xml"), fixedPlaceDocument), QStringLiteral("elsewhere/document.xml"), escapedDocument),
            QStringLiteral("Body at the usual place"), QStringLiteral("Body at the usual place") },
        { "a main part the package names but lacks leaves the usual place",
            with(with(webWordPackage({}, kWebBody), QStringLiteral("_rels/.rels"), relationshipsXml(kTransitionalTypes, { { "rId1", "officeDocument", "word/missing.xml" } })),
                QStringLiteral("word/document.xml"), fixedPlaceDocument),
            QStringLiteral("Body at the usual place"), QStringLiteral("Body at the usual place") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = writeZip(env.path(QStringLiteral("web.docx")), row.members);
        const ReaderResult read = extract_docx_content(path);
        EXPECT_EQ(read.text, row.body);
        EXPECT_EQ(read.method, reader_labels::kDocxReader);
        const Result<QString> converted = convertDocxToText(path, 5000);
        ASSERT_TRUE(converted.ok()) << converted.error().describe().toStdString();
        EXPECT_EQ(converted.value(), row.converted);
    }

    const QString deck = writeZip(env.path(QStringLiteral("renamed.pptx")), renamedPresentationPackage());
    const ReaderResult slides = extract_pptx_content(deck, 5000);
    EXPECT_EQ(slides.method, reader_labels::kPptxReader);
    EXPECT_EQ(slides.text, QStringLiteral("幻灯片 1:\nWelcome to the review\n\n幻灯片 2:\nQuarterly figures"));

    const QString ledgerSheet = QStringLiteral("工作表: Ledger\nItem | Due\nRent | 2023-03-15\n");
    EXPECT_EQ(workbookPipes(writeZip(env.path(QStringLiteral("renamed.xlsx")), renamedWorkbookPackage())),
        ledgerSheet + QStringLiteral("||工作表: Notes\nChecked by Li Wei\n"));
    EXPECT_EQ(workbookPipes(writeZip(env.path(QStringLiteral("escaping.xlsx")), renamedWorkbookPackage("../../xl/worksheets/sheet2.xml"))),
        ledgerSheet + QStringLiteral("||failed Notes: the sheet has no part"));
}

// A package whose relationships name a main part of another kind (a presentation under a word-processing name)
// is refused by the readers of the other kinds instead of being read as theirs; so is a package with no main part.
TEST(PackageMainPart, OfAnotherKindIsNotRead)
{
    ScopedTestEnvironment env;
    const QString deckAsDocument = writeZip(env.path(QStringLiteral("deck.doc")), renamedPresentationPackage());
    const Result<QString> converted = convertDocxToText(deckAsDocument, 5000);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().kind(), QStringLiteral("KeyError"));
    EXPECT_TRUE(converted.error().text().startsWith(QStringLiteral("not a word-processing package"))) << converted.error().text().toStdString();
    EXPECT_TRUE(workbookPipes(deckAsDocument).startsWith(QStringLiteral("error: the main part ppt/presentation2.xml is a presentation, not a workbook")))
        << workbookPipes(deckAsDocument).toStdString();

    const QString empty = writeZip(env.path(QStringLiteral("empty.docx")), { { QStringLiteral("_rels/.rels"), relationshipsXml(kTransitionalTypes, {}) } });
    const Result<QString> body = readDocxParagraphsAndTables(empty, 5000);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind(), QStringLiteral("KeyError"));
}

// The renamed packages above are ones LibreOffice opens, and it reads them as the readers do: its text export of
// the document, its CSV export of the workbook's first sheet and the text of its PDF of the presentation hold the
// same words in the same order. Takes seconds.
TEST(PackageMainPart, RenamedPackagesReadAsLibreOfficeReadsThem)
{
    ScopedTestEnvironment env;
    const QString document = writeZip(env.path(QStringLiteral("web.docx")), webWordPackage({}, paragraph("Minutes of the board meeting") + paragraph("The budget was approved.")));
    const QString workbook = writeZip(env.path(QStringLiteral("ledger.xlsx")), renamedWorkbookPackage());
    const QString deck = writeZip(env.path(QStringLiteral("deck.pptx")), renamedPresentationPackage());

    const QString text = convertWithLibreOffice(document, QStringLiteral("txt:Text (encoded):UTF8"), env.path(QStringLiteral("txt")));
    const QString csv = convertWithLibreOffice(workbook, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), env.path(QStringLiteral("csv")));
    const QString pdf = convertWithLibreOffice(deck, QStringLiteral("pdf"), env.path(QStringLiteral("pdf")));
    ASSERT_FALSE(text.isEmpty() || csv.isEmpty() || pdf.isEmpty()) << "LibreOffice (installed by scripts/setup.sh) did not convert the packages";
    const auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).remove(QChar(0xFEFF)) : QString();
    };

    const QStringList documentWords = words(extract_docx_content(document).text);
    EXPECT_EQ(documentWords.size(), 9);
    EXPECT_EQ(documentWords, words(contents(text)));

    auto sheets = readXlsxWorkbook(workbook);
    ASSERT_TRUE(sheets.ok()) << sheets.error().describe().toStdString();
    const QStringList cellWords = words(pipeLayoutText(sheets.value().sheets.at(0), DateStyle::AsDisplayed)).mid(2); // after "工作表: Ledger"
    EXPECT_EQ(cellWords.size(), 4);
    EXPECT_EQ(cellWords, words(contents(csv)));

    auto rendered = PdfDocument::open(pdf);
    ASSERT_TRUE(rendered.ok()) << rendered.error().describe().toStdString();
    QString pages;
    for (int i = 0; i < rendered.value()->pageCount(); ++i)
        pages += rendered.value()->pageText(i, 5000).valueOr(QString()) + QLatin1Char('\n');
    QString slides = extract_pptx_content(deck, 5000).text;
    slides.remove(QRegularExpression(QStringLiteral("幻灯片 \\d+:")));
    EXPECT_EQ(words(slides).size(), 6);
    EXPECT_EQ(words(slides), words(pages));
}

} // namespace zev::test
