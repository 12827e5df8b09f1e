#include "pdf_fixture.h"

#include <vector>

namespace zev::test {

QByteArray makePdf(const QStringList& pageTexts, QSize pageSize)
{
    const int pageCount = int(pageTexts.size());
    // Objects: 1 catalog, 2 pages, 3 font, then per page: page object and content stream.
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pageCount; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pageCount; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(pageSize.width()) + ' '
            + QByteArray::number(pageSize.height()) + "] /Contents " + QByteArray::number(5 + 2 * i)
            + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        QByteArray content;
        if (pageTexts[i].isEmpty()) {
            content = "0 0 1 rg 20 20 160 160 re f";
        } else {
            QByteArray escaped = pageTexts[i].toLatin1();
            escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
            content = "BT /F1 10 Tf 10 150 Td (" + escaped + ") Tj ET";
        }
        objects.push_back("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(qsizetype(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size() + 1)) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace zev::test
