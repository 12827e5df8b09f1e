// Time and peak memory of the HTML text of hostile pages: a 2 GiB .html file read by the extractor (goal:
// under 5 s and 100 MiB, the process's own start included), deep nesting, a page above the parser's 4 MiB,
// foreign content and pages whose tags each cost the parser a walk of 400 open elements (goal: each within
// 2 s and 200 MiB, in a Release build).
// Usage: html_parse_bench [--only NAME] | --fuzz PAGES [--seed N]
// --fuzz reads generated pages of random markup (up to 4 MiB, deep and misnested shapes among them) and
// reports the slowest and any past 2 s; run it in the sanitizer build too.
#include "extract/text/html_markup_bounds.h"
#include "extract/text/html_text.h"
#include "foundation/folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/resource.h>

namespace {

long peakKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// A 2 GiB page: 8 MiB of paragraphs, then a hole the file system keeps without disk space (the bytes of a
// read would cost as much as real ones).
void measureHugeFile()
{
    QTemporaryDir folder(QDir(zev::private_temp_dir()).filePath(QStringLiteral("html-bench-XXXXXX")));
    QFile file(folder.filePath(QStringLiteral("huge.html")));
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write("<html><head><meta charset=\"utf-8\"><title>Huge</title></head><body>\n"
                      + QByteArray("<p>Quarterly report paragraph with some words in it.</p>\n").repeated(150000))
            < 0
        || !file.resize(qint64(2) << 30)) {
        std::printf("cannot write the 2 GiB page\n");
        return;
    }
    file.close();
    const long before = peakKiB();
    const auto start = std::chrono::steady_clock::now();
    const auto text = zev::readVisibleHtmlFile(file.fileName());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s %6.3f s  peak %6ld MiB (before %ld MiB)  %lld characters\n", "2 GiB .html file", seconds, peakKiB() / 1024,
                before / 1024, text ? static_cast<long long>(text.value().size()) : -1LL);
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Random markup: runs of fragments from a small pool, so that a page repeats a few shapes (deep ones among
// them), with some bytes changed at random.
QByteArray fuzzPage(std::mt19937& random)
{
    static const char* const fragments[] = { "<div>", "</div>", "<p>", "</p>", "<b>", "</b>", "<i>", "</i>", "<a href=x>", "</a>",
        "<table>", "</table>", "<tr>", "</tr>", "<td>", "</td>", "<th>", "<tbody>", "<caption>", "<colgroup>", "<col>", "<li>",
        "</li>", "<ul>", "<ol>", "<dd>", "<dt>", "<span>", "</span>", "<svg>", "</svg>", "<math>", "</math>", "<mi>", "</mi>",
        "<foreignObject>", "</foreignObject>", "<desc>", "<title>", "</title>", "<g>", "</g>", "<path/>", "<br>", "</br>",
        "<img>", "<select>", "</select>", "<option>", "<optgroup>", "<h1>", "</h1>", "<h2>", "</h2>", "<form>", "</form>",
        "<button>", "<font color=red>", "<font>", "</font>", "<nobr>", "<object>", "</object>", "<ruby>", "<rt>", "<rp>",
        "<template>", "</template>", "<x-a>", "</x-b>", "<u>", "<strong>", "<em>", "<center>", "<pre>", "<input type=hidden>",
        "<hr>", "<textarea>t</textarea>", "<style>s</style>", "<script>x</script>", "x", "  ", "\n", "text ",
        "<annotation-xml encoding=text/html>", "<mtext>", "<![CDATA[c]]>", "<!-- c -->", "<b id=1>", "<b id=2>", "<s>",
        "<address>", "<plaintext>", "<frameset>", "<meta charset=\"x-made-up\">", "<meta charset=utf-8>", "<!DOCTYPE html>",
        "&amp;", "<p title=\"a>b\">", "<div " };
    const int count = int(std::size(fragments));
    std::vector<int> pool(3 + random() % 12);
    for (int& fragment : pool)
        fragment = int(random() % unsigned(count));
    const qsizetype size = qsizetype(1000) << (random() % 13); // 1 KB to 4 MB
    QByteArray page;
    while (page.size() < size) {
        const char* fragment = fragments[pool[random() % pool.size()]];
        page += QByteArray(fragment).repeated(1 + int(random() % 50));
    }
    for (int flips = int(random() % 4); flips > 0; --flips)
        page[qsizetype(random() % unsigned(page.size()))] = char(random() % 256);
    return page;
}

int fuzz(int pages, unsigned seed)
{
    std::mt19937 random(seed);
    double slowest = 0;
    qsizetype slowestSize = 0;
    int pastLimit = 0;
    double worstPerMiB = 0;
    for (int n = 0; n < pages; ++n) {
        const QByteArray page = fuzzPage(random);
        const auto start = std::chrono::steady_clock::now();
        const QString text = zev::visibleHtmlText(zev::decodeHtmlPage(page));
        const double seconds = secondsSince(start);
        if (seconds > slowest) {
            slowest = seconds;
            slowestSize = page.size();
        }
        if (page.size() >= (qsizetype(1) << 20))
            worstPerMiB = std::max(worstPerMiB, seconds / (double(page.size()) / (1 << 20)));
        if (seconds > 2) {
            ++pastLimit;
            std::printf("past 2 s: page %d (%lld bytes) %.3f s\n", n, static_cast<long long>(page.size()), seconds);
        }
    }
    std::printf("%d pages (seed %u): slowest %.3f s (%lld bytes), worst %.3f s per MiB of the pages of 1 MiB and more, %d past 2 s\n",
        pages, seed, slowest, static_cast<long long>(slowestSize), worstPerMiB, pastLimit);
    return pastLimit == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* only = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--fuzz") == 0) {
            unsigned seed = 1;
            for (int j = 1; j + 1 < argc; ++j)
                if (std::strcmp(argv[j], "--seed") == 0)
                    seed = unsigned(std::atoi(argv[j + 1]));
            return fuzz(std::atoi(argv[i + 1]), seed);
        }
        if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    if (!only)
        measureHugeFile(); // first: the peaks below only grow
    QByteArray labels;
    for (int i = 0; i < 20000; ++i)
        labels += "<meta charset=\"unknown" + QByteArray::number(i) + "\">";
    QByteArray paragraphs;
    QByteArray lines;
    for (int i = 0; i < 600; ++i) {
        paragraphs += "<p>Paragraph " + QByteArray::number(i) + " of the quarterly report, with a few words in it.\n";
        lines += "Line " + QByteArray::number(i) + " of the diagram's legend<br>\n";
    }
    struct Page {
        const char* name;
        QByteArray html;
        bool bytes = false; // read from its bytes, as the extractor reads a file (its declarations decide)
    };
    const Page pages[] = {
        { "10,000 nested tables", QByteArray("<table><tr><td>").repeated(10000) + "x" + QByteArray("</td></tr></table>").repeated(10000) },
        { "200,000 nested divs", QByteArray("<div>").repeated(200000) + "x" + QByteArray("</div>").repeated(200000) },
        { "60 MiB of paragraphs", QByteArray("<p>some text</p>").repeated(4000000) },
        // Each tag of these walks the 400 elements open, in the parser and in the scan before it.
        { "li under 399 divs", QByteArray("<div>").repeated(399) + QByteArray("<li></li>").repeated(2000000 / 9) },
        { "li under 1 div", QByteArray("<div>") + QByteArray("<li></li>").repeated(1600000 / 9) },
        { "li under 398 spans", QByteArray("<span>").repeated(398) + QByteArray("<li></li>").repeated(40000) },
        { "20,000 unknown charsets", "<html><head>" + labels + "</head><body><p>x</p></body></html>", true },
        // Foreign content that ordinary pages hold: read whole.
        { "unclosed svg, 600 p", "<html><body><svg><circle r=1>" + paragraphs + "</body></html>" },
        { "600 br in foreignObject", "<html><body><svg><foreignObject>" + lines + "</foreignObject></svg></body></html>" },
        { "unclosed math, 600 br", "<html><body><math><mi>x</mi>" + lines + "</body></html>" },
    };
    for (const Page& page : pages) {
        if (only && !std::strstr(page.name, only))
            continue;
        zev::MarkupBoundsReport bounds;
        auto start = std::chrono::steady_clock::now();
        zev::boundedMarkup(page.html.left(zev::kMaxParsedBytes), &bounds);
        const double scan = secondsSince(start);
        const long before = peakKiB();
        start = std::chrono::steady_clock::now();
        const QString text = page.bytes ? zev::visibleHtmlText(zev::decodeHtmlPage(page.html))
                                        : zev::_strip_html_tags(QString::fromUtf8(page.html));
        const double seconds = secondsSince(start);
        std::printf("%-24s %6.3f s (scan %6.3f s)  peak %6ld MiB (before %ld MiB)  %lld characters  %s\n", page.name, seconds, scan,
            peakKiB() / 1024, before / 1024, static_cast<long long>(text.size()),
            bounds.nestingCut >= 0 ? "cut: nesting" : bounds.stepsCut >= 0 ? "cut: parser steps" : "whole");
    }
    return 0;
}
