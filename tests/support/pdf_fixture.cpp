/*
 * Builds PDF files in memory for tests, from plain text pages to small files that take a great
 * deal of work to draw. Most makers fill a list of object bodies in which the place decides the
 * object number, so references such as "5 0 R" depend on the order of the pushes, and hand it to
 * assemble() for the header, the offset table and the trailer. encryptedPdf() instead has MuPDF
 * rewrite a finished PDF with passwords. ScopedPdfTimeBudget changes the lock time limit while it
 * lives.
 */
#include "pdf_fixture.h"

#include "foundation/image_limits.h"
#include "support/hostile_images.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <zlib.h>

#include <cstring>

#include <stdexcept>
#include <vector>

namespace zev::test {

namespace {

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

// /Length counts the data alone, not the line break that is put before "endstream".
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
        // The offset is taken before the object is appended, because the table must point at the
        // first byte of "N 0 obj". Object 1 starts at 9, right after the header line.
        offsets.push_back(pdf.size());
        pdf += number(qint64(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 heads the list of free objects, so the table and /Size count one more than there are
    // objects. Each entry has to be exactly 20 bytes: ten digits of offset, then ten more
    // characters including the space before the line break.
    pdf += "xref\n0 " + number(qint64(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + number(qint64(objects.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" + number(xref)
        + "\n%%EOF\n";
    return pdf;
}

// A zlib stream of `head`, `count` copies of `unit` and `tail`, compressed piece by piece so that the whole
// text never exists at once.
QByteArray deflatedRepeats(const QByteArray& head, const QByteArray& unit, qint64 count, const QByteArray& tail)
{
    z_stream stream {};
    if (deflateInit(&stream, 9) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    QByteArray compressed;
    QByteArray out(1 << 16, Qt::Uninitialized);
    // Compresses one piece through the reused 64 KiB buffer. A buffer filled to the end may mean
    // that more output is waiting, so the loop goes on until deflate leaves room in it.
    const auto feed = [&](const QByteArray& piece, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        stream.avail_in = uInt(piece.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            compressed.append(out.constData(), out.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    // Copies are fed about 1 MiB at a time: a unit of 6 bytes gives 1048576 / 6 = 174762 copies a
    // piece. The inner max avoids dividing by zero for an empty unit, the outer one keeps at least
    // one copy for a unit above 1 MiB.
    const qint64 perPiece = std::max<qint64>(1, (1 << 20) / std::max<qsizetype>(1, unit.size()));
    const QByteArray piece = unit.repeated(perPiece);
    // The last round feeds just the rest: 200000 copies of that unit go as 174762 and then 25238.
    // A count of zero leaves only the head and the tail.
    for (qint64 left = count; left > 0; left -= perPiece)
        feed(left >= perPiece ? piece : unit.repeated(left), Z_NO_FLUSH);
    // Z_FINISH writes the end of the zlib stream, so this call is needed even when the tail is
    // empty.
    feed(tail, Z_FINISH);
    deflateEnd(&stream);
    return compressed;
}

QByteArray deflatedStreamObject(const QByteArray& dictionary, const QByteArray& compressed)
{
    return streamObject(dictionary + " /Filter /FlateDecode", compressed);
}

} // namespace

// An empty text gives a page with a blue square, not a blank one, as makePdfPages() decides.
QByteArray makePdf(const QStringList& pageTexts, QSize pageSize)
{
    std::vector<PdfPageContent> pages;
    for (const QString& text : pageTexts)
        pages.push_back({ text });
    return makePdfPages(pages, pageSize);
}

QByteArray makeImagePdf(QSize pageSize, const PdfImage& image)
{
    // An image is drawn into a unit square, so the matrix stretches it over the whole page. Q then
    // restores page units for the red triangle, which is painted on top of the image.
    const QByteArray content = "q " + number(pageSize.width()) + " 0 0 " + number(pageSize.height())
        + " 0 0 cm /Im1 Do Q 1 0 0 rg 10 10 m 60 40 l 20 50 l f";
    // The samples must arrive already deflated, since the dictionary declares /FlateDecode and
    // they are written as they are.
    QByteArray entries = "/Type /XObject /Subtype /Image /Width " + number(image.width) + " /Height "
        + number(image.height) + ' ' + image.entries + " /Filter /FlateDecode";
    std::vector<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + mediaBox(pageSize)
            + " /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >>",
        streamObject(QByteArray(), content),
    };
    // The mask is named as object 6 before it exists, so it has to be pushed directly after the
    // image, and under the same condition.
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

// The drawing work grows tenfold with each level while the file gains one object: at depth 3, form
// 5 draws form 6 ten times and form 6 draws form 7 ten times, which makes 100 squares. The depth
// has to be at least 1, because the page refers to object 5.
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
        // The form of this level is object 5 + level, so the next one is 6 + level. Every form
        // uses the name /F, and its own resources decide which object that means.
        objects.push_back(
            streamObject(form + " /Resources << /XObject << /F " + number(6 + level) + " 0 R >> >>", content));
    }
    return assemble(objects);
}

// Makes one page per content stream, with the font ready as /F1. `claimedPages` replaces only the
// /Count entry; the list of pages still names the real ones, so a file can announce 1000 pages and
// hold two.
QByteArray makeContentStreamsPdf(const std::vector<QByteArray>& contents, std::optional<int> claimedPages)
{
    // Objects: 1 catalog, 2 pages, 3 font, then each page and its content.
    std::vector<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        QByteArray(),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray kids;
    for (const QByteArray& content : contents) {
        const qint64 pageObject = qint64(objects.size()) + 1;
        kids += number(pageObject) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R " + mediaBox(QSize(400, 200)) + " /Contents "
            + number(pageObject + 1) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back(streamObject(QByteArray(), content));
    }
    // Filled in last, because the page numbers are known only after the loop: the first page is
    // object 4, the second 6, each followed by its content.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + number(claimedPages.value_or(int(contents.size()))) + " >>";
    return assemble(objects);
}

QByteArray showTextOperators(const QString& text, int y)
{
    QByteArray escaped = text.toLatin1();
    // The backslash is doubled first; done later, it would also double the ones put before the
    // brackets. "a(b" becomes "a\(b".
    escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
    return "BT /F1 10 Tf 10 " + number(y) + " Td (" + escaped + ") Tj ET\n";
}

QByteArray encryptedPdf(const QByteArray& pdf, const QByteArray& userPassword, const QByteArray& ownerPassword)
{
    // The copies below take size() + 1 bytes to include the closing zero, and MuPDF's password
    // fields hold 128.
    if (userPassword.size() >= 128 || ownerPassword.size() >= 128)
        throw std::invalid_argument("a PDF password has at most 127 bytes");
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        throw std::runtime_error("cannot create a MuPDF context");
    // These are set inside fz_try, which returns by longjmp on an error; without volatile their
    // values would be undefined afterwards. Starting as null lets the drops below run however far
    // the work got.
    fz_stream* volatile stream = nullptr;
    pdf_document* volatile document = nullptr;
    fz_buffer* volatile written = nullptr;
    fz_output* volatile out = nullptr;
    volatile bool failed = false;
    fz_try(ctx)
    {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(pdf.constData()), size_t(pdf.size()));
        document = pdf_open_document_with_stream(ctx, stream);
        written = fz_new_buffer(ctx, size_t(pdf.size()) + 1024);
        out = fz_new_output_with_buffer(ctx, written);
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = PDF_ENCRYPT_AES_128;
        options.permissions = -1;
        std::memcpy(options.upwd_utf8, userPassword.constData(), size_t(userPassword.size()) + 1);
        std::memcpy(options.opwd_utf8, ownerPassword.constData(), size_t(ownerPassword.size()) + 1);
        pdf_write_document(ctx, document, out, &options);
        // Closing completes the output, and an error in doing so still lands in fz_catch.
        fz_close_output(ctx, out);
    }
    fz_catch(ctx)
    {
        failed = true;
    }
    QByteArray encrypted;
    // Copied outside the block: a QByteArray may throw, which must not cross MuPDF's longjmp frames.
    if (!failed) {
        // The pointer leads into the buffer's own memory, so the bytes are copied before the
        // buffer is dropped.
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, written, &data);
        encrypted = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    // The output goes before the buffer it writes to and the document before its stream. The
    // context is last because every other drop needs it, and the exception waits until all are
    // released.
    fz_drop_output(ctx, out);
    fz_drop_buffer(ctx, written);
    pdf_drop_document(ctx, document);
    fz_drop_stream(ctx, stream);
    fz_drop_context(ctx);
    if (failed)
        throw std::runtime_error("cannot encrypt the PDF");
    return encrypted;
}

QByteArray makePdfPages(const std::vector<PdfPageContent>& pages, QSize pageSize)
{
    // Objects: 1 catalog, 2 pages, 3 font, then per page: the page, its content, its image and its forms.
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(QByteArray());
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QByteArray kids;
    for (const PdfPageContent& page : pages) {
        // The numbers are worked out ahead of the pushes, which must therefore follow the order
        // page, content, image, forms. A first page with an image gets 4, 5 and 6, and its forms
        // start at 7; without an image they start at 6.
        const qint64 pageObject = qint64(objects.size()) + 1;
        const qint64 imageObject = pageObject + 2;
        const qint64 firstForm = imageObject + (page.image ? 1 : 0);
        kids += number(pageObject) + " 0 R ";
        QByteArray resources = "/Font << /F1 3 0 R >>";
        if (page.image || page.nestedForms > 0) {
            resources += " /XObject <<";
            if (page.image)
                resources += " /Im1 " + number(imageObject) + " 0 R";
            if (page.nestedForms > 0)
                resources += " /N " + number(firstForm) + " 0 R";
            resources += " >>";
        }
        objects.push_back("<< /Type /Page /Parent 2 0 R " + mediaBox(pageSize) + " /Contents " + number(pageObject + 1)
            + " 0 R /Resources << " + resources + " >> >>");
        QByteArray content;
        // Pages made by nestedFormsPage() and repeatedImagePage() have no text, so they carry this
        // square too.
        if (page.text.isEmpty()) {
            content = "0 0 1 rg 20 20 160 160 re f";
        } else {
            QByteArray escaped = page.text.toLatin1();
            escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
            content = "BT /F1 10 Tf 10 150 Td (" + escaped + ") Tj ET";
        }
        if (page.nestedForms > 0)
            content += " /N Do";
        // The text or square is written once as the head and the draw command repeated behind it,
        // compressed on the way because the count may be large. The image itself is stored once.
        if (page.image) {
            const QByteArray draw
                = " q " + number(pageSize.width()) + " 0 0 " + number(pageSize.height()) + " 0 0 cm /Im1 Do Q";
            objects.push_back(deflatedStreamObject(QByteArray(), deflatedRepeats(content, draw, page.imageDraws, QByteArray())));
            objects.push_back(streamObject("/Type /XObject /Subtype /Image /Width " + number(page.image->width)
                    + " /Height " + number(page.image->height) + ' ' + page.image->entries + " /Filter /FlateDecode",
                page.image->deflatedSamples));
        } else {
            objects.push_back(streamObject(QByteArray(), content));
        }
        // Each form draws the next one twice, shifted one unit right and one unit up, so the
        // squares double per level: 4 nested forms end in 8 squares.
        for (int level = 0; level < page.nestedForms; ++level) {
            const QByteArray form = "/Type /XObject /Subtype /Form /BBox [0 0 400 200]";
            if (level + 1 == page.nestedForms) {
                objects.push_back(streamObject(form, "0 0 1 rg 1 1 2 2 re f"));
                continue;
            }
            // This form becomes number size + 1 when it is pushed, so the one after it is size +
            // 2.
            const qint64 next = qint64(objects.size()) + 2;
            objects.push_back(streamObject(form + " /Resources << /XObject << /N " + number(next) + " 0 R >> >>",
                "q 1 0 0 1 1 0 cm /N Do Q q 1 0 0 1 0 1 cm /N Do Q"));
        }
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + number(qint64(pages.size())) + " >>";
    return assemble(objects);
}

PdfPageContent nestedFormsPage(int depth)
{
    PdfPageContent page;
    page.nestedForms = depth;
    return page;
}

// The samples come to 2000 * 2000 * 3 = 12,000,000 bytes once unpacked, and the page paints that
// one image `draws` times.
PdfPageContent repeatedImagePage(int draws)
{
    PdfPageContent page;
    page.image.emplace(2000, 2000, deflatedZeros(qint64(2000) * 2000 * 3));
    page.imageDraws = draws;
    return page;
}

ScopedPdfTimeBudget::ScopedPdfTimeBudget(std::chrono::milliseconds budget)
{
    // Starts from the current limits so that only the lock time changes.
    ImageLimits limits = imageLimits();
    limits.lockTimeLimit = budget;
    setImageLimits(limits);
}

ScopedPdfTimeBudget::~ScopedPdfTimeBudget()
{
    // Sets the default limits, not the ones found by the constructor. Scopes therefore do not
    // nest: the end of an inner one also ends the outer budget, along with limits a test had set
    // itself.
    setImageLimits(ImageLimits {});
}

// One page shows `count` separate one-letter strings. Each takes 6 bytes before compression, so a
// million of them unpack to about 6 MB, though the text never exists whole here.
QByteArray makeManyStringsPdf(qint64 count)
{
    const QByteArray content = deflatedRepeats("BT /F1 1 Tf 0 100 Td ", "(a)Tj ", count, "ET");
    return assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + mediaBox(QSize(400, 200))
            + " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        deflatedStreamObject(QByteArray(), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
}

} // namespace zev::test
