#include "zip_fixture.h"

#include <QFile>

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>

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

namespace {

const QByteArray kTextBoxNamespaces = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\"";

QByteArray vmlTextBoxShape(const QByteArray& content, const QByteArray& id)
{
    return "<w:pict><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
           "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>"
           "<v:shape id=\"Text Box " + id + "\" o:spid=\"_x0000_s" + id + "\" type=\"#_x0000_t202\" "
           "style=\"position:absolute;margin-left:0;margin-top:0;width:185.9pt;height:110.6pt;z-index:" + id + "\">"
           "<v:textbox style=\"mso-fit-shape-to-text:t\"><w:txbxContent>" + content + "</w:txbxContent></v:textbox></v:shape></w:pict>";
}

QByteArray nextShapeId()
{
    static std::atomic<int> last { 1024 };
    return QByteArray::number(++last);
}

} // namespace

QByteArray wordTextBox(const QByteArray& content)
{
    const QByteArray id = nextShapeId();
    const QByteArray drawing = "<w:drawing><wp:anchor distT=\"45720\" distB=\"45720\" distL=\"114300\" distR=\"114300\" simplePos=\"0\" "
                               "relativeHeight=\"" + id + "\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
                               "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>0</wp:posOffset></wp:positionH>"
                               "<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
                               "<wp:extent cx=\"2360930\" cy=\"1404620\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>"
                               "<wp:wrapSquare wrapText=\"bothSides\"/><wp:docPr id=\"" + id + "\" name=\"Text Box " + id + "\"/><wp:cNvGraphicFramePr/>"
                               "<a:graphic><a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp>"
                               "<wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2360930\" cy=\"1404620\"/></a:xfrm>"
                               "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>" + content + "</w:txbxContent></wps:txbx>"
                               "<wps:bodyPr rot=\"0\" vert=\"horz\" wrap=\"square\" anchor=\"t\" anchorCtr=\"0\"><a:spAutoFit/></wps:bodyPr>"
                               "</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>";
    return "<w:r " + kTextBoxNamespaces + "><mc:AlternateContent><mc:Choice Requires=\"wps\">" + drawing + "</mc:Choice><mc:Fallback>"
        + vmlTextBoxShape(content, id) + "</mc:Fallback></mc:AlternateContent></w:r>";
}

QByteArray wordVmlTextBox(const QByteArray& content)
{
    return "<w:r " + kTextBoxNamespaces + ">" + vmlTextBoxShape(content, nextShapeId()) + "</w:r>";
}

} // namespace zev::test
