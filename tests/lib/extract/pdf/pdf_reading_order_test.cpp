// A PDF's text layer reads in the order of the text: right-to-left lines that the page drew glyph by glyph from
// left to right are put into logical order (with their brackets mirrored), lines drawn in logical order are
// left as MuPDF reads them, and a glyph drawn under a degenerate matrix does not split the word around it.
#include "extract/pdf/pdf_document.h"

#include "support/drawn_text_pdf.h"
#include "support/pdf_fixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zev::test {

namespace {

using namespace std::chrono_literals;
using Order = DrawnLine::Order;

class PdfReadingOrderTest : public ::testing::Test {
protected:
    // The whole text of the first page of `pdf` as the text layer reads it; the file stays at `file` for
    // other readers.
    QString textLayer(const QByteArray& pdf)
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(pdf) != pdf.size() || !out.flush()) {
            ADD_FAILURE() << "cannot write " << file.toStdString();
            return QString();
        }
        auto document = PdfDocument::open(file);
        if (!document) {
            ADD_FAILURE() << document.error().describe().toStdString();
            return QString();
        }
        const Result<QString> text = document.value()->pageText(0, 1'000'000);
        if (!text) {
            ADD_FAILURE() << text.error().describe().toStdString();
            return QString();
        }
        return text.value();
    }

    const ScopedPdfTimeBudget budget { 1h }; // a test of text, not time: no machine uses this up
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.pdf"));
};

// The lines of an Arabic and Hebrew notice, in logical order: plain words, a bracketed phrase with a colon, a
// number inside Arabic, and Latin names around Arabic words.
const QStringList kNotice {
    QStringLiteral("مرحبا بكم في المدينة"),
    QStringLiteral("(المصدر: مكتب المدينة)"),
    QStringLiteral("صدر في عام 2023 للمرة الثانية"),
    QStringLiteral("שלום עולם"),
    QStringLiteral("(מקור: העיר)"),
    QStringLiteral("PLLC مركز المدينة GREATER BINGHAMTON"),
};

std::vector<DrawnLine> drawnNotice(Order order, bool presentationForms)
{
    std::vector<DrawnLine> lines;
    for (const QString& text : kNotice)
        lines.push_back({ text, order, presentationForms });
    return lines;
}

// The letters, marks and digits of `text` in their order, after compatibility normalisation (which reads
// presentation forms as the letters they shape). pdftotext puts the spaces beside a left-to-right run inside
// that run ("2023للمرة") and leaves brackets drawn in visual order as they look: its letters are what the text
// layer's must match.
std::string lettersOf(const QString& text)
{
    static const QRegularExpression notLetter(
        QStringLiteral("[^\\p{L}\\p{M}\\p{N}]+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.normalized(QString::NormalizationForm_KC).remove(notLetter).toStdString();
}

// The text of `file` as poppler's pdftotext reads it, without the embedding controls it puts around runs.
QString textByPdftotext(const QString& file)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (program.isEmpty()) {
        ADD_FAILURE() << "pdftotext is missing: scripts/setup.sh installs poppler-utils";
        return QString();
    }
    QProcess process;
    process.start(program, { QStringLiteral("-enc"), QStringLiteral("UTF-8"), file, QStringLiteral("-") });
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed: " << process.readAllStandardError().toStdString();
        return QString();
    }
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    static const QRegularExpression controls(QStringLiteral("[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return text.remove(controls);
}

} // namespace

TEST_F(PdfReadingOrderTest, RightToLeftLinesDrawnInVisualOrderReadInLogicalOrder)
{
    const QString font = fontWithArabicAndHebrew();
    ASSERT_FALSE(font.isEmpty())
        << "no font with Arabic and Hebrew glyphs: scripts/setup.sh installs fonts-dejavu-core";
    // Each line on its own, an empty line after it: the page's predominant script is right to left, so the mixed
    // line reads as pdftotext reads it, the Latin name at its left end last. Where the runs are drawn in the
    // order of the text, MuPDF breaks that line at each jump back to the left, and each piece reads in order.
    const struct {
        const char* name;
        Order order;
        bool presentationForms;
        QString mixedLine;
    } producers[] = {
        { "shaped glyphs mapped to presentation forms (a word processor's export)", Order::Visual, true,
            kNotice.last() },
        { "shaped glyphs mapped to the letters they shape", Order::Visual, false, kNotice.last() },
        { "runs in the order of the text, each run's glyphs from left to right", Order::VisualRuns, false,
            QStringLiteral("PLLC\n مركز المدينة \nGREATER BINGHAMTON") },
    };
    for (const auto& producer : producers) {
        SCOPED_TRACE(producer.name);
        QStringList lines = kNotice;
        lines.last() = producer.mixedLine;
        const QString expected = lines.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n");
        const QString text = textLayer(makeDrawnTextPdf(font, drawnNotice(producer.order, producer.presentationForms)));
        EXPECT_EQ(text.normalized(QString::NormalizationForm_KC).toStdString(), expected.toStdString());
        if (producer.presentationForms) {
            EXPECT_NE(text, text.normalized(QString::NormalizationForm_KC)) << "the letters stay as the page maps them";
        }
        EXPECT_EQ(lettersOf(text), lettersOf(textByPdftotext(file)));
    }
}

TEST_F(PdfReadingOrderTest, LinesDrawnInLogicalOrderReadAsMuPdfReadsThem)
{
    const QString font = fontWithArabicAndHebrew();
    ASSERT_FALSE(font.isEmpty())
        << "no font with Arabic and Hebrew glyphs: scripts/setup.sh installs fonts-dejavu-core";
    // Drawn in logical order, the Arabic run of the mixed line starts at its right end: MuPDF breaks the line
    // before it and before the Latin name, and nothing is reordered.
    QStringList lines = kNotice;
    lines.last() = QStringLiteral("PLLC\n مركز المدينة \nGREATER BINGHAMTON");
    const QString expected = lines.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n");
    for (const bool presentationForms : { false, true }) {
        SCOPED_TRACE(presentationForms ? "mapped to presentation forms" : "mapped to letters");
        const QString text = textLayer(makeDrawnTextPdf(font, drawnNotice(Order::Logical, presentationForms)));
        EXPECT_EQ(text.normalized(QString::NormalizationForm_KC).toStdString(), expected.toStdString());
        EXPECT_EQ(lettersOf(text), lettersOf(textByPdftotext(file)));
    }
}

TEST_F(PdfReadingOrderTest, LeftToRightTextInVisualOrderIsLeftAlone)
{
    const QString font = fontWithArabicAndHebrew();
    ASSERT_FALSE(font.isEmpty());
    // A page of Latin lines with a line of Arabic and Latin drawn in visual order: the Latin lines are
    // untouched, and in the page's left-to-right paragraphs the Latin word of the mixed line stays at its end.
    const QString text = textLayer(makeDrawnTextPdf(font,
        {
            { QStringLiteral("Quarterly report (draft), page 1"), Order::Visual, false, false },
            { QStringLiteral("Prepared by the city office"), Order::Visual, false, false },
            { QStringLiteral("مكتب المدينة office"), Order::Visual, true, false },
        }));
    EXPECT_EQ(text.normalized(QString::NormalizationForm_KC).toStdString(),
        "Quarterly report (draft), page 1\n\nPrepared by the city office\n\nمكتب المدينة office\n\n");
}

TEST_F(PdfReadingOrderTest, AGlyphUnderADegenerateMatrixDoesNotSplitTheWord)
{
    // Fill, fill and stroke (the same text object reaches the device twice and must count once), and
    // invisible text: the page reads as MuPDF's own text output prints it.
    for (const int renderMode : { 0, 2, 3 }) {
        SCOPED_TRACE("render mode " + std::to_string(renderMode));
        EXPECT_EQ(textLayer(makeWordWithDegenerateSpacePdf(renderMode)).toStdString(), "BUTTON\n\nCHECKBOX\n\n");
    }
    EXPECT_EQ(textByPdftotext(file).split(QLatin1Char('\n')).first().toStdString(), "BUTTON");
}

} // namespace zev::test
