// Time against size for the shapes of a file whose reading once cost the square of its size: HTML pages under
// both of the parser's cuts (4 MiB, 400 levels), a .docx of tables nested with a paragraph at every level (and
// of text boxes nested in boxes and in cells), RTF of control words that show nothing, .xls workbooks whose few
// records stand for much text (cells that name one long string, a string in one-character pieces, a long
// elapsed-time format). Each shape is read at one size and at ten times that size through the reader the
// extractor uses, with the extractor's 5,000-character limit; the best of three runs is shown, with the ratio
// of the two times, the characters read and the peak memory of the reading (the process's resident
// high-water mark, reset before each file). Goal: every file within 2 s in a Release build, and ten times the
// size at most ten times the time. Each page stays under the parser's 4 MiB at ten times, each document's XML
// under the reader's 16 MiB (`--base 10000 docx` reads 100,000 levels at ten times). The .xls shapes at ten
// times are the workbooks of 5,120 cells that name one string of 65,535 characters (104 KB at 2,560 cells:
// `--base 256 one`), of one string of 26,000 characters in pieces of one (195 KB), and of 12,800 numbers in a
// format of 20,003 characters (254 KB).
//
// The best of several runs favours a file small enough that the allocator keeps its memory from run to run
// (a .docx of 20,000 levels then reads in milliseconds, one of 200,000 faults its 100 MB in anew each time):
// `--runs 1` compares first readings, each in memory the process has not used before.
//
//   reader_cost_bench [--runs N] [--base N] [shape...]   N runs of each file, the best shown (default 3);
//       --base: the copies at one size instead of each shape's own; the shapes whose names contain one of the
//       words given (all without)
#include "extract/readers/document_readers.h"
#include "extract/text/html_text.h"
#include "extract/text/text_file_content.h"
#include "foundation/folders.h"

#include "support/zip_fixture.h"
#include "xls_bench_workbooks.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kLimit = 5000;

// A file of `head`, `count` copies of `unit` and `tail`, made as it is read, so that a gigabyte costs no memory.
class RepeatedBytes final : public QIODevice {
public:
    RepeatedBytes(QByteArray head, const QByteArray& unit, qint64 count, QByteArray tail)
        : m_head(std::move(head)), m_unit(unit), m_block(unit.repeated(qsizetype(64 * 1024 / unit.size() + 1))), m_count(count),
          m_tail(std::move(tail))
    {
    }
    qint64 size() const override { return m_head.size() + m_unit.size() * m_count + m_tail.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize && m_at < size()) {
            const qint64 bodyEnd = m_head.size() + m_unit.size() * m_count;
            if (m_at < m_head.size()) {
                done += copy(data + done, maxSize - done, m_head, m_at);
            } else if (m_at < bodyEnd) {
                const qint64 offset = (m_at - m_head.size()) % m_block.size();
                done += copy(data + done, std::min(maxSize - done, bodyEnd - m_at), m_block, offset);
            } else {
                done += copy(data + done, maxSize - done, m_tail, m_at - bodyEnd);
            }
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 copy(char* to, qint64 room, const QByteArray& from, qint64 offset)
    {
        const qint64 n = std::min(room, from.size() - offset);
        std::memcpy(to, from.constData() + offset, size_t(n));
        m_at += n;
        return n;
    }

    QByteArray m_head, m_unit;
    QByteArray m_block; // copies of the unit, a whole number of them, copied from in one piece
    qint64 m_count;
    QByteArray m_tail;
    qint64 m_at = 0;
};

struct Shape {
    const char* name;
    qint64 baseCount; // copies of the repeated unit at one size
    // Makes the file for `count` copies in `folder` and returns a reading of it: the characters read, or -1.
    std::function<std::function<qint64()>(const QString& folder, qint64 count)> prepare;
};

QByteArray repeated(const QByteArray& unit, qint64 count)
{
    return unit.repeated(qsizetype(count));
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return path;
}

std::function<qint64()> htmlReading(const QString& path)
{
    return [path] {
        const auto text = zev::readVisibleHtmlFile(path);
        return text ? qint64(text.value().size()) : -1;
    };
}

// Distinct attribute names (a0, a1, ... in base 36): the parser compares each with every one before it.
QByteArray manyAttributes(qint64 count)
{
    QByteArray out;
    out.reserve(qsizetype(count * 6));
    for (qint64 i = 0; i < count; ++i)
        out += " a" + QByteArray::number(i, 36);
    return out;
}

const QByteArray kWords = QByteArray("Quarterly report of the eastern region with its figures. ").repeated(120);

// A workbook read as the extractor reads it: the .xls reader's chain, without the office application.
std::function<qint64()> xlsReading(const QString& path)
{
    return [path] {
        zev::ReaderServices services;
        services.automationAvailable = [] { return false; };
        return qint64(zev::extract_xls_content(path, kLimit, true, {}, services).text.size());
    };
}

std::vector<Shape> shapes()
{
    auto html = [](const char* name, qint64 base, std::function<QByteArray(qint64)> page) {
        return Shape { name, base, [name, page](const QString& folder, qint64 count) {
                          return htmlReading(writeFile(QDir(folder).filePath(QStringLiteral("page-%1.html").arg(count)), page(count)));
                      } };
    };
    auto docx = [](const char* name, qint64 base, std::function<QByteArray(qint64)> body) {
        return Shape { name, base, [body](const QString& folder, qint64 count) {
                          const QString path = zev::test::writeDocx(QDir(folder).filePath(QStringLiteral("doc-%1.docx").arg(count)), body(count));
                          return std::function<qint64()>([path] { return qint64(zev::extract_docx_content(path, kLimit).text.size()); });
                      } };
    };
    auto xls = [](const char* name, qint64 base, std::function<QString(const QString&, int)> write) {
        return Shape { name, base, [write](const QString& folder, qint64 count) {
                          return xlsReading(write(QDir(folder).filePath(QStringLiteral("book-%1.xls").arg(count)), int(count)));
                      } };
    };
    return {
        html("html: <rt> tags outside a ruby", 100000,
            [](qint64 n) -> QByteArray { return "<html><body><p>" + kWords + "</p>" + repeated("<rt>", n) + "end</body></html>"; }),
        html("html: one <meta> of many attributes", 40000, [](qint64 n) -> QByteArray {
            return "<html><head><meta" + manyAttributes(n) + " charset=\"utf-8\"><title>T</title></head><body><p>" + kWords
                + "</p></body></html>";
        }),
        html("html: self-closed <div/> tags", 50000,
            [](qint64 n) -> QByteArray { return "<html><body><p>" + kWords + "</p>" + repeated("<div/>", n) + "end</body></html>"; }),
        html("html: <span><div></span>, the end tag closing nothing", 20000,
            [](qint64 n) -> QByteArray { return "<html><body><p>" + kWords + "</p>" + repeated("<span><div></span>", n) + "end</body></html>"; }),
        html("html: paragraphs 399 elements deep", 20000, [](qint64 n) -> QByteArray {
            return "<html><body><p>" + kWords + "</p>" + repeated("<div>", 399) + repeated("<p>x</p>", n) + "</body></html>";
        }),
        html("html: bold left open in blocks, each of its own", 10000, [](qint64 n) -> QByteArray {
            QByteArray page = "<html><body><p>" + kWords + "</p>";
            for (qint64 i = 0; i < n; ++i)
                page += "<div><b id=" + QByteArray::number(i) + "></div>x";
            return page + "</body></html>";
        }),
        docx("docx: tables nested with a paragraph at every level", 20000, [](qint64 n) -> QByteArray {
            return repeated("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>ab</w:t></w:r></w:p>", n) + repeated("</w:tc></w:tr></w:tbl>", n);
        }),
        docx("docx: tables nested with text at the bottom only", 40000, [](qint64 n) -> QByteArray {
            return repeated("<w:tbl><w:tr><w:tc>", n) + zev::test::paragraph("bottom") + repeated("</w:tc></w:tr></w:tbl>", n);
        }),
        docx("docx: text boxes nested with a paragraph at every level", 10000, [](qint64 n) -> QByteArray {
            return "<w:p>" + repeated("<w:r><w:t>ab</w:t></w:r><w:r><w:drawing><wps:txbx><w:txbxContent><w:p>", n)
                + repeated("</w:p></w:txbxContent></wps:txbx></w:drawing></w:r>", n) + "</w:p>";
        }),
        docx("docx: text boxes and tables nested in each other, text at the bottom only", 10000, [](qint64 n) -> QByteArray {
            return "<w:p>" + repeated("<w:r><w:drawing><wps:txbx><w:txbxContent><w:tbl><w:tr><w:tc><w:p>", n) + "<w:r><w:t>bottom</w:t></w:r>"
                + repeated("</w:p></w:tc></w:tr></w:tbl></w:txbxContent></wps:txbx></w:drawing></w:r>", n) + "</w:p>";
        }),
        docx("docx: a paragraph of empty text boxes between its words", 10000, [](qint64 n) -> QByteArray {
            return "<w:p>" + repeated("<w:r><w:t>ab </w:t></w:r><w:r><w:pict><v:textbox><w:txbxContent><w:p/></w:txbxContent></v:textbox></w:pict></w:r>", n)
                + "</w:p>";
        }),
        Shape { "rtf: control words that show nothing (\\row)", 25000000, [](const QString&, qint64 n) {
                   return std::function<qint64()>([n] {
                       RepeatedBytes device("{\\rtf1\\ansi Start\\par ", "\\row", n, " tail\\par}");
                       device.open(QIODevice::ReadOnly);
                       const auto text = zev::readTextFileContent(device, QStringLiteral(".rtf"), kLimit);
                       return text ? qint64(text.value().size()) : -1;
                   });
               } },
        xls("xls: cells naming one string of 65,535 characters", 512, xls_bench::writeOneLongStringWorkbook),
        xls("xls: a string in one-character pieces, 2,560 cells", 2600, xls_bench::writeSplitStringWorkbook),
        xls("xls: numbers in an elapsed-time format of 20,003 chars", 1280, xls_bench::writeLongElapsedFormatWorkbook),
    };
}

// The process's resident memory in KiB, and its high-water mark since the last reset.
long statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The best time of `runs` readings; `peakMiB` the most memory the readings took beyond what the process held.
double bestOf(int runs, const std::function<qint64()>& reading, qint64* characters, double* peakMiB)
{
    double best = 1e9;
    resetPeakMemory();
    const long before = statusKiB("VmRSS:");
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        *characters = reading();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    *peakMiB = double(std::max(0L, statusKiB("VmHWM:") - before)) / 1024.0;
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList wanted = app.arguments().mid(1);
    int runs = 3;
    qint64 base = 0;
    while (wanted.size() >= 2 && (wanted.front() == QLatin1String("--runs") || wanted.front() == QLatin1String("--base"))) {
        if (wanted.front() == QLatin1String("--runs"))
            runs = std::max(1, wanted.at(1).toInt());
        else
            base = std::max<qint64>(1, wanted.at(1).toLongLong());
        wanted = wanted.mid(2);
    }
    QTemporaryDir folder(QDir(zev::private_temp_dir()).filePath(QStringLiteral("reader-cost-XXXXXX")));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder for the files\n");
        return 1;
    }
    std::printf("%-56s %12s %9s %7s %8s   %12s %9s %7s %8s   %s\n", "shape", "1x copies", "1x s", "chars", "MiB", "10x copies",
        "10x s", "chars", "MiB", "10x/1x");
    for (const Shape& shape : shapes()) {
        const QString name = QString::fromUtf8(shape.name);
        if (!wanted.isEmpty() && std::none_of(wanted.begin(), wanted.end(), [&](const QString& w) { return name.contains(w); }))
            continue;
        const qint64 one = base > 0 ? base : shape.baseCount;
        qint64 charsOne = 0;
        qint64 charsTen = 0;
        // The first size is shown before the second is read, which takes long where the cost is the square.
        double peakOne = 0;
        double peakTen = 0;
        const double timeOne = bestOf(runs, shape.prepare(folder.path(), one), &charsOne, &peakOne);
        std::printf("%-56s %12lld %9.3f %7lld %8.1f", shape.name, static_cast<long long>(one), timeOne, static_cast<long long>(charsOne),
            peakOne);
        std::fflush(stdout);
        const double timeTen = bestOf(runs, shape.prepare(folder.path(), one * 10), &charsTen, &peakTen);
        std::printf("   %12lld %9.3f %7lld %8.1f   %6.1f\n", static_cast<long long>(one * 10), timeTen, static_cast<long long>(charsTen),
            peakTen, timeTen / std::max(timeOne, 1e-6));
        std::fflush(stdout);
    }
    return 0;
}
