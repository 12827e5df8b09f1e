#pragma once

#include <QByteArray>
#include <QSize>
#include <QStringList>

#include <utility>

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

} // namespace zev::test
