#include "pdf_fixture.h"

#include <vector>

namespace zev::test {

namespace {

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

QByteArray streamObject(const QByteArray& dictionary, const QByteArray& data)
{
    const QByteArray entries = dictionary.isEmpty() ? QByteArray() : dictionary + ' ';
    return "<< " + entries + "/Length " + number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray mediaBox(QSize pageSize)
{
    return "/MediaBox [0 0 " + number(pageSize.width()) + ' ' + number(pageSize.height()) + ']';
}

// Object i of `objects` becomes object number i + 1; object 1 is the catalog.
QByteArray assemble(const std::vector<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += number(qint64(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + number(qint64(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + number(qint64(objects.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" + number(xref)
        + "\n%%EOF\n";
    return pdf;
}

} // namespace

QByteArray makePdf(const QStringList& pageTexts, QSize pageSize)
{
    const int pageCount = int(pageTexts.size());
    // Objects: 1 catalog, 2 pages, 3 font, then per page: page object and content stream.
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pageCount; ++i)
        kids += number(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + number(pageCount) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pageCount; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R " + mediaBox(pageSize) + " /Contents " + number(5 + 2 * i)
            + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        QByteArray content;
        if (pageTexts[i].isEmpty()) {
            content = "0 0 1 rg 20 20 160 160 re f";
        } else {
            QByteArray escaped = pageTexts[i].toLatin1();
            escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
            content = "BT /F1 10 Tf 10 150 Td (" + escaped + ") Tj ET";
        }
        objects.push_back(streamObject(QByteArray(), content));
    }
    return assemble(objects);
}

QByteArray makeImagePdf(QSize pageSize, const PdfImage& image)
{
    const QByteArray content = "q " + number(pageSize.width()) + " 0 0 " + number(pageSize.height())
        + " 0 0 cm /Im1 Do Q 1 0 0 rg 10 10 m 60 40 l 20 50 l f";
    QByteArray entries = "/Type /XObject /Subtype /Image /Width " + number(image.width) + " /Height "
        + number(image.height) + ' ' + image.entries + " /Filter /FlateDecode";
    std::vector<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + mediaBox(pageSize)
            + " /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >>",
        streamObject(QByteArray(), content),
    };
    if (!image.deflatedSoftMask.isEmpty())
        entries += " /SMask 6 0 R";
    objects.push_back(streamObject(entries, image.deflatedSamples));
    if (!image.deflatedSoftMask.isEmpty()) {
        objects.push_back(streamObject("/Type /XObject /Subtype /Image /Width " + number(image.width) + " /Height "
                + number(image.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 " + image.softMaskEntries
                + " /Filter /FlateDecode",
            image.deflatedSoftMask));
    }
    return assemble(objects);
}

QByteArray makeBusyPdf(int depth)
{
    // Object 4 is the page's content; forms 5 .. 5 + depth - 1 each draw the next one ten times, shifted a
    // little, and the last form fills one small square.
    std::vector<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + mediaBox(QSize(400, 200))
            + " /Contents 4 0 R /Resources << /XObject << /F 5 0 R >> >> >>",
        streamObject(QByteArray(), "/F Do"),
    };
    for (int level = 0; level < depth; ++level) {
        const QByteArray form = "/Type /XObject /Subtype /Form /BBox [0 0 400 200]";
        if (level + 1 == depth) {
            objects.push_back(streamObject(form, "0 0 1 rg 1 1 2 2 re f"));
            continue;
        }
        QByteArray content;
        for (int i = 0; i < 10; ++i)
            content += "q 1 0 0 1 " + number(i) + " 0 cm /F Do Q ";
        objects.push_back(
            streamObject(form + " /Resources << /XObject << /F " + number(6 + level) + " 0 R >> >>", content));
    }
    return assemble(objects);
}

} // namespace zev::test
