#pragma once

#include <QByteArray>
#include <QSize>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace zev::test {

// A small valid PDF with one page per entry: a text page shows the entry's text in Helvetica, an empty entry
// gives a page with a filled square and no text layer (a "scanned" page). Pages are 400 × 200 points unless
// `pageSize` says otherwise.
QByteArray makePdf(const QStringList& pageTexts, QSize pageSize = QSize(400, 200));

// An image of a PDF page: its samples as a zlib stream, rows top to bottom, and the other entries of its
// dictionary (colour space, bits per component, decode array, colour key, ...).
struct PdfImage {
    PdfImage(int width, int height, QByteArray deflatedSamples,
        QByteArray entries = "/ColorSpace /DeviceRGB /BitsPerComponent 8")
        : width(width)
        , height(height)
        , deflatedSamples(std::move(deflatedSamples))
        , entries(std::move(entries))
    {
    }

    int width;
    int height;
    QByteArray deflatedSamples;
    QByteArray entries;
    QByteArray deflatedSoftMask; // when given: 8-bit grey samples of a soft mask of the same size
    QByteArray softMaskEntries; // further entries of the soft mask's dictionary ("/Matte [0 0 0]")
};

// A one-page PDF of `pageSize` points showing `image` stretched over the whole page and a red triangle over
// its lower left corner.
QByteArray makeImagePdf(QSize pageSize, const PdfImage& image);

// A one-page PDF of a few hundred bytes that fills 10^(depth - 1) small squares: each of its `depth` nested
// forms draws the next one ten times. At depth 7 it keeps a renderer busy for half a minute.
QByteArray makeBusyPdf(int depth);

// A PDF whose pages run these content streams as they are, 400 × 200 points each, with Helvetica as /F1.
// `claimedPages`, when given, is the page count its page tree states instead of the true one: pages past
// the last one there is cannot be found.
QByteArray makeContentStreamsPdf(const std::vector<QByteArray>& contents, std::optional<int> claimedPages = std::nullopt);

// Content operators that show `text` (Latin-1) in /F1 at `y` points from the page's foot.
QByteArray showTextOperators(const QString& text, int y = 150);

// An inline image of no width: MuPDF fails the pass over its page there ("image width is zero (or less)").
inline constexpr char kZeroWidthInlineImage[] = "BI /W 0 /H 1 /BPC 8 /CS /G ID x EI";

// `pdf` saved AES-128 encrypted with these passwords: one to open it and one to change it. An empty
// `userPassword` gives a file that anyone can open and only the owner can change.
QByteArray encryptedPdf(const QByteArray& pdf, const QByteArray& userPassword, const QByteArray& ownerPassword);

// One page of makePdfPages.
struct PdfPageContent {
    QString text;                 // shown in Helvetica; empty: a filled square and no text layer (a "scanned" page)
    std::optional<PdfImage> image{}; // when given: drawn over the whole page `imageDraws` times
    int imageDraws = 1;
    int nestedForms = 0; // more than 0: the page also runs this many nested forms, each drawing the next one
                         // twice, so that any pass over it (its text too) meets 2^(nestedForms - 1) squares
};

// A PDF of these pages, `pageSize` points each. A page of 32 nested forms costs about 200 bytes per form and
// keeps any pass over it busy for ever; a page that draws one 2000 x 2000 image 20,000 times keeps a render
// busy for minutes while its text is read in a moment.
QByteArray makePdfPages(const std::vector<PdfPageContent>& pages, QSize pageSize = QSize(400, 200));

// A page without text that runs `depth` nested forms, each drawing the next one twice: at depth 24 any pass
// over it takes minutes, at 32 it never ends.
PdfPageContent nestedFormsPage(int depth);

// A page that draws one 2000 x 2000 black image over itself `draws` times: its text is read in a moment (text
// passes do not decode images), while a render of an A4 page of 20,000 draws takes minutes.
PdfPageContent repeatedImagePage(int draws = 20'000);

// Sets the image limits' time limit, which is also every PDF file's time budget, for the life of the scope.
class ScopedPdfTimeBudget {
public:
    explicit ScopedPdfTimeBudget(std::chrono::milliseconds budget);
    ~ScopedPdfTimeBudget();
    ScopedPdfTimeBudget(const ScopedPdfTimeBudget&) = delete;
    ScopedPdfTimeBudget& operator=(const ScopedPdfTimeBudget&) = delete;
};

// A one-page PDF that shows `count` strings of one glyph each, one after another on one line, in a zlib
// compressed content stream: 12 million strings take about 120 KB of file.
QByteArray makeManyStringsPdf(qint64 count);

} // namespace zev::test
