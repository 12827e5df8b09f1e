// Time and peak memory of the HTML text of hostile pages: deep nesting and a page above the parser's
// 4 MiB. Goal: each page within 2 s and 200 MiB. Usage: html_parse_bench
#include "extract/text/html_text.h"

#include <QByteArray>
#include <QString>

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

int main()
{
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
