#pragma once

#include "common/result.h"
#include "extract/readers/ooxml/zip_package.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zev {

// How an Office Open XML package names its parts: the package's relationships name its main part (Word for the
// web saves the body as word/document2.xml, not word/document.xml), and the main part's relationships name its
// own parts (headers, footers, slides, sheets, shared strings, styles). Every target becomes a member name inside
// the package or is dropped.

struct PackageRelationship {
    QString id;
    QString type;   // the full relationship type URI
    QString target; // a member name of the package, resolved and normalised
};

// The member a relationship target of `sourcePart` names: relative targets against the part's folder, absolute
// ones ("/word/x.xml") from the package root, "." and ".." taken out. Empty when the target is empty or leads
// out of the package ("../../x" from word/document.xml).
QString resolveRelationshipTarget(const QString& sourcePart, const QString& target);

// The relationships of `partName` (empty: the package's own, _rels/.rels) in the order of the file, internal
// targets only; a target that leads out of the package is dropped. Nothing when the part has no relationships
// file or it cannot be parsed.
std::optional<std::vector<PackageRelationship>> readPartRelationships(const ZipPackage& package, const QString& partName);

// The relationship targets of a part: id -> member name.
std::map<QString, QString> readRelationships(const ZipPackage& package, const QString& partName);

// True when the relationship's type is `kind` ("officeDocument", "header", "sharedStrings", ...) in the
// transitional or the strict namespace of relationship types.
bool hasRelationshipKind(const PackageRelationship& relationship, const char* kind);

// The targets of a part's relationships of `kind`, in the file's order, each once.
QStringList relationshipTargetsOfKind(const std::vector<PackageRelationship>& relationships, const char* kind);

struct MainPart {
    QString name;
    std::unique_ptr<pugi::xml_document> document;
};

// The package's main part: the first part that the package's officeDocument relationships name and that it holds
// whose root element is `rootElement` (by local name); where the package names none that reads, `fixedName`, the
// place the main part has in every package its producer's own tools write. A KeyError when the package holds no
// such part, or when its main part is of another kind (a presentation where a document is wanted); an
// XMLSyntaxError when it holds one that cannot be parsed.
Result<MainPart> loadMainPart(const ZipPackage& package, const QString& fixedName, const char* rootElement);

// The members that could be the main part, in the order loadMainPart tries them: those the package's
// officeDocument relationships name, then `fixedName`; only members the package holds.
QStringList mainPartCandidates(const ZipPackage& package, const QString& fixedName);

} // namespace zev
