#pragma once

#include "common/result.h"
#include "common/rgb_image.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace zev {

// The text a pass over one page collected. A pass that broke off at an object MuPDF could not read (a damaged
// image or content stream) says why in `brokeOff`; its text is then what the page gave before that object.
struct PdfPageText {
    QString text;
    std::optional<Error> brokeOff;
};

// One open PDF through MuPDF. Each instance has its own MuPDF context, so instances on different threads share
// nothing; one instance belongs to one thread. Failures come back as errors, never as exceptions.
//
// The file is bounded as a whole: every pass of MuPDF over one of its pages (a page's text, a render) runs
// under a cookie and draws on one time budget for the file, the image limits' time limit. A pass that uses up
// what is left is stopped and fails with "Timeout"; once nothing is left no further pass starts, and each
// fails at once with "Timeout". A stop request on the stop token current at open() (an abandoned call's)
// stops the pass under way and every later one the same way. Time-out texts name the file.
class PdfDocument final {
public:
    // A PDF that needs a password to open fails with kind PermissionError: without it neither its pages nor
    // their number can be read.
    static Result<std::unique_ptr<PdfDocument>> open(const QString& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // What one page render may cost: A0, the largest paper in use, is 2,861 × 4,045 pixels (11.6 million) at
    // the zoom of text recognition (1.2); a page that claims more is rendered whole at a smaller zoom.
    static constexpr qint64 kMostPagePixels = 12'000'000;

    int pageCount() const { return m_pageCount; }
    // The text layer of page `index` (0-based), as MuPDF's structured text gives it, collected only until it
    // holds `mostChars` characters: a page with fewer gives all of its text, any other page at least its
    // first `mostChars` characters (the rest of the pass is skipped, so a page of millions of glyphs costs
    // what its first characters cost). What MuPDF builds during the pass is bounded too: past about 128 MiB
    // of growth the pass ends with the text read so far. A page whose pass breaks off at an object MuPDF
    // cannot read fails as a whole here; pageTextAsFarAsReadable keeps what came before that object.
    Result<QString> pageText(int index, qint64 mostChars);
    // As pageText, but a pass that breaks off partway gives the text collected up to there, and why it broke
    // off. It fails only where nothing of the page could be read: the page itself cannot be loaded, the
    // file's time is up or a stop was requested.
    Result<PdfPageText> pageTextAsFarAsReadable(int index, qint64 mostChars);
    // Page `index` rendered at `zoom` in both directions, or smaller where that would give more pixels than
    // kMostPagePixels or the process's image limit allow.
    Result<RgbImage> renderPage(int index, float zoom);
    // Whether the file's time budget is used up or a stop was requested: every further pass fails at once.
    bool outOfTime() const;
    // Copies the first `count` pages (at most pageCount()), in order, into a new PDF written to `path`, which
    // is overwritten. Only for PDF sources; the source itself is never changed.
    Status saveFirstPages(int count, const QString& path);

private:
    using Clock = std::chrono::steady_clock;

    PdfDocument() = default;
    // Why a pass over page `index` may not start (no time left, a stop requested); none when it may.
    std::optional<Error> passRefused(int index) const;
    // The time the next pass may take; Clock::duration::max() when the budget is unlimited.
    Clock::duration passLimit() const;
    // Ends a pass over page `index` that took `spent`, which comes off the budget. The failure of a pass
    // that was stopped or ran out of time; none for any other.
    std::optional<Error> passEnded(int index, Clock::duration spent, bool expired, bool stopped);

    struct Handles;
    std::unique_ptr<Handles> m_handles;
    int m_pageCount = 0;
    QString m_name;                      // the file's name, for the failures
    std::chrono::milliseconds m_limit{}; // the budget at open; 0 or less: unlimited
    Clock::duration m_timeLeft{};        // what the passes may still take (unused when unlimited)
    std::stop_token m_stop;              // of the work that opened the file
    bool m_stopped = false;              // a pass ended by a stop request
};

} // namespace zev
