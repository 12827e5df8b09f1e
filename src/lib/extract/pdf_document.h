#pragma once

#include "common/result.h"
#include "common/rgb_image.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace zev {

// One open PDF through MuPDF. Each instance has its own MuPDF context, so instances on different threads share
// nothing; one instance belongs to one thread. Failures come back as errors, never as exceptions.
class PdfDocument final {
public:
    static Result<std::unique_ptr<PdfDocument>> open(const QString& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // What one page render may cost: A0, the largest paper in use, is 2,861 × 4,045 pixels (11.6 million) at
    // the zoom of text recognition (1.2); a page that claims more is rendered whole at a smaller zoom.
    static constexpr qint64 kMostPagePixels = 12'000'000;

    int pageCount() const { return m_pageCount; }
    // The text layer of page `index` (0-based).
    Result<QString> pageText(int index);
    // Page `index` rendered at `zoom` in both directions, or smaller where that would give more pixels than
    // kMostPagePixels or the process's image limit allow. A render that runs past the image limits' time limit
    // is stopped and fails with "Timeout".
    Result<RgbImage> renderPage(int index, float zoom);
    // Copies the first `count` pages (at most pageCount()), in order, into a new PDF written to `path`, which
    // is overwritten. Only for PDF sources; the source itself is never changed.
    Status saveFirstPages(int count, const QString& path);

private:
    PdfDocument() = default;
    struct Handles;
    std::unique_ptr<Handles> m_handles;
    int m_pageCount = 0;
};

} // namespace zev
