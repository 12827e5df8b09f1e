// A PDF is bounded as a whole: every pass over its pages (text and renders) draws on one time budget for the
// file and ends at a stop request, and a page's text is collected only as far as it is asked for.
#include "extract/pdf/pdf_document.h"

#include "common/current_stop.h"
#include "common/text_cut.h"

#include "support/pdf_fixture.h"
#include "support/process_status.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <cstring>
#include <thread>

namespace zev::test {

namespace {

using namespace std::chrono_literals;

// The time budget of a test about text or memory, not time: no machine, however busy, uses it up.
constexpr auto kBeyondAnyMachine = 1h;

class PdfDocumentTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& pdf) const
    {
        const QString file = dir.filePath(name);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(pdf) != pdf.size())
            ADD_FAILURE() << "cannot write " << file.toStdString();
        return file;
    }
    // The file opened; null, failing the test, where it cannot be.
    static std::unique_ptr<PdfDocument> opened(const QString& file)
    {
        auto document = PdfDocument::open(file);
        if (!document) {
            ADD_FAILURE() << document.error().describe().toStdString();
            return nullptr;
        }
        return std::move(document.value());
    }

    QTemporaryDir dir;
};

// The text of page `index` as MuPDF's own structured-text reading gives it, whole.
QString textByMuPdf(const QString& file, int index)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    fz_document* doc = fz_open_document(ctx, QFile::encodeName(file).constData());
    fz_stext_page* page = fz_new_stext_page_from_page_number(ctx, doc, index, nullptr);
    fz_buffer* buffer = fz_new_buffer_from_stext_page(ctx, page);
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, buffer, &data);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    fz_drop_buffer(ctx, buffer);
    fz_drop_stext_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return text;
}

// Why MuPDF's own structured-text reading of page `index` fails; empty when it reads the page.
QString muPdfFailure(const QString& file, int index)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, [](void*, const char*) { }, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) { }, nullptr);
    fz_register_document_handlers(ctx);
    const QByteArray path = QFile::encodeName(file);
    fz_document* volatile doc = nullptr;
    fz_stext_page* volatile page = nullptr;
    char message[256] = { 0 };
    fz_try(ctx)
    {
        doc = fz_open_document(ctx, path.constData());
        page = fz_new_stext_page_from_page_number(ctx, doc, index, nullptr);
    }
    fz_catch(ctx)
    {
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    fz_drop_stext_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return QString::fromUtf8(message);
}

// The failure `result` ended with; a test failure when it succeeded.
template <typename T>
Error failureOf(const Result<T>& result)
{
    if (result.ok()) {
        ADD_FAILURE() << "succeeded";
        return Error(QStringLiteral("None"), QString());
    }
    return result.error();
}

} // namespace

TEST_F(PdfDocumentTest, APageGivesItsTextAsMuPdfReadsItAsFarAsItIsAsked)
{
    const ScopedPdfTimeBudget budget(kBeyondAnyMachine);
    const QString file = write(QStringLiteral("text.pdf"),
        makePdfPages({
            { QStringLiteral("Quarterly report of the northern sales region, first page") },
            { QString() },
            { QStringLiteral("Short") },
        }));
    const QString strings = write(QStringLiteral("strings.pdf"), makeManyStringsPdf(20'000));
    const struct {
        const char* name;
        QString file;
        int page;
    } pages[] = {
        { "a line of text", file, 0 },
        { "a scanned page without text", file, 1 },
        { "a word", file, 2 },
        { "20,000 one-glyph strings", strings, 0 },
    };
    for (const auto& page : pages) {
        const auto document = opened(page.file);
        ASSERT_TRUE(document);
        const QString whole = textByMuPdf(page.file, page.page);
        for (const qint64 asked : { qint64(1), qint64(5), qint64(5'000), qint64(1'000'000) }) {
            SCOPED_TRACE(std::string(page.name) + ", " + std::to_string(asked) + " characters asked");
            const Result<QString> text = document->pageText(page.page, asked);
            ASSERT_TRUE(text.ok()) << text.error().describe().toStdString();
            if (asked >= codePointCount(whole)) {
                EXPECT_EQ(text.value(), whole);
                continue;
            }
            // A page cut short ends its last line where the cut fell: the text up to there is MuPDF's own.
            QString collected = text.value();
            while (collected.endsWith(QLatin1Char('\n')))
                collected.chop(1);
            EXPECT_TRUE(whole.startsWith(collected)) << text.value().left(80).toStdString();
            EXPECT_GE(codePointCount(collected), asked);
            EXPECT_LT(codePointCount(collected), asked + 1'000) << "collected far more than asked";
        }
    }
}

// Pins the fault where one object MuPDF cannot read (an inline image of no width, as a newsletter's page 4 has)
// cost the whole page although the page had given its text up to there. The pass keeps what its device holds;
// a page that cannot even be loaded fails alone, and the pages after either read as they would on their own.
TEST_F(PdfDocumentTest, APageThatBreaksOffGivesItsTextUpToTheFailingObject)
{
    const ScopedPdfTimeBudget budget(kBeyondAnyMachine);
    enum class Outcome { Whole, BrokeOff, NotRead };
    struct Page {
        Outcome outcome;
        QString kept;     // in the text read
        QString notKept;  // never in it: drawn after the failing object
        QString failure;  // in the failure's text
    };
    const QString zeroWidth = QStringLiteral("image width is zero");
    const struct {
        const char* name;
        QByteArray pdf;
        std::vector<Page> pages;
    } files[] = {
        { "a broken image amid page 2 of 3",
            makeContentStreamsPdf({ showTextOperators(QStringLiteral("Alpha page one")),
                showTextOperators(QStringLiteral("Bravo before the image")) + kZeroWidthInlineImage + '\n'
                    + showTextOperators(QStringLiteral("Bravo after the image"), 100),
                showTextOperators(QStringLiteral("Charlie page three")) }),
            {
                { Outcome::Whole, QStringLiteral("Alpha page one"), {}, {} },
                { Outcome::BrokeOff, QStringLiteral("Bravo before the image"), QStringLiteral("after"), zeroWidth },
                { Outcome::Whole, QStringLiteral("Charlie page three"), {}, {} },
            } },
        { "a broken image before any text of its page",
            makeContentStreamsPdf({ QByteArray(kZeroWidthInlineImage) + '\n' + showTextOperators(QStringLiteral("Delta after")),
                showTextOperators(QStringLiteral("Echo page two")) }),
            {
                { Outcome::BrokeOff, QString(), QStringLiteral("Delta"), zeroWidth },
                { Outcome::Whole, QStringLiteral("Echo page two"), {}, {} },
            } },
        { "a page tree that claims a third page it lacks",
            makeContentStreamsPdf({ showTextOperators(QStringLiteral("Foxtrot page one")),
                                      showTextOperators(QStringLiteral("Golf page two")) },
                3),
            {
                { Outcome::Whole, QStringLiteral("Foxtrot page one"), {}, {} },
                { Outcome::Whole, QStringLiteral("Golf page two"), {}, {} },
                { Outcome::NotRead, {}, {}, QStringLiteral("cannot find page 3") },
            } },
    };
    for (const auto& file : files) {
        const QString path = write(QStringLiteral("pages.pdf"), file.pdf);
        const auto document = opened(path);
        ASSERT_TRUE(document);
        ASSERT_EQ(document->pageCount(), int(file.pages.size())) << file.name;
        for (int index = 0; index < int(file.pages.size()); ++index) {
            const Page& page = file.pages[size_t(index)];
            SCOPED_TRACE(std::string(file.name) + ", page " + std::to_string(index + 1));
            // The fixture's fault is MuPDF's own: its reading of the page fails there too.
            EXPECT_EQ(muPdfFailure(path, index).isEmpty(), page.outcome == Outcome::Whole) << muPdfFailure(path, index).toStdString();

            const Result<PdfPageText> read = document->pageTextAsFarAsReadable(index, 5'000);
            const Result<QString> whole = document->pageText(index, 5'000);
            if (page.outcome == Outcome::NotRead) {
                EXPECT_TRUE(failureOf(read).text().contains(page.failure)) << failureOf(read).text().toStdString();
                EXPECT_TRUE(failureOf(whole).text().contains(page.failure));
                continue;
            }
            ASSERT_TRUE(read.ok()) << read.error().describe().toStdString();
            EXPECT_TRUE(read.value().text.contains(page.kept)) << read.value().text.toStdString();
            if (!page.notKept.isEmpty()) {
                EXPECT_FALSE(read.value().text.contains(page.notKept)) << read.value().text.toStdString();
            }
            if (page.outcome == Outcome::Whole) {
                EXPECT_FALSE(read.value().brokeOff) << read.value().brokeOff->text().toStdString();
                EXPECT_EQ(read.value().text, textByMuPdf(path, index));
                ASSERT_TRUE(whole.ok());
                EXPECT_EQ(whole.value(), read.value().text);
                continue;
            }
            ASSERT_TRUE(read.value().brokeOff);
            EXPECT_TRUE(read.value().brokeOff->text().contains(page.failure)) << read.value().brokeOff->text().toStdString();
            // A caller that takes pages only whole still gets the page's failure.
            EXPECT_EQ(failureOf(whole).text(), read.value().brokeOff->text());
        }
    }
}

// Pins the fault where a PDF with a password to open it counted 0 pages and was described as a file of none.
TEST_F(PdfDocumentTest, APdfThatNeedsAPasswordFailsToOpenAndOneOnlyAnOwnerLocksReads)
{
    const ScopedPdfTimeBudget budget(kBeyondAnyMachine);
    const QString words = QStringLiteral("Minutes of the board meeting held in March");
    const QByteArray plain = makePdf({ words });

    const auto locked = PdfDocument::open(write(QStringLiteral("locked.pdf"), encryptedPdf(plain, "secret", "owner")));
    const Error error = failureOf(locked);
    EXPECT_EQ(error.kind(), QStringLiteral("PermissionError"));
    EXPECT_TRUE(error.text().contains(QStringLiteral("password"))) << error.text().toStdString();

    const auto ownerOnly = opened(write(QStringLiteral("owner.pdf"), encryptedPdf(plain, "", "owner")));
    ASSERT_TRUE(ownerOnly);
    ASSERT_EQ(ownerOnly->pageCount(), 1);
    const Result<QString> text = ownerOnly->pageText(0, 5'000);
    ASSERT_TRUE(text.ok()) << text.error().describe().toStdString();
    EXPECT_TRUE(text.value().contains(words)) << text.value().toStdString();
}

// AddressSanitizer holds freed memory back (256 MiB by default) to catch its later use, so the process grows by
// that much more than the live memory a read keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kFreedMemoryHeldBack = 256.0;
#else
constexpr double kFreedMemoryHeldBack = 0.0;
#endif

// Pins the fault where a page's text layer had no memory bound: one page of 12 million one-glyph strings (a
// 123 KB file) took 1,059 MiB, 4 million took 376 MiB, although only 5,000 characters were kept, because the
// whole page's structured text was built before it was cut.
TEST_F(PdfDocumentTest, APageOfMillionsOfGlyphsCostsWhatTheCharactersAskedForCost)
{
    const ScopedPdfTimeBudget budget(kBeyondAnyMachine);
    const QString file = write(QStringLiteral("strings.pdf"), makeManyStringsPdf(4'000'000));
    const auto document = opened(file);
    ASSERT_TRUE(document);
    PeakMemory peak;
    peak.start();
    const Result<QString> text = document->pageText(0, 5'000);
    ASSERT_TRUE(text.ok()) << text.error().describe().toStdString();
    EXPECT_TRUE(text.value().startsWith(QString(5'000, QLatin1Char('a'))));
    // Wide margin: the characters kept take a few MiB; the whole page took 376.
    EXPECT_LT(peak.growthMib(), 100.0 + kFreedMemoryHeldBack);
}

// Pins the fault where the render time limit was per page and the text layer had none: three pages that each
// keep a render busy took 20 s each, and nested forms kept the text layer busy for ever. Every pass draws on
// one budget for the file; once it is used up no further pass starts, and each fails at once as a time-out
// that names the file.
TEST_F(PdfDocumentTest, EveryPassOverAFileDrawsOnOneTimeBudget)
{
    // The first pass runs out by construction (it would take minutes); the passes after it must not start, and
    // one that did would cost a budget of its own.
    constexpr auto kBudget = 1500ms;
    const ScopedPdfTimeBudget budget(kBudget);
    const struct {
        const char* name;
        QByteArray pdf;
        bool textFirst; // the first pass reads the text, else it renders
    } files[] = {
        { "three pages of 24 nested forms each",
            makePdfPages({ nestedFormsPage(24), nestedFormsPage(24), nestedFormsPage(24) }), true },
        { "three A4 pages each drawing a 2000 x 2000 image 20,000 times",
            makePdfPages({ repeatedImagePage(), repeatedImagePage(), repeatedImagePage() }, QSize(595, 842)), false },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const auto document = opened(write(QStringLiteral("busy.pdf"), file.pdf));
        ASSERT_TRUE(document);
        ASSERT_EQ(document->pageCount(), 3);
        QElapsedTimer timer;
        timer.start();
        const Error first = file.textFirst ? failureOf(document->pageText(0, 5'000)) : failureOf(document->renderPage(0, 1.2f));
        const qint64 firstMs = timer.elapsed();
        EXPECT_EQ(first.kind(), QStringLiteral("Timeout"));
        EXPECT_TRUE(first.text().contains(QStringLiteral("busy.pdf"))) << first.text().toStdString();
        EXPECT_TRUE(first.text().contains(QStringLiteral("1.5"))) << "names the limit";
        EXPECT_TRUE(document->outOfTime());
        // Wide margin: the budget is 1.5 s, a whole pass minutes.
        EXPECT_LT(firstMs, 60'000);

        timer.restart();
        for (int page = 1; page < 3; ++page) {
            for (const Error& error : { failureOf(document->pageText(page, 5'000)), failureOf(document->renderPage(page, 1.2f)) }) {
                EXPECT_EQ(error.kind(), QStringLiteral("Timeout"));
                EXPECT_TRUE(error.text().contains(QStringLiteral("busy.pdf")));
            }
        }
        // Four refused passes cost nothing; four started ones at least a budget each.
        EXPECT_LT(timer.elapsed(), 2 * kBudget.count()) << "a pass started after the budget was used up";
    }
}

// Pins the fault where a call given up on kept its MuPDF pass running: a stop request on the stop token of
// the work that opened the file ends the pass under way and fails every later one at once.
TEST_F(PdfDocumentTest, AStopRequestEndsThePassUnderWayAndEveryLaterOne)
{
    const ScopedPdfTimeBudget budget(600s);
    const QString file = write(QStringLiteral("nested.pdf"), makePdfPages({ nestedFormsPage(32) }));
    std::stop_source stop;
    std::unique_ptr<PdfDocument> document;
    {
        const CurrentStopScope scope(stop.get_token());
        document = opened(file);
    }
    ASSERT_TRUE(document);
    std::thread requester([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    QElapsedTimer timer;
    timer.start();
    const Error text = failureOf(document->pageText(0, 5'000));
    const qint64 elapsed = timer.elapsed();
    requester.join();
    EXPECT_EQ(text.kind(), QStringLiteral("Timeout"));
    EXPECT_TRUE(text.text().contains(QStringLiteral("nested.pdf"))) << text.text().toStdString();
    EXPECT_LT(elapsed, 120'000); // wide margin: the stop comes after 0.2 s, the pass never ends by itself
    timer.restart();
    EXPECT_EQ(failureOf(document->renderPage(0, 1.2f)).kind(), QStringLiteral("Timeout"));
    EXPECT_LT(timer.elapsed(), 120'000); // a pass that started would run into the 600 s budget
}

} // namespace zev::test
