/*
 * Turns the relationship members of an Office Open XML package into names of other members, and
 * uses them to find the package's main part. loadMainPart asks mainPartCandidates for names, which
 * come from the package's own relationships plus a fixed fallback, and then parses them one by one
 * until a root element fits. Underneath, readPartRelationships derives the .rels name of a part,
 * parses it and passes the targets through resolveRelationshipTarget, so callers compare and open
 * plain member names. Nothing is cached: a repeated call reads the package again.
 */
#include "extract/readers/ooxml/package_relationships.h"

#include <cstring>

namespace zev {

namespace {

// The two namespaces relationship types are written in: ECMA's transitional form and ISO's strict form.
constexpr const char* kRelationshipNamespaces[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/",
};

// A part at the package root has no slash and gives an empty string, which callers test before
// adding a slash of their own.
QString folderOf(const QString& partName)
{
    const qsizetype slash = partName.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? partName.left(slash) : QString();
}

// "word/document2.xml" -> "word/_rels/document2.xml.rels"; "" (the package) -> "_rels/.rels".
QString relationshipsPartOf(const QString& partName)
{
    const QString folder = folderOf(partName);
    // The + 1 steps over the slash: "word/document2.xml" is cut at 5. A root part has none to step
    // over and is taken whole.
    const QString file = partName.mid(folder.isEmpty() ? 0 : folder.size() + 1);
    return (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") + file + QStringLiteral(".rels");
}

} // namespace

QString resolveRelationshipTarget(const QString& sourcePart, const QString& target)
{
    if (target.isEmpty())
        return {};
    // Stays empty for an absolute target, so the source part's folder plays no role there.
    QStringList segments;
    if (!target.startsWith(QLatin1Char('/'))) {
        const QString folder = folderOf(sourcePart);
        if (!folder.isEmpty())
            segments = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    // From "xl/workbook.xml", "../customXml/item1.xml" starts at [xl], drops it at "..", and ends
    // as "customXml/item1.xml". Doubled slashes vanish through SkipEmptyParts.
    for (const QString& segment : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (segments.isEmpty())
                return {}; // above the package root: no member of this package
            segments.removeLast();
            continue;
        }
        segments << segment;
    }
    return segments.join(QLatin1Char('/'));
}

std::optional<std::vector<PackageRelationship>> readPartRelationships(const ZipPackage& package, const QString& partName)
{
    auto document = loadXmlMember(package, relationshipsPartOf(partName));
    if (!document)
        return std::nullopt;
    std::vector<PackageRelationship> relationships;
    for (pugi::xml_node rel : document.value()->document_element().children()) {
        // An external target is an address outside the package; resolved like the others it would
        // pass for a member name.
        if (!isElement(rel, "Relationship") || attributeValue(rel, "TargetMode") == QLatin1String("External"))
            continue;
        const QString target = resolveRelationshipTarget(partName, attributeValue(rel, "Target"));
        if (target.isEmpty())
            continue;
        relationships.push_back({ attributeValue(rel, "Id"), attributeValue(rel, "Type"), target });
    }
    return relationships;
}

std::map<QString, QString> readRelationships(const ZipPackage& package, const QString& partName)
{
    std::map<QString, QString> targets;
    // When an id occurs twice, the later entry wins.
    for (const PackageRelationship& relationship : readPartRelationships(package, partName).value_or(std::vector<PackageRelationship> {}))
        targets[relationship.id] = relationship.target;
    return targets;
}

bool hasRelationshipKind(const PackageRelationship& relationship, const char* kind)
{
    for (const char* space : kRelationshipNamespaces) {
        const qsizetype length = qsizetype(std::strlen(space));
        // Comparing the lengths first makes the match exact, so a longer type that merely starts
        // with `kind` is refused.
        if (relationship.type.size() == length + qsizetype(std::strlen(kind)) && relationship.type.startsWith(QLatin1String(space))
            && relationship.type.mid(length) == QLatin1String(kind))
            return true;
    }
    return false;
}

QStringList relationshipTargetsOfKind(const std::vector<PackageRelationship>& relationships, const char* kind)
{
    QStringList targets;
    for (const PackageRelationship& relationship : relationships)
        if (hasRelationshipKind(relationship, kind) && !targets.contains(relationship.target))
            targets << relationship.target;
    return targets;
}

QStringList mainPartCandidates(const ZipPackage& package, const QString& fixedName)
{
    // The empty part name selects the package's own _rels/.rels. If that is unreadable, the fixed
    // name is the sole candidate.
    QStringList named = relationshipTargetsOfKind(readPartRelationships(package, QString()).value_or(std::vector<PackageRelationship> {}), "officeDocument");
    if (!named.contains(fixedName))
        named << fixedName;
    QStringList held;
    for (const QString& name : named)
        if (package.contains(name))
            held << name;
    return held;
}

Result<MainPart> loadMainPart(const ZipPackage& package, const QString& fixedName, const char* rootElement)
{
    const QStringList candidates = mainPartCandidates(package, fixedName);
    if (candidates.isEmpty())
        return Error(QStringLiteral("KeyError"), QStringLiteral("no member %1 in the archive, and no other main part that the package names").arg(fixedName));
    // Keeps the error of the earliest candidate, so a failing fallback does not hide why the part
    // the package names was refused.
    std::optional<Error> firstFailure;
    for (const QString& name : candidates) {
        auto document = loadXmlMember(package, name);
        if (!document) {
            if (!firstFailure)
                firstFailure = document.error();
            continue;
        }
        const pugi::xml_node root = document.value()->document_element();
        if (!isElement(root, rootElement)) {
            if (!firstFailure)
                firstFailure = Error(QStringLiteral("KeyError"),
                    QStringLiteral("the main part %1 is a %2, not a %3").arg(name, QString::fromUtf8(localName(root)), QString::fromUtf8(rootElement)));
            continue;
        }
        return MainPart { name, std::move(document.value()) };
    }
    // Set by now: there is at least one candidate, and each pass of the loop either returned or
    // recorded a failure.
    return *firstFailure;
}

} // namespace zev
