#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <pugixml.hpp>

namespace zev {

// A ZIP archive opened read-only (Office Open XML packages, EPUB). Members are read with an inflated-size
// cap, so a damaged or hostile package cannot exhaust a worker's memory. One instance per thread.
class ZipPackage final {
public:
    static Result<std::unique_ptr<ZipPackage>> open(const QString& path);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    QStringList memberNames() const;
    bool contains(const QString& name) const;

    struct Member {
        QByteArray bytes;
        bool truncated = false; // the member is longer than the cap: `bytes` holds its first part
    };
    Result<Member> read(const QString& name, qint64 maxBytes) const;

    // A member inflated only as far as it is read, for readers that stop part-way. It must not outlive the
    // package it came from.
    class Stream {
    public:
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        // Up to `size` bytes; 0 at the member's end or past `maxBytes` in all, -1 on a damaged member.
        qint64 read(char* buffer, qint64 size);
        QString errorText() const;

    private:
        friend class ZipPackage;
        Stream(void* file, qint64 maxBytes) : m_file(file), m_left(maxBytes) {}
        void* m_file; // zip_file_t*, owned
        qint64 m_left;
    };
    Result<std::unique_ptr<Stream>> openStream(const QString& name, qint64 maxBytes) const;

private:
    explicit ZipPackage(void* archive) : m_archive(archive) {}
    void* m_archive; // zip_t*, owned
};

// The most any XML member of a package is inflated to (bytes).
inline constexpr qint64 kMaxXmlMemberBytes = 16 * 1024 * 1024;

// Parses a package member as XML. A member past the cap, or damaged part-way, keeps the part that parsed:
// readers want the beginning of a document, so what came before the damage still counts.
Result<std::unique_ptr<pugi::xml_document>> loadXmlMember(const ZipPackage& package, const QString& name);

// Element helpers that ignore namespace prefixes ("w:p" and "p" are both "p").
const char* localName(const pugi::xml_node& node);
bool isElement(const pugi::xml_node& node, const char* local);
pugi::xml_node childElement(const pugi::xml_node& node, const char* local);
pugi::xml_node firstDescendant(const pugi::xml_node& node, const char* local);
// An attribute by local name ("r:id" matches "id" only when no unprefixed "id" exists).
QString attributeValue(const pugi::xml_node& node, const char* local);

// A namespaced attribute by local name ("r:id"), never the unprefixed one of the same name.
QString prefixedAttributeValue(const pugi::xml_node& node, const char* local);

} // namespace zev
