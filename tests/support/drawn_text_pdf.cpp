#include "support/drawn_text_pdf.h"

#include <QFile>

#include <mupdf/fitz.h>
#include <unicode/ubidi.h>
#include <unicode/ushape.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

namespace zev::test {

namespace {

QByteArray number(double value)
{
    return QByteArray::number(value, 'f', 3);
}

QByteArray hex4(int value)
{
    return QByteArray::number(value, 16).rightJustified(4, '0').toUpper();
}

// The UTF-16 of one code point in a ToUnicode map.
QByteArray unicodeHex(char32_t code)
{
    const QString text = QString::fromUcs4(&code, 1);
    QByteArray hex;
    for (QChar unit : text)
        hex += hex4(unit.unicode());
    return hex;
}

std::u16string utf16(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

// `text` with its Arabic letters replaced by the presentation forms their neighbours call for.
QString shaped(const QString& text)
{
    const std::u16string source = utf16(text);
    std::u16string out(source.size(), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_shapeArabic(source.data(), int32_t(source.size()), out.data(), int32_t(out.size()),
        U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_FIXED_SPACES_NEAR, &status);
    if (U_FAILURE(status))
        throw std::runtime_error("u_shapeArabic failed");
    return QString::fromUtf16(out.data(), length);
}

// The glyphs of one line in visual order (left to right): the index of each one's character in the text,
// whether the line's direction there mirrors it (a bracket in right-to-left text), and where in the text the
// directional run it belongs to starts.
struct VisualGlyph {
    int logical;
    bool mirrored;
    int runStart;
};

std::vector<VisualGlyph> visualOrder(const QString& text, bool rightToLeft)
{
    const std::u16string source = utf16(text);
    for (char16_t unit : source)
        if (QChar::isSurrogate(unit))
            throw std::runtime_error("the drawn lines take characters of the Basic Multilingual Plane only");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), ubidi_close);
    ubidi_setPara(bidi.get(), source.data(), int32_t(source.size()), rightToLeft ? 1 : 0, nullptr, &status);
    const int32_t runs = ubidi_countRuns(bidi.get(), &status);
    std::vector<VisualGlyph> glyphs;
    for (int32_t run = 0; run < runs && U_SUCCESS(status); ++run) {
        int32_t runStart = 0;
        int32_t runLength = 0;
        ubidi_getVisualRun(bidi.get(), run, &runStart, &runLength);
        for (int32_t i = 0; i < runLength && U_SUCCESS(status); ++i) {
            const int32_t logical = ubidi_getLogicalIndex(bidi.get(), int32_t(glyphs.size()), &status);
            const char16_t code = source[size_t(logical)];
            const bool mirrored = ubidi_getLevelAt(bidi.get(), logical) % 2 == 1 && QChar::mirroredChar(code) != code;
            glyphs.push_back({ int(logical), mirrored, int(runStart) });
        }
    }
    if (U_FAILURE(status))
        throw std::runtime_error("ubidi failed");
    return glyphs;
}

QByteArray streamObject(const QByteArray& dictionary, const QByteArray& data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray assemble(const std::vector<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(qint64(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(qint64(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(qint64(objects.size() + 1)) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// The font's glyph numbers and advances, read through MuPDF.
class FontMetrics {
public:
    explicit FontMetrics(const QByteArray& data)
        : m_ctx(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT))
    {
        fz_try(m_ctx)
        {
            m_font = fz_new_font_from_memory(
                m_ctx, nullptr, reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()), 0, 0);
        }
        fz_catch(m_ctx)
        {
            m_font = nullptr;
        }
        if (!m_font) {
            fz_drop_context(m_ctx);
            throw std::runtime_error("cannot load the font");
        }
    }
    ~FontMetrics()
    {
        fz_drop_font(m_ctx, m_font);
        fz_drop_context(m_ctx);
    }
    FontMetrics(const FontMetrics&) = delete;
    FontMetrics& operator=(const FontMetrics&) = delete;

    int glyph(char32_t code) const
    {
        const int gid = fz_encode_character(m_ctx, m_font, int(code));
        if (gid <= 0 && code != U' ')
            throw std::runtime_error("the font has no glyph for U+" + QByteArray::number(uint(code), 16).toStdString());
        return gid;
    }
    // In thousandths of the font size.
    int advance(int gid) const { return int(fz_advance_glyph(m_ctx, m_font, gid, 0) * 1000.0f + 0.5f); }

private:
    fz_context* m_ctx;
    fz_font* m_font = nullptr;
};

} // namespace

QString fontWithArabicAndHebrew()
{
    for (const char* path :
        { "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/freefont/FreeSerif.ttf" })
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    return QString();
}

QByteArray makeDrawnTextPdf(const QString& fontFile, const std::vector<DrawnLine>& lines)
{
    QFile file(fontFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + fontFile.toStdString());
    const QByteArray fontData = file.readAll();
    const FontMetrics metrics(fontData);

    // Every (glyph, character) pair drawn gets a CID of its own, so that one glyph may stand for different
    // characters (a bracket drawn mirrored) and the ToUnicode map still says which.
    std::map<std::pair<int, char32_t>, int> cids;
    std::vector<int> gidOfCid { 0 };
    const auto cidOf = [&](int gid, char32_t code) {
        const auto [it, added] = cids.emplace(std::make_pair(gid, code), int(gidOfCid.size()));
        if (added)
            gidOfCid.push_back(gid);
        return it->second;
    };

    constexpr double kSize = 14;
    QByteArray content;
    double baseline = 360;
    for (const DrawnLine& line : lines) {
        // The glyphs are those of the shaped text; the ToUnicode map gives them as presentation forms or as the
        // letters of the text.
        const QString glyphs = shaped(line.text);
        const QString reported = line.presentationForms ? glyphs : line.text;
        struct Placed {
            int cid;
            double x;
            int logical;
            int runStart;
        };
        std::vector<Placed> placed;
        double x = 40;
        for (const VisualGlyph& glyph : visualOrder(glyphs, line.rightToLeft)) {
            const char16_t shape = glyphs.at(glyph.logical).unicode();
            const int gid = metrics.glyph(glyph.mirrored ? QChar::mirroredChar(shape) : shape);
            // Drawn from left to right, a glyph reads as what it shows: a bracket as the one it looks like. Drawn
            // run by run or in the order of the text, it reads as the character of the text.
            char16_t meaning = reported.at(glyph.logical).unicode();
            if (line.order == DrawnLine::Order::Visual && glyph.mirrored)
                meaning = QChar::mirroredChar(meaning);
            placed.push_back({ cidOf(gid, meaning), x, glyph.logical, glyph.runStart });
            x += metrics.advance(gid) * kSize / 1000.0;
        }
        if (line.order == DrawnLine::Order::Logical)
            std::stable_sort(
                placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.logical < b.logical; });
        if (line.order == DrawnLine::Order::VisualRuns)
            std::stable_sort(
                placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.runStart < b.runStart; });
        content += "BT /F1 " + number(kSize) + " Tf\n";
        for (const Placed& glyph : placed)
            content += "1 0 0 1 " + number(glyph.x) + ' ' + number(baseline) + " Tm <" + hex4(glyph.cid) + "> Tj\n";
        content += "ET\n";
        baseline -= 2 * kSize;
    }

    QByteArray widths;
    QByteArray cidToGid;
    QByteArray toUnicode;
    for (size_t cid = 1; cid < gidOfCid.size(); ++cid) {
        widths += QByteArray::number(metrics.advance(gidOfCid[cid])) + ' ';
    }
    for (int gid : gidOfCid) {
        cidToGid += char((gid >> 8) & 0xFF);
        cidToGid += char(gid & 0xFF);
    }
    for (const auto& [key, cid] : cids)
        toUnicode += '<' + hex4(cid) + "> <" + unicodeHex(key.second) + ">\n";
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                            "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        + QByteArray::number(qint64(cids.size())) + " beginbfchar\n" + toUnicode
        + "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";

    // 1 catalog, 2 pages, 3 page, 4 content, 5 Type0 font, 6 CID font, 7 descriptor, 8 font file, 9 CIDToGIDMap,
    // 10 ToUnicode.
    const std::vector<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
        ">>",
        streamObject(QByteArray(), content),
        "<< /Type /Font /Subtype /Type0 /BaseFont /TestSans /Encoding /Identity-H /DescendantFonts [6 0 R] "
        "/ToUnicode 10 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestSans /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap 9 0 R /DW 600 /W [1 ["
            + widths + "]] >>",
        "<< /Type /FontDescriptor /FontName /TestSans /Flags 32 /FontBBox [-1000 -500 2000 1200] /ItalicAngle 0 "
        "/Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>",
        streamObject("/Length1 " + QByteArray::number(fontData.size()), fontData),
        streamObject(QByteArray(), cidToGid),
        streamObject(QByteArray(), cmap),
    };
    return assemble(objects);
}

QByteArray makeWordWithDegenerateSpacePdf(int renderMode)
{
    // "BUTTO" in 12-point Helvetica is 40.668 points wide.
    const QByteArray content = QByteArray::number(renderMode)
        + " Tr "
          "BT /F1 12 Tf 1 0 0 1 50 300 Tm (BUTTO) Tj 0 0 0 1 0 0 Tm ( ) Tj "
          "1 0 0 1 90.668 300 Tm (N) Tj ET\n"
          "BT /F1 12 Tf 1 0 0 1 50 270 Tm (CHECKBOX) Tj ET";
    return assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
        ">>",
        streamObject(QByteArray(), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
}

} // namespace zev::test
