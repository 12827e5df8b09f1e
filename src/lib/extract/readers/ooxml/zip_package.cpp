#include "extract/readers/ooxml/zip_package.h"

#include <QFile>

#include <cstring>
#include <zip.h>

namespace zev {

Result<std::unique_ptr<ZipPackage>> ZipPackage::open(const QString& path)
{
    int errorCode = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &errorCode);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Error(QStringLiteral("BadZipFile"), QStringLiteral("cannot open %1 as a ZIP archive: %2").arg(path, text));
    }
    return std::unique_ptr<ZipPackage>(new ZipPackage(archive));
}

ZipPackage::~ZipPackage()
{
    zip_discard(static_cast<zip_t*>(m_archive));
}

QStringList ZipPackage::memberNames() const
{
    auto* archive = static_cast<zip_t*>(m_archive);
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            names << QString::fromUtf8(name);
    return names;
}

bool ZipPackage::contains(const QString& name) const
{
    return zip_name_locate(static_cast<zip_t*>(m_archive), name.toUtf8().constData(), 0) >= 0;
}

Result<ZipPackage::Member> ZipPackage::read(const QString& name, qint64 maxBytes) const
{
    auto* archive = static_cast<zip_t*>(m_archive);
    zip_file_t* file = zip_fopen(archive, name.toUtf8().constData(), 0);
    if (!file)
        return Error(QStringLiteral("KeyError"), QStringLiteral("no member %1 in the archive").arg(name));
    Member member;
    constexpr qint64 chunk = 256 * 1024;
    for (;;) {
        const qint64 room = maxBytes - member.bytes.size();
        if (room <= 0) {
            char probe = 0;
            member.truncated = zip_fread(file, &probe, 1) > 0;
            break;
        }
        const qsizetype before = member.bytes.size();
        const qint64 want = std::min(chunk, room);
        member.bytes.resize(before + want);
        const zip_int64_t got = zip_fread(file, member.bytes.data() + before, zip_uint64_t(want));
        if (got < 0) {
            const QString text = QString::fromUtf8(zip_error_strerror(zip_file_get_error(file)));
            zip_fclose(file);
            return Error(QStringLiteral("BadZipFile"), QStringLiteral("cannot read %1: %2").arg(name, text));
        }
        member.bytes.resize(before + qsizetype(got));
        if (got == 0)
            break;
    }
    zip_fclose(file);
    return member;
}

Result<std::unique_ptr<ZipPackage::Stream>> ZipPackage::openStream(const QString& name, qint64 maxBytes) const
{
    zip_file_t* file = zip_fopen(static_cast<zip_t*>(m_archive), name.toUtf8().constData(), 0);
    if (!file)
        return Error(QStringLiteral("KeyError"), QStringLiteral("no member %1 in the archive").arg(name));
    return std::unique_ptr<Stream>(new Stream(file, maxBytes));
}

ZipPackage::Stream::~Stream()
{
    zip_fclose(static_cast<zip_file_t*>(m_file));
}

qint64 ZipPackage::Stream::read(char* buffer, qint64 size)
{
    const qint64 want = std::min(size, m_left);
    if (want <= 0)
        return 0;
    const zip_int64_t got = zip_fread(static_cast<zip_file_t*>(m_file), buffer, zip_uint64_t(want));
    if (got > 0)
        m_left -= got;
    return got;
}

QString ZipPackage::Stream::errorText() const
{
    return QString::fromUtf8(zip_error_strerror(zip_file_get_error(static_cast<zip_file_t*>(m_file))));
}

Result<std::unique_ptr<pugi::xml_document>> loadXmlMember(const ZipPackage& package, const QString& name)
{
    auto member = package.read(name, kMaxXmlMemberBytes);
    if (!member)
        return member.error();
    auto document = std::make_unique<pugi::xml_document>();
    const QByteArray& bytes = member.value().bytes;
    const pugi::xml_parse_result parsed = document->load_buffer(
        bytes.constData(), size_t(bytes.size()), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
    if (!parsed && !document->first_child())
        return Error(QStringLiteral("XMLSyntaxError"), QStringLiteral("%1: %2").arg(name, QString::fromUtf8(parsed.description())));
    return document;
}

const char* localName(const pugi::xml_node& node)
{
    const char* name = node.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool isElement(const pugi::xml_node& node, const char* local)
{
    return node.type() == pugi::node_element && std::strcmp(localName(node), local) == 0;
}

pugi::xml_node childElement(const pugi::xml_node& node, const char* local)
{
    for (pugi::xml_node child : node.children())
        if (isElement(child, local))
            return child;
    return {};
}

pugi::xml_node firstDescendant(const pugi::xml_node& node, const char* local)
{
    return node.find_node([local](const pugi::xml_node& n) { return isElement(n, local); });
}

QString attributeValue(const pugi::xml_node& node, const char* local)
{
    pugi::xml_attribute prefixed;
    for (pugi::xml_attribute attribute : node.attributes()) {
        const char* name = attribute.name();
        if (std::strcmp(name, local) == 0)
            return QString::fromUtf8(attribute.value());
        const char* colon = std::strrchr(name, ':');
        if (colon && std::strcmp(colon + 1, local) == 0 && !prefixed)
            prefixed = attribute;
    }
    return prefixed ? QString::fromUtf8(prefixed.value()) : QString();
}

QString prefixedAttributeValue(const pugi::xml_node& node, const char* local)
{
    for (pugi::xml_attribute attribute : node.attributes()) {
        const char* colon = std::strrchr(attribute.name(), ':');
        if (colon && std::strcmp(colon + 1, local) == 0)
            return QString::fromUtf8(attribute.value());
    }
    return {};
}

} // namespace zev
