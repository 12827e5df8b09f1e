/*
 * Turns a .docx into one plain text and a .pptx into texts by slide. Both readers open the ZIP
 * package, load its main part and follow that part's relationships to the others. For a document,
 * one tree walk for each part appends to a shared string, headers first, then the body, then
 * footers, until the limit is met. For a presentation, each slide's shape tree is read shape by
 * shape into a list. A secondary part that cannot be loaded is passed over.
 */
#include "extract/readers/ooxml/ooxml_readers.h"

#include "common/text_cut.h"
#include "extract/readers/ooxml/package_relationships.h"
#include "extract/readers/ooxml/word_xml_walk.h"

#include <QRegularExpression>
#include <QStringList>

#include <map>
#include <vector>

namespace zev {

namespace {

using word_xml::appendRunPiece;
using word_xml::nameIs;
using word_xml::Visit;
using word_xml::walkElements;

// Appends all text below `node` in document order; stops once `out` reaches `maxChars` code points.
void appendAllText(const pugi::xml_node& node, QString& out, int maxChars)
{
    // The stop test compares UTF-16 units with twice the limit before it counts code points, which
    // keeps the repeated test cheap. Text of one unit per character can therefore overshoot: with
    // a limit of 100 it may reach 200 before the walk ends, and the caller cuts the rest.
    walkElements(
        node,
        [&out](const pugi::xml_node& child) {
            // deleted text, field codes, and the second copy of a drawing's text are no text of the document
            const bool skipped = appendRunPiece(child, out) || nameIs(child, { "del", "instrText", "delText", "Fallback" });
            return skipped ? Visit::Skip : Visit::Descend;
        },
        [&out](const pugi::xml_node& element) {
            // The break is written when a paragraph is left, so a paragraph nested in another ends
            // its line inside the outer one: "A", a nested "B", then "C" gives "AB", a break, "C",
            // a break.
            if (nameIs(element, { "p" }))
                out += QLatin1Char('\n');
        },
        [&out, maxChars] { return out.size() >= qsizetype(maxChars) * 2 && codePointCount(out) >= maxChars; });
}

// The headers and footers of a document, each in the order of their names as before: those the main part's
// relationships name, or, in a package without them, the members named as Word names them.
void headerAndFooterParts(const ZipPackage& zip, const QString& mainPart, QStringList& headers, QStringList& footers)
{
    // Relationships that can be read decide alone: if they name no header, the member names are
    // not searched.
    if (const auto relationships = readPartRelationships(zip, mainPart)) {
        headers = relationshipTargetsOfKind(*relationships, "header");
        footers = relationshipTargetsOfKind(*relationships, "footer");
    } else {
        static const QRegularExpression header(QStringLiteral("^word/header\\d*\\.xml$"));
        static const QRegularExpression footer(QStringLiteral("^word/footer\\d*\\.xml$"));
        for (const QString& name : zip.memberNames()) {
            if (header.match(name).hasMatch())
                headers << name;
            else if (footer.match(name).hasMatch())
                footers << name;
        }
    }
    // The caller places the main part between the two lists itself, so it must not stand in
    // either.
    headers.removeAll(mainPart);
    footers.removeAll(mainPart);
    // The order is that of strings, not numbers: header10.xml comes before header2.xml.
    headers.sort();
    footers.sort();
}

} // namespace

Result<QString> convertDocxToText(const QString& path, int maxChars)
{
    auto package = ZipPackage::open(path);
    if (!package)
        return package.error();
    ZipPackage& zip = *package.value();
    // A main part that cannot be parsed still leaves its headers and footers to read.
    auto main = loadMainPart(zip, QStringLiteral("word/document.xml"), "document");
    if (!main && main.error().kind() == QLatin1String("KeyError"))
        return Error(QStringLiteral("KeyError"), QStringLiteral("not a word-processing package: ") + main.error().text());
    // After a failed load the name is still needed to find the relationships; without a candidate
    // it is empty.
    const QString mainPart = main ? main.value().name : mainPartCandidates(zip, QStringLiteral("word/document.xml")).value(0);
    QStringList headers;
    QStringList footers;
    headerAndFooterParts(zip, mainPart, headers, footers);
    QStringList parts = headers;
    parts << mainPart << footers;
    QString text;
    bool anyPart = false;
    for (const QString& part : parts) {
        // A main part that failed to load stays null here and is skipped below without a second
        // attempt.
        const pugi::xml_document* document = part == mainPart && main ? main.value().document.get() : nullptr;
        // Owns a header's or footer's tree for this round, as `document` is just a plain pointer
        // into it.
        std::unique_ptr<pugi::xml_document> loaded;
        if (part != mainPart) {
            if (auto member = loadXmlMember(zip, part))
                loaded = std::move(member.value());
            document = loaded.get();
        }
        if (!document)
            continue;
        // A part that was parsed counts even when it holds no text, so an empty document gives an
        // empty text and not an error.
        anyPart = true;
        appendAllText(document->document_element(), text, maxChars);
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

// One line for each paragraph, blank ones included. A null node has no children and gives an empty
// text, which covers a table cell without a text body.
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

// Adds one entry for a shape with text and one for each table row with text, in tree order; a
// group is read in its own place by recursion.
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
            // A frame may hold something other than a table and then adds nothing.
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
                    // Blank cells are dropped, so a row of "a", blank, "c" becomes "a | c" and
                    // positions no longer tell the column.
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
    auto presentation = loadMainPart(zip, QStringLiteral("ppt/presentation.xml"), "presentation");
    if (!presentation)
        return presentation.error();
    const std::map<QString, QString> targets = readRelationships(zip, presentation.value().name);
    // Slide order is the presentation's list, not the member names (slide10 sorts before slide2).
    QStringList slideParts;
    if (const pugi::xml_node list = childElement(presentation.value().document->document_element(), "sldIdLst")) {
        for (pugi::xml_node id : list.children()) {
            if (!isElement(id, "sldId"))
                continue;
            // An id without a target is left out before numbering, so the slides after it move up
            // by one and the slide count leaves it out too.
            const auto target = targets.find(prefixedAttributeValue(id, "id"));
            if (target != targets.end())
                slideParts << target->second;
        }
    }
    PptxSlides result;
    result.slideCount = int(slideParts.size());
    // Called once, before the first slide is loaded, with the number of slides found, which may be
    // more than `maxSlides`.
    if (onOpened)
        onOpened(result.slideCount);
    qsizetype count = 0;
    const int visit = std::min(maxSlides, result.slideCount);
    for (int i = 0; i < visit; ++i) {
        // The limit is tested between slides and a slide is kept whole, so the total can pass it:
        // with a limit of 1000 and slides of 600 each, two are returned and the third is not
        // loaded.
        if (count >= maxChars)
            break;
        auto slide = loadXmlMember(zip, slideParts[i]);
        if (!slide)
            continue; // a damaged slide is skipped, the rest still counts
        QStringList texts;
        if (const pugi::xml_node tree = firstDescendant(slide.value()->document_element(), "spTree"))
            appendShapeTexts(tree, texts);
        // A slide without text leaves no entry, but the others keep their numbers: if slide 2 is
        // blank, the entries are 1 and 3.
        if (texts.isEmpty())
            continue;
        const QString slideText = QStringLiteral("幻灯片 ") + QString::number(i + 1) + QStringLiteral(":\n") + texts.join(QLatin1Char('\n'));
        result.slideTexts << slideText;
        result.slides.push_back({ i + 1, texts });
        // The heading counts towards the limit as well, 7 code points for slide 1 with its line
        // break.
        count += codePointCount(slideText);
    }
    return result;
}

} // namespace zev
