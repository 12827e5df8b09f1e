// A fuzz of the .xls reader and its compound file: workbooks written record by record (cells of every kind,
// shared strings over CONTINUE records, number formats, Excel 95, one encrypted with Excel's default password,
// BIFF4 formulas, many cells naming one long string) in compound files of 512- and 4,096-byte sectors, each
// changed at random (record sizes, types and bodies, records copied or dropped, header fields, bytes of the
// file, the file cut short) and read as the extractor reads it: the workbook's records, then each sheet's
// table and pipe layouts cut at 5,000 characters; and every stream of each compound file read whole. Prints
// the files read, how many the reader refused, the slowest file and its time. Goal: no sanitizer report (a
// build with -DZEV_ASAN=ON) and no file past 2 s in a Release build.
//
//   xls_fuzz_bench [--files N] [--seed S] [--keep FOLDER]   N files (default 20,000) from seed S (default 1);
//       --keep: the slowest file is copied there, and each file before it is read (a crash leaves it there)
//   xls_fuzz_bench --read FILE   reads one file so, with its time
#include "extract/readers/spreadsheet.h"
#include "extract/readers/xls/compound_file.h"
#include "extract/readers/xls/xls_workbook.h"
#include "foundation/folders.h"

#include "support/compound_file_fixture.h"
#include "support/xls_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using zev::test::XlsWriter;

// The workbook streams the files are made from.
std::vector<QByteArray> seedStreams()
{
    std::vector<QByteArray> seeds;
    {
        XlsWriter writer;
        writer.setPieceLimit(40);
        const int date = writer.addCellFormat(14);
        const int elapsed = writer.addCellFormat(writer.addNumberFormat(QStringLiteral("[h]:mm:ss.00")));
        const int quoted = writer.addCellFormat(writer.addNumberFormat(QStringLiteral("0.00 \"kg\";[Red]-0.00")));
        writer.addSheet(QStringLiteral("Cells"));
        writer.text(0, 0, QStringLiteral("Artikel"));
        writer.text(0, 1, QStringLiteral("数量 und Größe"));
        writer.label(0, 2, QStringLiteral("Café"));
        writer.number(1, 0, 27.299999999999997, quoted);
        writer.rk(1, 1, (42u << 2) | 0x02, date);
        writer.mulRk(1, 2, { (1u << 2) | 0x02, 0x3FF80000u, (12345u << 2) | 0x03 }, elapsed);
        writer.boolean(2, 0, true);
        writer.error(2, 1, 0x07);
        writer.formulaNumber(2, 2, 6.5, date);
        writer.formulaText(2, 3, QStringLiteral("Summe über alles ") + QString(60, QLatin1Char('=')));
        writer.formulaBoolean(2, 4, false);
        writer.formulaError(2, 5, 0x2A);
        writer.formulaEmptyText(2, 6);
        writer.setFormulaRecordType(0x0406);
        writer.formulaNumber(3, 0, 3);
        writer.formulaText(3, 1, QStringLiteral("BIFF4"));
        writer.addSheet(QStringLiteral("Chart"), 2);
        writer.addSheet(QStringLiteral("Tall"));
        for (int r = 0; r < 120; ++r)
            writer.text(r, r % 3, QStringLiteral("Zeile %1 — 第%1行").arg(r));
        seeds.push_back(writer.stream());
    }
    {
        XlsWriter writer;
        writer.setBiffVersion(0x0500);
        writer.setCodePage(936, "GBK");
        const int date = writer.addCellFormat(writer.addNumberFormat(QStringLiteral("yyyy-mm-dd")));
        writer.addSheet(QStringLiteral("报销"));
        writer.text(0, 0, QStringLiteral("办公用品"));
        writer.number(1, 0, 45367, date);
        writer.formulaText(1, 1, QStringLiteral("已报销"));
        writer.formulaNumber(1, 2, 4.5);
        seeds.push_back(writer.stream());
    }
    {
        XlsWriter writer;
        writer.setEncryption(XlsWriter::Encryption::Rc4);
        writer.setPieceLimit(300);
        writer.addSheet(QStringLiteral("Sealed"));
        for (int r = 0; r < 30; ++r) {
            writer.text(r, 0, QStringLiteral("Mitarbeiterin %1").arg(r));
            writer.number(r, 1, 4200 + r);
        }
        seeds.push_back(writer.stream());
    }
    {
        XlsWriter writer;
        writer.setPieceLimit(3);
        writer.addSheet(QStringLiteral("Pieces"));
        writer.text(0, 0, QStringLiteral("Notes of the audit, page by page. ").repeated(20));
        for (int cell = 1; cell < 300; ++cell)
            writer.sharedText(cell / 40, cell % 40, 0);
        seeds.push_back(writer.stream());
    }
    {
        XlsWriter writer;
        writer.addSheet(QStringLiteral("Strings"));
        writer.text(0, 0, QStringLiteral("Quarterly figures of the eastern region. ").repeated(1600).left(65535));
        for (int cell = 1; cell < 512; ++cell)
            writer.sharedText(cell / 256, cell % 256, 0);
        seeds.push_back(writer.stream());
    }
    return seeds;
}

// The record headers of a workbook stream, as far as they chain.
std::vector<qsizetype> recordStarts(const QByteArray& stream)
{
    std::vector<qsizetype> starts;
    for (qsizetype at = 0; at + 4 <= stream.size(); at += 4 + qFromLittleEndian<quint16>(stream.constData() + at + 2))
        starts.push_back(at);
    return starts;
}

class Mutator {
public:
    explicit Mutator(std::uint32_t seed)
        : m_random(seed)
    {
    }

    int below(int n) { return int(m_random() % std::uint32_t(std::max(1, n))); }

    std::uint32_t interesting()
    {
        static const std::uint32_t values[] = { 0, 1, 2, 3, 4, 6, 7, 8, 9, 12, 16, 63, 64, 127, 128, 255, 256, 511, 512, 4095,
            4096, 4097, 8224, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFA, 0xFFFFFFFC, 0xFFFFFFFD, 0xFFFFFFFE,
            0xFFFFFFFF };
        return below(4) == 0 ? m_random() : values[below(int(std::size(values)))];
    }

    // A change to the records of a workbook stream.
    void mutateStream(QByteArray& stream)
    {
        static const quint16 types[] = { 0x0006, 0x0206, 0x0406, 0x000A, 0x0022, 0x002F, 0x003C, 0x0042, 0x0085, 0x00BD, 0x00FC, 0x00FD,
            0x00D6, 0x00E0, 0x0203, 0x0204, 0x0205, 0x0207, 0x027E, 0x041E, 0x0809 };
        const std::vector<qsizetype> starts = recordStarts(stream);
        if (starts.empty())
            return;
        const qsizetype at = starts[size_t(below(int(starts.size())))];
        // The last record's size may say more than the stream holds.
        const quint16 size = quint16(std::min<qsizetype>(qFromLittleEndian<quint16>(stream.constData() + at + 2), stream.size() - at - 4));
        switch (below(7)) {
        case 0:
            qToLittleEndian<quint16>(quint16(interesting()), stream.data() + at + 2);
            break;
        case 1:
            qToLittleEndian<quint16>(types[below(int(std::size(types)))], stream.data() + at);
            break;
        case 2:
            for (int n = below(4) + 1; n > 0 && size > 0; --n)
                stream[at + 4 + below(size)] = char(below(3) == 0 ? interesting() : m_random());
            break;
        case 3: {
            // A 16- or 32-bit field of the body set to a value at an edge.
            if (size >= 4) {
                const qsizetype field = at + 4 + below(size - 3);
                if (below(2) == 0)
                    qToLittleEndian<quint16>(quint16(interesting()), stream.data() + field);
                else
                    qToLittleEndian<quint32>(interesting(), stream.data() + field);
            }
            break;
        }
        case 4:
            stream.insert(at, stream.mid(at, 4 + size).repeated(below(50) + 1));
            break;
        case 5:
            stream.remove(at, 4 + size);
            break;
        default: {
            QByteArray body(below(40), '\0');
            for (char& c : body)
                c = char(m_random());
            stream.insert(at, XlsWriter::record(types[below(int(std::size(types)))], body));
            break;
        }
        }
    }

    // A change to the bytes of the compound file.
    void mutateFile(QByteArray& file)
    {
        if (file.size() < 512)
            return;
        switch (below(4)) {
        case 0: {
            // A field of the header: its shape, its counts, the places of the directory, tables and lists.
            static const int fields[] = { 0x18, 0x1A, 0x1C, 0x1E, 0x20, 0x2C, 0x30, 0x38, 0x3C, 0x40, 0x44, 0x48, 0x4C, 0x50 };
            const int field = fields[below(int(std::size(fields)))];
            if (field <= 0x20)
                qToLittleEndian<quint16>(quint16(interesting()), file.data() + field);
            else
                qToLittleEndian<quint32>(interesting(), file.data() + field);
            break;
        }
        case 1:
            for (int n = below(16) + 1; n > 0; --n)
                file[512 + below(int(file.size() - 512))] = char(m_random());
            break;
        case 2:
            // A word of a sector (an allocation table's link, a directory entry's field).
            qToLittleEndian<quint32>(interesting(), file.data() + 512 + 4 * below(int((file.size() - 512) / 4)));
            break;
        default:
            file.truncate(below(int(file.size())));
            break;
        }
    }

private:
    std::mt19937 m_random;
};

// Reads the file as the extractor's .xls reader does, and every stream of its compound file; the characters
// read, so that nothing is left out as unused.
qint64 readAll(const QString& path, bool* refused)
{
    qint64 characters = 0;
    auto workbook = zev::readXlsWorkbook(path);
    *refused = !workbook.ok();
    if (workbook.ok()) {
        for (const zev::Sheet& sheet : workbook.value().sheets) {
            characters += tableLayoutText(sheet, 5000).value_or(QString()).size();
            characters += pipeLayoutText(sheet, zev::DateStyle::NoLeadingZeros, 5000).size();
        }
    }
    if (auto file = zev::cfb::CompoundFile::open(path); file.ok()) {
        for (const zev::cfb::StreamEntry& entry : file.value()->rootStreams()) {
            auto stream = file.value()->openStream(entry);
            if (!stream.ok())
                continue;
            std::vector<std::uint8_t> chunk(64 * 1024);
            for (std::int64_t at = 0; at < stream.value()->size(); at += std::int64_t(chunk.size())) {
                const std::size_t count = std::size_t(std::min<std::int64_t>(std::int64_t(chunk.size()), stream.value()->size() - at));
                if (!stream.value()->read(at, count, chunk.data()))
                    break;
                characters += qint64(count);
            }
        }
    }
    return characters;
}

QString optionValue(const QStringList& args, const char* name, const QString& otherwise)
{
    const qsizetype at = args.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : otherwise;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = std::max(1, optionValue(args, "--files", QStringLiteral("20000")).toInt());
    const std::uint32_t seed = optionValue(args, "--seed", QStringLiteral("1")).toUInt();
    const QString keep = optionValue(args, "--keep", QString());
    if (const QString one = optionValue(args, "--read", QString()); !one.isEmpty()) {
        bool wasRefused = false;
        const auto start = std::chrono::steady_clock::now();
        const qint64 read = readAll(one, &wasRefused);
        std::printf("%s: %s, %lld characters and bytes, %.3f s\n", qPrintable(one), wasRefused ? "refused" : "read", static_cast<long long>(read),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return 0;
    }
    QTemporaryDir folder(QDir(zev::private_temp_dir()).filePath(QStringLiteral("xls-fuzz-XXXXXX")));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder for the files\n");
        return 1;
    }
    const std::vector<QByteArray> seeds = seedStreams();
    Mutator mutator(seed);
    const QString path = folder.filePath(QStringLiteral("fuzzed.xls"));
    const QString container = folder.filePath(QStringLiteral("container.bin"));
    double slowest = 0;
    int slowestIndex = -1;
    int refused = 0;
    double total = 0;
    for (int i = 0; i < files; ++i) {
        QByteArray stream = seeds[size_t(mutator.below(int(seeds.size())))];
        for (int n = mutator.below(3); n > 0; --n)
            mutator.mutateStream(stream);
        const unsigned sectorSize = mutator.below(4) == 0 ? 4096 : 512;
        if (zev::test::writeCompoundFile(container, { { "Workbook", stream } }, sectorSize).isEmpty()) {
            std::fprintf(stderr, "cannot write the compound file\n");
            return 1;
        }
        QFile written(container);
        if (!written.open(QIODevice::ReadOnly))
            return 1;
        QByteArray bytes = written.readAll();
        written.close();
        if (mutator.below(2) == 0)
            mutator.mutateFile(bytes);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            return 1;
        out.close();
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            QFile::remove(QDir(keep).filePath(QStringLiteral("current.xls")));
            QFile::copy(path, QDir(keep).filePath(QStringLiteral("current.xls")));
        }
        bool wasRefused = false;
        const auto start = std::chrono::steady_clock::now();
        readAll(path, &wasRefused);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += seconds;
        refused += wasRefused ? 1 : 0;
        if (seconds > slowest) {
            slowest = seconds;
            slowestIndex = i;
            if (!keep.isEmpty()) {
                QFile::remove(QDir(keep).filePath(QStringLiteral("slowest.xls")));
                QFile::copy(path, QDir(keep).filePath(QStringLiteral("slowest.xls")));
            }
        }
        if ((i + 1) % 2000 == 0) {
            std::printf("%d files, slowest %.3f s (file %d)\n", i + 1, slowest, slowestIndex);
            std::fflush(stdout);
        }
    }
    std::printf("%d files from seed %u: %d refused by the reader, %.1f ms a file on average, slowest %.3f s (file %d); goal: "
                "none past 2 s (%s)\n",
        files, seed, refused, 1000.0 * total / files, slowest, slowestIndex, slowest <= 2.0 ? "met" : "NOT met");
    return slowest <= 2.0 ? 0 : 1;
}
