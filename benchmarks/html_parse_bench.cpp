// Time and peak memory of the HTML text of pages: a 2 GiB .html file read by the extractor (goal: under 5 s
// and 100 MiB, the process's own start included); hostile pages, deep, misnested or with foreign content,
// each read whole (goal: each within 2 s and 200 MiB, in a Release build); and generated pages of 50 KB to
// 5 MB (paragraphs, tables, deep nesting, character references) beside lxml.html's text_content() of the
// same pages in one python3 process (python3-lxml), to show a cost linear in the page (goal: at most 1.2x
// lxml's time, memory above the start at most twice the page).
// Usage: html_parse_bench [--only NAME] | --fuzz PAGES [--seed N]
// --fuzz reads generated pages of random markup (up to 4 MiB, deep and misnested shapes among them) and
// reports the slowest and any past 2 s per MiB; run it in the sanitizer build too.
#include "extract/text/html_text.h"
#include "foundation/folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
        const QString text = zev::visibleHtmlPageText(page);
        const double seconds = secondsSince(start);
        if (seconds > slowest) {
            slowest = seconds;
            slowestSize = page.size();
        }
        if (page.size() >= (qsizetype(1) << 20))
            worstPerMiB = std::max(worstPerMiB, seconds / (double(page.size()) / (1 << 20)));
        const double mebibytes = double(page.size()) / (1 << 20);
        if (seconds > 2 * std::max(1.0, mebibytes)) {
            ++pastLimit;
            std::printf("past 2 s per MiB: page %d (%lld bytes) %.3f s\n", n, static_cast<long long>(page.size()), seconds);
        }
    }
    std::printf("%d pages (seed %u): slowest %.3f s (%lld bytes), worst %.3f s per MiB of the pages of 1 MiB and more, %d past 2 s per MiB\n",
        pages, seed, slowest, static_cast<long long>(slowestSize), worstPerMiB, pastLimit);
    return pastLimit == 0 ? 0 : 1;
}

// The peak memory `work` takes above what the process holds when it starts, in KiB, run in a child of its own.
long peakAboveStartKiB(const std::function<void()>& work)
{
    auto statusKiB = [](const char* field) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1L;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
        return -1L;
    };
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Memory freed stays with the process, so that what it holds at the end is its peak: the kernel's
        // own high-water mark is not kept up to date on every machine (virtual machines' kernels among them).
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        const long start = statusKiB("VmRSS:");
        work();
        const long above = statusKiB("VmRSS:") - start;
        [[maybe_unused]] const ssize_t written = write(fds[1], &above, sizeof above);
        _exit(0);
    }
    close(fds[1]);
    long above = -1;
    if (child < 0 || read(fds[0], &above, sizeof above) != sizeof above)
        above = -1;
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return above;
}

double bestOfThree(const std::function<void()>& work)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

struct GeneratedPage {
    QByteArray kind;
    QByteArray html;
};

// A page of `kind` of about `size` bytes, in UTF-8 with its charset declared.
QByteArray generatedPage(const QByteArray& kind, qsizetype size)
{
    QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + kind + "</title></head><body>\n";
    const qsizetype end = size - 20;
    if (kind == "paragraphs") {
        for (int i = 0; page.size() < end; ++i)
            page += "<p>Paragraph " + QByteArray::number(i) + " of the quarterly report, with <b>a few</b> words in it.</p>\n";
    } else if (kind == "tables") {
        page += "<table>\n";
        for (int i = 0; page.size() < end; ++i)
            page += "<tr><td>" + QByteArray::number(i) + "</td><td>Widget</td><td class=\"n\">3.50</td><td>in stock</td></tr>\n";
        page += "</table>\n";
    } else if (kind == "deep nesting") {
        for (int i = 0; page.size() < end; ++i)
            page += "<div><span>level " + QByteArray::number(i) + " ";
    } else { // character references: about one in every six bytes of the page
        for (int i = 0; page.size() < end; ++i)
            page += "<p>caf&eacute; &amp; th&eacute; &#x4E2D;&#25991; &lt;" + QByteArray::number(i) + "&gt;&nbsp;&copy;</p>\n";
    }
    return page + "</body></html>\n";
}

// lxml.html's text of each page of `folder` in one python3 process: best of three seconds and the peak memory
// above its start (in a child per page, measured as the reader's is), one line each: "name seconds KiB".
const char* const kLxmlScript = R"(
import ctypes, os, sys, time
import lxml.html
folder = sys.argv[1]
def rss(field):
    for line in open('/proc/self/status'):
        if line.startswith(field):
            return int(line.split()[1])
for name in sorted(os.listdir(folder)):
    data = open(os.path.join(folder, name), 'rb').read()
    best = 1e9
    for _ in range(3):
        start = time.perf_counter()
        lxml.html.fromstring(data).text_content()
        best = min(best, time.perf_counter() - start)
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        libc = ctypes.CDLL(None)
        libc.mallopt(-4, 0)        # M_MMAP_MAX: freed memory stays, as in the reader's measurement
        libc.mallopt(-1, 1 << 30)  # M_TRIM_THRESHOLD
        before = rss('VmRSS:')
        text = lxml.html.fromstring(data).text_content()
        os.write(w, str(rss('VmRSS:') - before).encode())
        os._exit(0)
    os.close(w)
    peak = os.read(r, 64).decode()
    os.waitpid(pid, 0)
    print(name, best, peak, flush=True)
)";

// The reader's text of generated pages of 50 KB to 5 MB beside lxml's of the same pages.
void measureScaling(const char* only)
{
    const QByteArray kinds[] = { "paragraphs", "tables", "deep nesting", "references" };
    const qsizetype sizes[] = { 50'000, 200'000, 1'000'000, 5'000'000 };
    QTemporaryDir folder(QDir(zev::private_temp_dir()).filePath(QStringLiteral("html-bench-XXXXXX")));
    std::vector<GeneratedPage> pages;
    for (const QByteArray& kind : kinds) {
        if (only && !kind.contains(only))
            continue;
        for (const qsizetype size : sizes) {
            pages.push_back({ kind, generatedPage(kind, size) });
            QFile file(folder.filePath(QStringLiteral("%1").arg(pages.size() - 1, 3, 10, QLatin1Char('0'))));
            if (!file.open(QIODevice::WriteOnly) || file.write(pages.back().html) != pages.back().html.size()) {
                std::printf("cannot write the generated pages\n");
                return;
            }
        }
    }
    if (pages.empty())
        return;
    QProcess lxml;
    // The system's python3, where Debian's python3-lxml is installed (a python3 of its own may come first on PATH).
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    lxml.start(python, { QStringLiteral("-c"), QString::fromUtf8(kLxmlScript), folder.path() });
    lxml.waitForFinished(-1);
    const QList<QByteArray> lxmlLines = lxml.readAllStandardOutput().trimmed().split('\n');
    if (lxml.exitCode() != 0 || lxmlLines.size() != qsizetype(pages.size()))
        std::printf("lxml gave no figures (is python3-lxml installed?): %s\n", lxml.readAllStandardError().constData());
    std::printf("%-13s %9s %9s %9s %9s %6s %17s %17s %17s\n", "page", "bytes", "reader s", "s/MiB", "lxml s", "ratio",
        "reader mem", "of it decoding", "lxml mem");
    double readerTotal = 0;
    double lxmlTotal = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const QByteArray& html = pages[i].html;
        qsizetype characters = 0;
        // The page read from its bytes, as the extractor reads a file; the decoding column is what a copy of
        // the page in UTF-16 alone would cost.
        const double seconds = bestOfThree([&] { characters = zev::visibleHtmlPageText(html).size(); });
        const long memory = peakAboveStartKiB([&] { characters = zev::visibleHtmlPageText(html).size(); });
        const long decoding = peakAboveStartKiB([&] { characters = zev::decodeHtmlPage(html).size(); });
        double lxmlSeconds = -1;
        long lxmlMemory = -1;
        if (qsizetype(i) < lxmlLines.size()) {
            const QList<QByteArray> fields = lxmlLines[qsizetype(i)].split(' ');
            if (fields.size() == 3) {
                lxmlSeconds = fields[1].toDouble();
                lxmlMemory = fields[2].toLong();
            }
        }
        readerTotal += seconds;
        lxmlTotal += std::max(0.0, lxmlSeconds);
        const double mebibytes = double(html.size()) / (1 << 20);
        std::printf("%-13s %9lld %9.4f %9.4f %9.4f %6.2f %6.1f MiB %5.2fx %6.1f MiB %5.2fx %6.1f MiB %5.2fx  %lld characters\n",
            pages[i].kind.constData(), static_cast<long long>(html.size()), seconds, seconds / mebibytes, lxmlSeconds,
            lxmlSeconds > 0 ? seconds / lxmlSeconds : 0.0, double(memory) / 1024, double(memory) * 1024 / double(html.size()),
            double(decoding) / 1024, double(decoding) * 1024 / double(html.size()), double(lxmlMemory) / 1024,
            double(lxmlMemory) * 1024 / double(html.size()), static_cast<long long>(characters));
    }
    std::printf("all pages: reader %.3f s, lxml %.3f s, ratio %.2f\n", readerTotal, lxmlTotal, lxmlTotal > 0 ? readerTotal / lxmlTotal : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    // Freed memory goes back at once, so that each measurement's peak is its own.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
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
    QByteArray chart = "<h1>Chart</h1><svg><image href=\"logo.png\"/>";
    for (int i = 0; i < 450; ++i)
        chart += "<rect x=\"" + QByteArray::number(i) + "\" width=\"1\" height=\"3\"/>";
    chart += "</svg>" + paragraphs.left(50 * 70);
    struct Page {
        const char* name;
        QByteArray html;
        bool bytes = false; // read from its bytes, as the extractor reads a file (its declarations decide)
    };
    const Page pages[] = {
        { "frameset, 300,000 divs", "<!DOCTYPE html><html><body><frameset>" + QByteArray("<div>").repeated(300000) + "last words", true },
        { "frameset, 600,000 spans", "<!DOCTYPE html><html><body><frameset>" + QByteArray("<span>").repeated(600000) + "last words", true },
        { "math image xmp, divs", "<math><image><xmp>" + QByteArray("<div>").repeated(300000) + "last words", true },
        { "svg image textarea", "<svg><image><textarea>" + QByteArray("<span>").repeated(600000) + "last words", true },
        { "svg chart, paragraphs", chart + "last words", true },
        { "stray span ends", QByteArray("<div>").repeated(300000) + QByteArray("</span>").repeated(300000) + "last words", true },
        { "template table cells", QByteArray("<template><table><td>").repeated(100000) + "last words", true },
        { "10,000 nested tables", QByteArray("<table><tr><td>").repeated(10000) + "x" + QByteArray("</td></tr></table>").repeated(10000) + "last words" },
        { "200,000 nested divs", QByteArray("<div>").repeated(200000) + "x" + QByteArray("</div>").repeated(200000) + "last words" },
        { "60 MiB of paragraphs", QByteArray("<p>some text</p>").repeated(4000000) + "last words" },
        { "li under 399 divs", QByteArray("<div>").repeated(399) + QByteArray("<li></li>").repeated(2000000 / 9) + "last words" },
        { "li under 398 spans", QByteArray("<span>").repeated(398) + QByteArray("<li></li>").repeated(40000) + "last words" },
        { "20,000 unknown charsets", "<html><head>" + labels + "</head><body><p>x</p></body></html>last words", true },
        // Foreign content that ordinary pages hold: read whole.
        { "unclosed svg, 600 p", "<html><body><svg><circle r=1>" + paragraphs + "</body></html>last words" },
        { "600 br in foreignObject", "<html><body><svg><foreignObject>" + lines + "</foreignObject></svg></body></html>last words" },
        { "unclosed math, 600 br", "<html><body><math><mi>x</mi>" + lines + "</body></html>last words" },
    };
    for (const Page& page : pages) {
        if (only && !std::strstr(page.name, only))
            continue;
        const long before = peakKiB();
        const auto start = std::chrono::steady_clock::now();
        const QString text = page.bytes ? zev::visibleHtmlPageText(page.html)
                                        : zev::_strip_html_tags(QString::fromUtf8(page.html));
        const double seconds = secondsSince(start);
        std::printf("%-24s %9lld bytes %6.3f s  peak %6ld MiB (before %ld MiB)  %lld characters  %s\n", page.name,
            static_cast<long long>(page.html.size()), seconds, peakKiB() / 1024, before / 1024, static_cast<long long>(text.size()),
            text.endsWith(QLatin1String("last words")) ? "whole" : "NOT WHOLE");
    }
    measureScaling(only);
    return 0;
}
