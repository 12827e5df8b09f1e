// Time and peak memory of the HTML text of hostile pages: a 2 GiB .html file read by the extractor (goal:
// under 5 s and 100 MiB, the process's own start included), deep nesting and a page above the parser's 4 MiB
// (goal: each within 2 s and 200 MiB). Usage: html_parse_bench
#include "extract/text/html_text.h"
#include "foundation/folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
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

int main()
{
    measureHugeFile(); // first: the peaks below only grow
    struct Page {
        const char* name;
        QByteArray html;
    };
    const Page pages[] = {
        { "10,000 nested tables", QByteArray("<table><tr><td>").repeated(10000) + "x" + QByteArray("</td></tr></table>").repeated(10000) },
        { "200,000 nested divs", QByteArray("<div>").repeated(200000) + "x" + QByteArray("</div>").repeated(200000) },
        { "60 MiB of paragraphs", QByteArray("<p>some text</p>").repeated(4000000) },
    };
    for (const Page& page : pages) {
        const QString html = QString::fromUtf8(page.html);
        const long before = peakKiB();
        const auto start = std::chrono::steady_clock::now();
        const QString text = zev::_strip_html_tags(html);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-22s %6.3f s  peak %6ld MiB (before %ld MiB)  %lld characters\n", page.name, seconds, peakKiB() / 1024,
                    before / 1024, static_cast<long long>(text.size()));
    }
    return 0;
}
