#include "zip_fixture.h"

#include <QFile>

#include <gtest/gtest.h>
#include <zip.h>

namespace zev::test {

QString writeZip(const QString& path, const ZipMembers& members)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr) << "zip_open failed: " << error;
    if (!archive)
        return path;
    for (const auto& [name, content] : members) {
        // libzip reads the data at zip_close: it must stay alive until then (members outlives the call).
        zip_source_t* source = zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
        EXPECT_GE(zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    return path;
}

QString writeDocx(const QString& path, const QByteArray& bodyXml)
{
    const ZipMembers members {
        { QStringLiteral("[Content_Types].xml"), "<?xml version=\"1.0\"?><Types/>" },
        { QStringLiteral("word/document.xml"),
            QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"") + kWordNamespace + "\"><w:body>" + bodyXml
                + "</w:body></w:document>" },
    };
    return writeZip(path, members);
}

QByteArray paragraph(const QByteArray& text)
{
    return "<w:p>" + wordRun(text) + "</w:p>";
}

QByteArray wordRun(const QByteArray& text)
{
    return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

QByteArray wordControl(const QByteArray& content, const QByteArray& kind)
{
    return "<w:sdt><w:sdtPr><w:alias w:val=\"Field name\"/><w:tag w:val=\"field\"/>" + kind + "</w:sdtPr><w:sdtEndPr/><w:sdtContent>"
        + content + "</w:sdtContent></w:sdt>";
}

QByteArray wordTable(const QByteArray& rows)
{
    return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>" + rows + "</w:tbl>";
}

QByteArray wordRow(const QByteArray& cells)
{
    return "<w:tr>" + cells + "</w:tr>";
}

QByteArray wordCell(const QByteArray& content)
{
    return "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr>" + content + "</w:tc>";
}

} // namespace zev::test
