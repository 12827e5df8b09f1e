// Times the content extractor over generated documents of every format it reads (one process, the median of
// several runs per file, the cache emptied before each), beside `mutool draw -F txt` for the PDFs and
// `pandoc -t plain` for the .docx files when those programs are installed (skipped otherwise). The legacy
// .doc, .xls and .ppt files are made with LibreOffice and read through the LibreOffice the program keeps
// open, beside a new `soffice --convert-to` process per file (the way they were read before).
//
//   extractor_bench [runs per file, default 15]
//   extractor_bench --legacy N [--baseline M]   a folder of N generated .doc/.xls/.ppt files (in turn) read
//       through the kept LibreOffice: the first file (LibreOffice's start included), the median of the others,
//       the whole folder, LibreOffice's resident memory every 50 files; beside one `soffice --convert-to`
//       process per file for the first M of them (default N; the folder's figure is M's mean times N when
//       M < N), and beside the floor: the same .doc and .ppt files loaded, read (a .doc stored as text with
//       LibreOffice's own filter) and closed by a bare script through the same kept LibreOffice. The .doc files
//       take four shapes in turn: pages of text, a form that opens with a table, a 200x5 table with a 2x2 table
//       later, a form with a small table later; each shape has its own ratio to the floor.
//   extractor_bench --files FILE...   each file read once through the extractor (LibreOffice started before
//       the timing): milliseconds, the reader's label and the start of the text
//   extractor_bench --organise N   an organise job (4 workers, local model mode) over N generated legacy files
//       against the test suite's fake model server that answers at once: seconds, extraction time-outs in the
//       log, and how many files' texts reached the model. Run it under `taskset -c 0,1` for a 2-core machine.
//   extractor_bench --xls [runs]   the .xls set alone (also part of the default run): 12 workbooks with formulas
//       of four shapes (a ledger, a report of three sheets, a 3,000-row table, a sheet in Chinese), written by
//       LibreOffice with every formula computed, and 6 of Excel 95 in the same shapes, each read by the
//       extractor and by FreeXL alone, side by side; then a workbook of 65,000 rows beside one of 100
//   extractor_bench --xls-rows [runs]   that last part alone, with the time to open each compound file
//   extractor_bench --organise-xls N   organise jobs (10 workers, local model mode) over N such workbooks as
//       .xls and over the same as .xlsx, against the fake model server that answers at once: files per second
//       of each and their ratio, and whether the .xls job started LibreOffice
#include "engine/task_orchestrator.h"
#include "extract/content_extractor.h"
#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_profile.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "extract/readers/spreadsheet.h"
#include "extract/readers/xls/biff_stream.h"
#include "extract/readers/xls/xls_workbook.h"

#include "support/fake_openai_server.h"
#include "xls_bench_workbooks.h"

#include "support/office_fixture.h"
#include "support/pdf_fixture.h"
#include "support/zip_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <set>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>
#include <xlsxwriter.h>

namespace {

double medianMs(int runs, const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The median time of an outside program on a file, or nothing when it is missing or fails.
std::optional<double> programMs(const QString& program, const QStringList& arguments, int runs)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return std::nullopt;
    bool failed = false;
    const double ms = medianMs(runs, [&] {
        QProcess process;
        process.setProgram(path);
        process.setArguments(arguments);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        failed = failed || !process.waitForFinished(60000) || process.exitCode() != 0;
    });
    if (failed)
        return std::nullopt;
    return ms;
}

QString write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QString paragraphText(int i)
{
    return QStringLiteral("Paragraph %1 of the quarterly report: sales in the northern region grew while costs fell, "
                          "and the board approved the plan for the next year.")
        .arg(i);
}

struct Document {
    QString path;
    QString comparedWith; // "mutool", "pandoc" or empty
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// LibreOffice's own program on PATH, empty when it is missing.
QString sofficeProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

// One `soffice --convert-to` process for `sources`, writing into `outDir`; true when it ended well.
bool convertAll(const QStringList& sources, const QString& format, const QString& outDir, const QString& profile)
{
    zev::prepareLibreOfficeProfile(profile);
    QDir().mkpath(outDir);
    QProcess process;
    process.setProgram(sofficeProgram());
    process.setArguments(QStringList { QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
                             QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                             QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outDir }
        + sources);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    return process.waitForFinished(1800000) && process.exitCode() == 0;
}

// A form as offices write them: a table of 24 cells first (the marker in its first cell), two short paragraphs
// after it.
QByteArray formPage(const QString& marker)
{
    QByteArray rows;
    for (int r = 0; r < 6; ++r) {
        rows += "<tr>";
        for (int c = 0; c < 4; ++c) {
            const int n = r * 4 + c;
            rows += "<td>" + (n == 0 ? marker.toUtf8() + " " : QByteArray()) + "字段 " + QByteArray::number(n + 1)
                + ": the applicant's details as entered on the form, Straße und Ort</td>";
        }
        rows += "</tr>";
    }
    return "<table border=\"1\">" + rows + "</table><p>Signed and dated by the applicant.</p><p>审核意见：同意。</p>";
}

// A small table of two rows of two cells.
QByteArray smallTable()
{
    return "<table border=\"1\"><tr><td>Approved by</td><td>审批人</td></tr><tr><td>Date</td><td>2024-05-01</td></tr></table>";
}

// A long table of 200 rows of 5 cells first (the marker in its first cell), a paragraph and a small table after it.
QByteArray longTablePage(const QString& marker)
{
    QByteArray rows;
    for (int r = 0; r < 200; ++r) {
        rows += "<tr>";
        for (int c = 0; c < 5; ++c)
            rows += "<td>" + (r == 0 && c == 0 ? marker.toUtf8() + " " : QByteArray()) + "row " + QByteArray::number(r + 1) + " 列 "
                + QByteArray::number(c + 1) + "</td>";
        rows += "</tr>";
    }
    return "<table border=\"1\">" + rows + "</table><p>Totals as listed above.</p>" + smallTable() + "<p>Ende der Liste.</p>";
}

// The shapes of the legacy .doc files, in turn.
enum class DocShape { Text, Form, LongTableThenSmallTable, FormThenSmallTable };
constexpr int kDocShapes = 4;
const char* const kDocShapeNames[kDocShapes] = { "pages of text", "a form that opens with a table",
    "a 200x5 table, then a 2x2 table", "a form, then a small table" };

// The shape of the legacy file `i` when it is a .doc (i % 3 == 0).
DocShape docShapeOf(int i)
{
    return DocShape((i / 3) % kDocShapes);
}

// Writes `count` legacy files, .doc, .xls and .ppt in turn, into `folder`; each holds its marker
// "LEGACY<i>MARK": a document of one of the shapes in turn (a few pages of text with ü, ß and Chinese, a form
// that opens with a table, a long table with a small one later, a form with a small table later), a workbook
// of two sheets, a deck with an empty slide. Returns their paths in order (empty when
// LibreOffice could not write them).
QStringList writeLegacyFiles(const QString& folder, int count)
{
    const QString sources = QDir(folder).filePath(QStringLiteral("sources"));
    QDir().mkpath(sources);
    QStringList byFormat[3];
    QStringList forms;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString marker = QStringLiteral("LEGACY%1MARK").arg(i);
        const QString base = QDir(sources).filePath(QStringLiteral("legacy_%1").arg(i, 3, 10, QLatin1Char('0')));
        const DocShape shape = docShapeOf(i);
        if (i % 3 == 0 && shape == DocShape::Form) {
            forms << zev::test::writeHtmlPage(base + QStringLiteral(".html"), formPage(marker));
        } else if (i % 3 == 0 && shape == DocShape::LongTableThenSmallTable) {
            forms << zev::test::writeHtmlPage(base + QStringLiteral(".html"), longTablePage(marker));
        } else if (i % 3 == 0 && shape == DocShape::FormThenSmallTable) {
            forms << zev::test::writeHtmlPage(base + QStringLiteral(".html"), formPage(marker) + smallTable() + "<p>Ende.</p>");
        } else if (i % 3 == 0) {
            QStringList paragraphs { marker + QStringLiteral(" Grüße aus der Straße, 季度报告") };
            for (int p = 0; p < 60; ++p)
                paragraphs << paragraphText(p);
            byFormat[0] << zev::test::writeWordPackage(base + QStringLiteral(".docx"), paragraphs);
        } else if (i % 3 == 1) {
            zev::test::SheetRows rows { { "Item", "Amount", "Note" } };
            for (int r = 0; r < 30; ++r)
                rows.push_back({ QStringLiteral("item %1").arg(r), QString::number(r * 7), QStringLiteral("Größe 中文") });
            byFormat[1] << zev::test::writeWorkbookPackage(base + QStringLiteral(".xlsx"),
                { { QStringLiteral("Summary"), { { "Name", "Value" }, { marker, "total" } } }, { QStringLiteral("Details"), rows } });
        } else {
            byFormat[2] << zev::test::writePresentationPackage(base + QStringLiteral(".pptx"),
                { { marker + QStringLiteral(" review"), paragraphText(1) }, {}, { QStringLiteral("Nächste Schritte"), paragraphText(2) } });
        }
        paths << QDir(folder).filePath(QStringLiteral("legacy_%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(i % 3 == 0 ? "doc" : i % 3 == 1 ? "xls" : "ppt"));
    }
    const QString profile = QDir(folder).filePath(QStringLiteral("writer-profile"));
    const char* formats[] = { "doc", "xls", "ppt" };
    for (int f = 0; f < 3; ++f)
        if (!byFormat[f].isEmpty() && !convertAll(byFormat[f], QString::fromLatin1(formats[f]), folder, profile))
            return {};
    if (!forms.isEmpty() && !convertAll(forms, QStringLiteral("doc:MS Word 97"), folder, profile))
        return {};
    for (const QString& path : paths)
        if (!QFileInfo::exists(path))
            return {};
    return paths;
}

// The resident memory of a process in MiB, or -1.
double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

qint64 keptOfficeProcess()
{
    const auto platform = std::dynamic_pointer_cast<zev::LibreOfficeAutomation>(zev::officeAutomationPlatform());
    if (!platform)
        return 0;
    return zev::run_in_com_thread([platform](zev::COMWorker&) { return platform->officeProcessId(); }, 60);
}

// On the automation thread: the pipe of the kept LibreOffice, empty when none runs.
QString keptOfficePipe()
{
    const auto platform = std::dynamic_pointer_cast<zev::LibreOfficeAutomation>(zev::officeAutomationPlatform());
    if (!platform)
        return {};
    return zev::run_in_com_thread([platform](zev::COMWorker&) { return platform->officePipe(); }, 60);
}

// Loads, reads and closes each file whose path comes on a line of its input, through the LibreOffice on the pipe
// it is given: as the program loads documents (a document model alone, without a window or view, read-only),
// with its filter known beforehand, and the least reading of each kind (a .doc is stored with LibreOffice's own
// text filter into the folder it is given, and that text read; a .ppt's shapes give their strings); answers each
// with the file's milliseconds.
const char* const kBareScript = R"PY(
import os, sys, time
import uno
from com.sun.star.beans import PropertyValue

def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p

local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % sys.argv[1])
KINDS = {".doc": ("com.sun.star.text.TextDocument", "MS Word 97"),
         ".ppt": ("com.sun.star.presentation.PresentationDocument", "MS PowerPoint 97")}
for line in sys.stdin:
    path = line.rstrip("\n")
    service, filter_name = KINDS[os.path.splitext(path)[1]]
    start = time.perf_counter()
    document = context.ServiceManager.createInstanceWithContext(service, context)
    document.load((prop("URL", uno.systemPathToFileUrl(path)), prop("FilterName", filter_name), prop("ReadOnly", True),
                   prop("MacroExecutionMode", 0), prop("UpdateDocMode", 0)))
    if service == "com.sun.star.text.TextDocument":
        text = os.path.join(sys.argv[2], "floor.txt")
        document.storeToURL(uno.systemPathToFileUrl(text), (prop("FilterName", "Text (encoded)"), prop("FilterOptions", "UTF8")))
        with open(text, "rb") as stored:
            stored.read()
    else:
        pages = document.getDrawPages()
        for index in range(pages.getCount()):
            page = pages.getByIndex(index)
            for shape in range(page.getCount()):
                try:
                    page.getByIndex(shape).getString()
                except AttributeError:
                    pass
    document.close(True)
    print("%.3f" % ((time.perf_counter() - start) * 1000), flush=True)
os._exit(0)
)PY";

// The floor of the kept LibreOffice: the bare script, connected to the same LibreOffice as the program. Each
// file is read by it right after the program read it, so that both see the same load on the machine.
class BareScript {
public:
    BareScript(const QString& pipe, const QString& work)
    {
        if (pipe.isEmpty())
            return;
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({ QStringLiteral("-I"), write(QDir(work).filePath(QStringLiteral("bare.py")), kBareScript), pipe, work });
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        m_process.waitForStarted();
    }
    ~BareScript()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }

    // Milliseconds for `path`, or nothing once the script failed.
    std::optional<double> read(const QString& path)
    {
        if (m_process.state() != QProcess::Running)
            return std::nullopt;
        m_process.write(QFile::encodeName(path) + '\n');
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(120000))
                return std::nullopt;
        return m_process.readLine().trimmed().toDouble();
    }

private:
    QProcess m_process;
};

const char* verdict(bool met)
{
    return met ? "met" : "missed";
}

// The way legacy files were read before: one `soffice --convert-to` process per file (its profile set up by an
// untimed first conversion), then the Office Open XML package read back. Milliseconds per file.
std::vector<double> conversionPerFileMs(const QStringList& files, const QString& work)
{
    const QString profile = QDir(work).filePath(QStringLiteral("convert-profile"));
    std::vector<double> times;
    const auto formatOf = [](const QString& path) {
        const QString suffix = QFileInfo(path).suffix();
        return suffix == QLatin1String("doc") ? QStringLiteral("docx") : suffix == QLatin1String("xls") ? QStringLiteral("xlsx") : QStringLiteral("pptx");
    };
    if (files.isEmpty() || !convertAll({ files.front() }, formatOf(files.front()), QDir(work).filePath(QStringLiteral("warm")), profile))
        return times;
    for (int i = 0; i < files.size(); ++i) {
        const QString out = QDir(work).filePath(QStringLiteral("out%1").arg(i));
        QElapsedTimer timer;
        timer.start();
        if (!convertAll({ files[i] }, formatOf(files[i]), out, profile))
            return {};
        zev::ContentExtractor reader;
        reader.extract(QDir(out).filePath(QFileInfo(files[i]).completeBaseName() + QLatin1Char('.') + formatOf(files[i])));
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        QDir(out).removeRecursively();
    }
    return times;
}

int runLegacyFolder(int count, int baselineCount)
{
    if (sofficeProgram().isEmpty()) {
        std::printf("LibreOffice not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const QStringList files = writeLegacyFiles(dir.path(), count);
    if (files.isEmpty()) {
        std::printf("LibreOffice could not write the legacy files\n");
        return 1;
    }
    zev::ExtractorConfig config;
    config.is_local = true;
    zev::ContentExtractor extractor(config);
    std::vector<double> times;
    int withText = 0;
    // The floor's reads of the .doc and .ppt files after the first (those that LibreOffice reads), beside the
    // program's: one group for each shape of .doc, the last for the .ppt files. They are not part of the
    // folder's time.
    constexpr int kPptGroup = kDocShapes;
    const auto groupOf = [](int i) { return i % 3 == 0 ? int(docShapeOf(i)) : kPptGroup; };
    std::optional<BareScript> bare;
    std::vector<double> floorOf[kPptGroup + 1];
    std::vector<double> oursOf[kPptGroup + 1];
    bool floorComplete = true;
    qint64 floorNs = 0;
    QElapsedTimer folderTimer;
    folderTimer.start();
    for (int i = 0; i < files.size(); ++i) {
        QElapsedTimer timer;
        timer.start();
        const zev::ExtractionResult result = extractor.extract(files[i]);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (result.text.contains(QStringLiteral("LEGACY%1MARK").arg(i)))
            ++withText;
        if ((i + 1) % 50 == 0)
            std::printf("after %d files: LibreOffice resident %.1f MiB\n", i + 1, residentMiB(keptOfficeProcess()));
        if (i == 0 || i % 3 == 1 || !floorComplete)
            continue;
        QElapsedTimer floorTimer;
        floorTimer.start();
        if (!bare)
            bare.emplace(keptOfficePipe(), dir.path());
        const std::optional<double> floorMs = bare->read(files[i]);
        floorComplete = floorMs.has_value();
        if (floorMs) {
            floorOf[groupOf(i)].push_back(*floorMs);
            oursOf[groupOf(i)].push_back(times.back());
        }
        floorNs += floorTimer.nsecsElapsed();
    }
    const double folderSeconds = double(folderTimer.nsecsElapsed() - floorNs) / 1e9;
    bare.reset();
    const qint64 office = keptOfficeProcess();
    const double rss = residentMiB(office);
    const double keptMedian = median(std::vector<double>(times.begin() + 1, times.end()));
    // Each kind after the first file (all three are read through LibreOffice, the .xls files as the cells that
    // the table readers lay out), and each shape of the .doc files.
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<double> ofKind;
        std::vector<double> ofShape[kDocShapes];
        for (size_t i = 1; i < times.size(); ++i) {
            if (int(i % 3) != kind)
                continue;
            ofKind.push_back(times[i]);
            if (kind == 0)
                ofShape[int(docShapeOf(int(i)))].push_back(times[i]);
        }
        std::printf("  .%s after the first file: median %.1f ms over %d files\n", kind == 0 ? "doc" : kind == 1 ? "xls" : "ppt", median(ofKind),
            int(ofKind.size()));
        for (int shape = 0; kind == 0 && shape < kDocShapes; ++shape)
            std::printf("    %s: median %.1f ms over %d files\n", kDocShapeNames[shape], median(ofShape[shape]), int(ofShape[shape].size()));
    }
    std::printf("kept LibreOffice: %d files, first %.0f ms (its start included), median of the others %.1f ms, folder %.2f s, "
                "texts with their marker %d/%d, LibreOffice pid %lld resident %.1f MiB\n",
        int(files.size()), times.front(), keptMedian, folderSeconds, withText, int(files.size()), static_cast<long long>(office), rss);
    zev::endOfficeAutomation(std::chrono::seconds(10));

    const QStringList sample = files.mid(0, std::clamp(baselineCount, 1, int(files.size())));
    const std::vector<double> baseline = conversionPerFileMs(sample, dir.filePath(QStringLiteral("baseline")));
    if (baseline.empty()) {
        std::printf("soffice --convert-to failed: no comparison\n");
        return 1;
    }
    double baselineSum = 0;
    for (const double t : baseline)
        baselineSum += t;
    const double baselineFolder = baselineSum / 1000.0 / double(baseline.size()) * double(files.size());
    std::printf("soffice --convert-to per file: %d files measured, median %.1f ms; folder of %d %s %.2f s\n", int(baseline.size()),
        median(baseline), int(files.size()), baseline.size() < size_t(files.size()) ? "(from the measured mean)" : "", baselineFolder);
    // Each shape of .doc beside the conversion processes of the same files.
    for (int shape = 0; shape < kDocShapes; ++shape) {
        std::vector<double> ours;
        std::vector<double> theirs;
        for (size_t i = 1; i < baseline.size(); ++i) {
            if (i % 3 == 0 && int(docShapeOf(int(i))) == shape) {
                ours.push_back(times[i]);
                theirs.push_back(baseline[i]);
            }
        }
        if (!ours.empty())
            std::printf("  .doc, %s: the program %.1f ms, a conversion process %.1f ms, %.3f of it\n", kDocShapeNames[shape], median(ours),
                median(theirs), median(ours) / median(theirs));
    }
    const double perFile = median(baseline) / keptMedian;
    std::printf("per file after the first: median %.1f ms, %.1fx faster than soffice --convert-to (goal at least 8x: %s; goal at most "
                "300 ms: %s); folder: %.1fx faster (goal at least 8x: %s)\n",
        keptMedian, perFile, verdict(perFile >= 8), verdict(keptMedian <= 300), baselineFolder / folderSeconds,
        verdict(baselineFolder / folderSeconds >= 8));
    if (!floorComplete || std::any_of(std::begin(floorOf), std::end(floorOf), [](const std::vector<double>& f) { return f.empty(); })) {
        std::printf("floor: the bare script failed, or the folder is too small for every shape (--legacy 30 or more)\n");
    } else {
        std::vector<double> floor;
        std::vector<double> ours;
        for (int group = 0; group <= kPptGroup; ++group) {
            floor.insert(floor.end(), floorOf[group].begin(), floorOf[group].end());
            ours.insert(ours.end(), oursOf[group].begin(), oursOf[group].end());
        }
        std::printf("floor (a bare script loading the same %d .doc and .ppt files in the kept LibreOffice, each right after the program, "
                    "storing each .doc with LibreOffice's text filter and reading that, reading each .ppt's shapes, and closing them): "
                    "median %.1f ms; the program: median %.1f ms, %.2fx the floor\n",
            int(floor.size()), median(floor), median(ours), median(ours) / median(floor));
        bool docsMet = true;
        for (int group = 0; group <= kPptGroup; ++group) {
            const double ratio = median(oursOf[group]) / median(floorOf[group]);
            std::printf("  %s%s: the program %.1f ms, the floor %.1f ms, %.2fx", group == kPptGroup ? ".ppt" : ".doc, ",
                group == kPptGroup ? "" : kDocShapeNames[group], median(oursOf[group]), median(floorOf[group]), ratio);
            if (group < kPptGroup) {
                std::printf(" (goal at most 1.5x: %s)", verdict(ratio <= 1.5));
                docsMet = docsMet && ratio <= 1.5;
            }
            std::printf("\n");
        }
        std::printf("every shape of .doc within 1.5x of the floor: %s\n", verdict(docsMet));
    }
    // The .doc and .ppt files alone, whose text LibreOffice gives as a whole (the .xls files give it cells).
    double keptOfficeKinds = 0;
    double baselineOfficeKinds = 0;
    int measuredOfficeKinds = 0;
    int officeKinds = 0;
    for (int i = 0; i < int(files.size()); ++i) {
        if (i % 3 == 1)
            continue;
        keptOfficeKinds += times[size_t(i)];
        ++officeKinds;
        if (size_t(i) < baseline.size()) {
            baselineOfficeKinds += baseline[size_t(i)];
            ++measuredOfficeKinds;
        }
    }
    if (measuredOfficeKinds > 0)
        std::printf(".doc and .ppt files only: %.2f s kept (first file included) against %.2f s %s, %.1fx faster\n", keptOfficeKinds / 1000,
            baselineOfficeKinds / 1000 / measuredOfficeKinds * officeKinds, measuredOfficeKinds < officeKinds ? "(from the measured mean)" : "",
            baselineOfficeKinds / measuredOfficeKinds * officeKinds / keptOfficeKinds);
    return 0;
}

int runFiles(const QStringList& files)
{
    zev::test::startKeptLibreOffice(); // LibreOffice's start is not timed
    zev::ExtractorConfig config;
    config.is_local = true;
    zev::ContentExtractor extractor(config);
    for (const QString& file : files) {
        QElapsedTimer timer;
        timer.start();
        const zev::ExtractionResult result = extractor.extract(file);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        std::printf("%s: %.0f ms, %s, %d characters: %s\n", qPrintable(file), ms, qPrintable(result.method), int(result.text.size()),
            qPrintable(result.text.left(160).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
    }
    zev::endOfficeAutomation(std::chrono::seconds(10));
    return 0;
}

// What one organise job over some files gave: against the test suite's fake model server, which answers at once.
struct OrganiseOutcome {
    bool ran = false;
    double seconds = 0;
    long long classified = 0;
    int timeouts = 0; // extraction time-outs in the job's log
    int seen = 0;     // files whose marker reached the model
    int workers = 0;
};

// An organise job (local model mode, `threads` workers) over `files`, each holding its marker "<tag><i>MARK";
// the job's configuration, checkpoint and log land below `home`.
OrganiseOutcome organiseJob(const QStringList& files, const QString& tag, int threads, const QString& home)
{
    OrganiseOutcome outcome;
    QDir::setCurrent(home);
    qputenv("HOME", home.toUtf8());
    zev::test::FakeOpenAIServer server;
    server.setRequestLogging(false);
    std::mutex seenMutex;
    std::set<int> seen;
    const QRegularExpression marker(tag + QStringLiteral("(\\d+)MARK"));
    server.addRule([&](const zev::test::RecordedRequest& request) {
        const QString text = QString::fromStdString(request.body);
        std::lock_guard lock(seenMutex);
        for (auto match = marker.globalMatch(text); match.hasNext();)
            seen.insert(match.next().captured(1).toInt());
        return false;
    }, {});
    server.setDefaultReply(zev::test::FakeReply::text(QStringLiteral("{\"category\": \"工作文件\", \"subcategory\": \"general\", \"confidence\": 0.9}")));

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString& path : files)
        list.push_back(path.toStdString());
    zev::TaskOptions options = nlohmann::ordered_json::object();
    options["filelist"] = list;
    options["onlinemodel"] = "local";
    options["localapiserver"] = server.baseUrl().toStdString();
    options["localapikey"] = "bench";
    options["localmodel"] = "fake-model";
    options["thread_count"] = std::to_string(threads);
    options["enable_aggregation"] = false;
    options["params"] = nlohmann::ordered_json { { "custom_prompt", "" } };
    QFile log(QDir(home).filePath(QStringLiteral(".local/share/zevorurud/logs/app.log")));
    const qint64 logStart = log.exists() ? log.size() : 0;
    zev::TaskOrchestrator orchestrator(options);
    if (!orchestrator.init([](const QString& e) { std::fprintf(stderr, "init failed: %s\n", e.toUtf8().constData()); }))
        return outcome;
    QElapsedTimer clock;
    clock.start();
    const zev::OrganizedFiles result = orchestrator.organize({});
    outcome.seconds = double(clock.nsecsElapsed()) / 1e9;
    outcome.classified = static_cast<long long>(result.classifiedCount());
    outcome.workers = orchestrator.max_worker;
    if (!log.open(QIODevice::ReadOnly)) {
        std::printf("the job's log %s was not found: time-outs not counted\n", qPrintable(log.fileName()));
        return outcome;
    }
    log.seek(logStart);
    for (const QByteArray& line : log.readAll().split('\n'))
        if (line.contains("Timeout (") || line.contains("COM 任务超时") || line.contains("timed out"))
            ++outcome.timeouts;
    outcome.seen = int(seen.size());
    outcome.ran = true;
    return outcome;
}

int runOrganise(int count)
{
    if (sofficeProgram().isEmpty()) {
        std::printf("LibreOffice not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const QStringList files = writeLegacyFiles(dir.filePath(QStringLiteral("in")), count);
    if (files.isEmpty()) {
        std::printf("LibreOffice could not write the legacy files\n");
        return 1;
    }
    const OrganiseOutcome job = organiseJob(files, QStringLiteral("LEGACY"), 4, dir.path());
    if (!job.ran)
        return 1;
    std::printf("organise job: %d legacy files, %d workers, %.2f s, classified %lld, extraction time-outs in the log %d, "
                "files whose text reached the model %d/%d, LibreOffice resident %.1f MiB\n",
        count, job.workers, job.seconds, job.classified, job.timeouts, job.seen, count, residentMiB(keptOfficeProcess()));
    zev::endOfficeAutomation(std::chrono::seconds(10));
    return job.timeouts == 0 && job.seen == count ? 0 : 1;
}

// A workbook as people keep them, with formulas, its marker in its first cell; shape `i % 4`: a ledger (dates,
// quantities, prices, a product and a running total per row), a report of three sheets with totals and built
// texts, a tall table of 3,000 rows, a sheet in Chinese with dates computed from dates.
QString writeCorpusWorkbook(const QString& path, int i, const QString& marker)
{
    lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
    lxw_format* date = workbook_add_format(book);
    format_set_num_format_index(date, 14);
    const QByteArray mark = marker.toUtf8();
    const auto formula = [](lxw_worksheet* sheet, int r, int c, const QString& text, lxw_format* format = nullptr) {
        worksheet_write_formula(sheet, lxw_row_t(r), lxw_col_t(c), text.toUtf8().constData(), format);
    };
    switch (i % 4) {
    case 0: {
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Ledger");
        const char* headings[] = { "Date", "Item", "Qty", "Price", "Amount", "Balance" };
        for (int c = 0; c < 6; ++c)
            worksheet_write_string(sheet, 0, lxw_col_t(c), headings[c], nullptr);
        for (int r = 1; r <= 60; ++r) {
            worksheet_write_number(sheet, lxw_row_t(r), 0, 45292 + r * 3, date);
            worksheet_write_string(sheet, lxw_row_t(r), 1, r == 1 ? mark.constData() : QByteArray("item " + QByteArray::number(r)).constData(), nullptr);
            worksheet_write_number(sheet, lxw_row_t(r), 2, r % 7 + 1, nullptr);
            worksheet_write_number(sheet, lxw_row_t(r), 3, 2.5 + r * 0.35, nullptr);
            formula(sheet, r, 4, QStringLiteral("=C%1*D%1").arg(r + 1));
            formula(sheet, r, 5, r == 1 ? QStringLiteral("=E2") : QStringLiteral("=F%1+E%2").arg(r).arg(r + 1));
        }
        break;
    }
    case 1:
        for (const char* name : { "North", "South", "Summary" }) {
            lxw_worksheet* sheet = workbook_add_worksheet(book, name);
            const char* headings[] = { "Region", "Q1", "Q2", "Q3", "Q4", "Year", "Share", "Label" };
            for (int c = 0; c < 8; ++c)
                worksheet_write_string(sheet, 0, lxw_col_t(c), headings[c], nullptr);
            for (int r = 1; r <= 30; ++r) {
                worksheet_write_string(sheet, lxw_row_t(r), 0, r == 1 ? mark.constData() : QByteArray("district " + QByteArray::number(r)).constData(), nullptr);
                for (int c = 1; c <= 4; ++c)
                    worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), (r * 37 + c * 11) % 500 + 0.5, nullptr);
                formula(sheet, r, 5, QStringLiteral("=SUM(B%1:E%1)").arg(r + 1));
                formula(sheet, r, 6, QStringLiteral("=IF(F$33=0,0,F%1/F$33)").arg(r + 1));
                formula(sheet, r, 7, QStringLiteral("=CONCATENATE(A%1,\" \",TEXT(F%1,\"0.0\"))").arg(r + 1));
            }
            worksheet_write_string(sheet, 32, 0, "Total", nullptr);
            for (int c = 1; c <= 5; ++c)
                formula(sheet, 32, c, QStringLiteral("=SUM(%1%2:%1%3)").arg(QChar('A' + c)).arg(2).arg(31));
        }
        break;
    case 2: {
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Data");
        const char* headings[] = { "Id", "Name", "Value", "Double", "Flag", "Note" };
        for (int c = 0; c < 6; ++c)
            worksheet_write_string(sheet, 0, lxw_col_t(c), headings[c], nullptr);
        for (int r = 1; r <= 3000; ++r) {
            worksheet_write_number(sheet, lxw_row_t(r), 0, r, nullptr);
            worksheet_write_string(sheet, lxw_row_t(r), 1, r == 1 ? mark.constData() : QByteArray("name " + QByteArray::number(r % 97)).constData(), nullptr);
            worksheet_write_number(sheet, lxw_row_t(r), 2, (r * 7919) % 1000 / 10.0, nullptr);
            formula(sheet, r, 3, QStringLiteral("=C%1*2").arg(r + 1));
            formula(sheet, r, 4, QStringLiteral("=C%1>50").arg(r + 1));
            worksheet_write_string(sheet, lxw_row_t(r), 5, "note of the row", nullptr);
        }
        break;
    }
    default: {
        lxw_worksheet* sheet = workbook_add_worksheet(book, "报销");
        const char* headings[] = { "日期", "项目", "金额", "到期", "备注" };
        for (int c = 0; c < 5; ++c)
            worksheet_write_string(sheet, 0, lxw_col_t(c), headings[c], nullptr);
        for (int r = 1; r <= 40; ++r) {
            worksheet_write_number(sheet, lxw_row_t(r), 0, 45000 + r, date);
            worksheet_write_string(sheet, lxw_row_t(r), 1, r == 1 ? mark.constData() : "办公用品采购", nullptr);
            worksheet_write_number(sheet, lxw_row_t(r), 2, 100 + r * 12.5, nullptr);
            formula(sheet, r, 3, QStringLiteral("=A%1+30").arg(r + 1), date);
            formula(sheet, r, 4, QStringLiteral("=IF(C%1>400,\"需审批\",\"已报销\")").arg(r + 1));
        }
        break;
    }
    }
    workbook_close(book);
    return path;
}

// `count` corpus workbooks as .xlsx in `folder`/xlsx and the same as .xls (written by LibreOffice, every
// formula computed) in `folder`/xls, markers "<tag><i>MARK"; empty lists when LibreOffice could not write them.
std::pair<QStringList, QStringList> writeCorpusWorkbooks(const QString& folder, int count, const QString& tag)
{
    QStringList xlsx;
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("xlsx")));
    for (int i = 0; i < count; ++i)
        xlsx << writeCorpusWorkbook(QDir(folder).filePath(QStringLiteral("xlsx/book_%1.xlsx").arg(i, 3, 10, QLatin1Char('0'))), i,
            tag + QString::number(i) + QStringLiteral("MARK"));
    // In batches: one conversion run is given a few minutes.
    QStringList xls;
    for (qsizetype at = 0; at < xlsx.size(); at += 40) {
        const QStringList converted = zev::test::convertRecalculatingWithLibreOffice(xlsx.mid(at, 40), QStringLiteral("xls"), QDir(folder).filePath(QStringLiteral("xls")));
        if (converted.isEmpty())
            return {};
        xls += converted;
    }
    return { xlsx, xls };
}

// What a read costs as the sheet grows: a workbook of 65,000 rows beside one of 100 of the same shape (the rows
// kept are the same, the string table 650 times larger), each read by the extractor, from its records alone,
// and its compound file opened alone.
void runTallXls(int runs, const QString& folder)
{
    const QStringList tall = zev::test::convertWithLibreOffice(
        { xls_bench::writeTallWorkbook(QDir(folder).filePath(QStringLiteral("rows_100.xlsx")), 100),
            xls_bench::writeTallWorkbook(QDir(folder).filePath(QStringLiteral("rows_65000.xlsx")), 65000) },
        QStringLiteral("xls"), QDir(folder).filePath(QStringLiteral("tall")));
    if (tall.size() != 2) {
        std::printf("tall workbooks: LibreOffice could not write them: skipped\n");
        return;
    }
    zev::ExtractorConfig config;
    config.is_local = true;
    zev::ContentExtractor extractor(config);
    double records[2] = {};
    double extracted[2] = {};
    std::printf("%-20s %10s %10s %10s\n", "file", "extract ms", "records ms", "open ms");
    for (int k = 0; k < 2; ++k) {
        records[k] = medianMs(runs, [&] { (void)zev::readXlsWorkbook(tall[k]); });
        extracted[k] = medianMs(runs, [&] {
            extractor.clear_cache();
            extractor.extract(tall[k]);
        });
        const double opened = medianMs(runs, [&] { (void)zev::biff::RecordStream::open(tall[k]); });
        std::printf("%-20s %10.3f %10.3f %10.3f  (%.1f MiB)\n", qPrintable(QFileInfo(tall[k]).fileName()), extracted[k], records[k], opened,
            double(QFileInfo(tall[k]).size()) / 1048576.0);
    }
    std::printf("65,000 rows against 100 rows: extraction %.2fx, records alone %.2fx (goal: at most 2, %s)\n", extracted[1] / extracted[0],
        records[1] / records[0], verdict(extracted[1] <= 2 * extracted[0]));
}

// The .xls set: each corpus workbook read by the extractor (the whole reading: the .xls readers' chain and
// the layout) and by FreeXL alone, the median of `runs` each, and the set's totals; 12 workbooks of Excel 97
// (BIFF8, by LibreOffice) and 6 of Excel 95 (BIFF5, record by record). Then a 65,000-row workbook beside a
// 100-row one of the same shape.
void runXlsSet(int runs, const QString& folder)
{
    const auto [xlsx, xls] = writeCorpusWorkbooks(folder, 12, QStringLiteral("SET"));
    if (xls.isEmpty()) {
        std::printf(".xls set: LibreOffice could not write the workbooks: skipped\n");
        return;
    }
    QStringList set = xls;
    for (int i = 0; i < 6; ++i)
        set << xls_bench::writeExcel95CorpusWorkbook(
            QDir(folder).filePath(QStringLiteral("xls/excel95_%1.xls").arg(i)), i, QStringLiteral("SET95%1MARK").arg(i));
    zev::ExtractorConfig config;
    config.is_local = true;
    zev::ContentExtractor extractor(config);
    // A first reading of each, untimed: where the chain needs LibreOffice, its start is not timed.
    for (const QString& path : set)
        extractor.extract(path);
    const bool started = keptOfficeProcess() > 0;
    struct Totals {
        double ours = 0, records = 0, freexl = 0;
    } all, excel95;
    std::printf("%-20s %10s %10s %10s %8s  %s\n", "file", "extract ms", "records ms", "FreeXL ms", "ratio", "method");
    for (const QString& path : set) {
        QString method;
        const double extract = medianMs(runs, [&] {
            extractor.clear_cache();
            method = extractor.extract(path).method;
        });
        const double own = medianMs(runs, [&] { (void)zev::readXlsWorkbook(path); });
        const double theirs = medianMs(runs, [&] { (void)zev::readXlsWorkbookWithFreeXL(path); });
        for (Totals* totals : { &all, QFileInfo(path).fileName().startsWith(QLatin1String("excel95")) ? &excel95 : nullptr }) {
            if (!totals)
                continue;
            totals->ours += extract;
            totals->records += own;
            totals->freexl += theirs;
        }
        std::printf("%-20s %10.3f %10.3f %10.3f %8.2f  %s\n", qPrintable(QFileInfo(path).fileName()), extract, own, theirs, extract / theirs,
            qPrintable(method));
    }
    std::printf(".xls set: %d workbooks, extraction %.2f ms (records alone %.2f ms) against FreeXL's %.2f ms, ratio %.2f (goal: at most 3, %s)\n",
        int(set.size()), all.ours, all.records, all.freexl, all.ours / all.freexl, verdict(all.ours <= 3 * all.freexl));
    std::printf("  of which 6 of Excel 95: extraction %.2f ms (records alone %.2f ms) against FreeXL's %.2f ms, ratio %.2f\n", excel95.ours,
        excel95.records, excel95.freexl, excel95.ours / excel95.freexl);
    std::printf("LibreOffice %s for the set\n", started ? "was started" : "was not started");

    runTallXls(runs, folder);
}

// Organise jobs (10 workers) over `count` corpus workbooks as .xls and the same as .xlsx, against the fake
// model server that answers at once: files per second of each, and whether LibreOffice was started.
int runOrganiseXls(int count)
{
    if (sofficeProgram().isEmpty()) {
        std::printf("LibreOffice not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const auto [xlsx, xls] = writeCorpusWorkbooks(dir.filePath(QStringLiteral("in")), count, QStringLiteral("BOOK"));
    if (xls.isEmpty()) {
        std::printf("LibreOffice could not write the workbooks\n");
        return 1;
    }
    const OrganiseOutcome legacy = organiseJob(xls, QStringLiteral("BOOK"), 10, dir.path());
    const bool started = keptOfficeProcess() > 0;
    const OrganiseOutcome modern = organiseJob(xlsx, QStringLiteral("BOOK"), 10, dir.path());
    if (!legacy.ran || !modern.ran)
        return 1;
    for (const auto& [name, job] : { std::pair { ".xls ", &legacy }, std::pair { ".xlsx", &modern } })
        std::printf("organise job over %d %s files: %d workers, %.2f s, %.1f files/s, classified %lld, time-outs %d, "
                    "texts that reached the model %d/%d\n",
            count, name, job->workers, job->seconds, count / job->seconds, job->classified, job->timeouts, job->seen, count);
    const double ratio = (count / legacy.seconds) / (count / modern.seconds);
    std::printf(".xls files/s against .xlsx: %.2f (goal: within 10%%, %s); LibreOffice %s during the .xls job\n", ratio,
        verdict(ratio >= 0.9), started ? "was started" : "was not started");
    zev::endOfficeAutomation(std::chrono::seconds(10));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto optionValue = [&](const char* name, int fallback) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    if (const qsizetype at = args.indexOf(QStringLiteral("--files")); at >= 0)
        return runFiles(args.mid(at + 1));
    if (args.contains(QStringLiteral("--organise")))
        return runOrganise(std::max(3, optionValue("--organise", 200)));
    if (args.contains(QStringLiteral("--organise-xls")))
        return runOrganiseXls(std::max(4, optionValue("--organise-xls", 400)));
    if (args.contains(QStringLiteral("--xls-rows"))) {
        QTemporaryDir dir;
        runTallXls(std::max(1, optionValue("--xls-rows", 15)), dir.path());
        return 0;
    }
    if (args.contains(QStringLiteral("--xls"))) {
        QTemporaryDir dir;
        runXlsSet(std::max(1, optionValue("--xls", 15)), dir.path());
        return 0;
    }
    if (args.contains(QStringLiteral("--legacy"))) {
        const int count = std::max(3, optionValue("--legacy", 200));
        return runLegacyFolder(count, optionValue("--baseline", count));
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QTemporaryDir dir;
    const auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };

    std::vector<Document> documents;
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines << paragraphText(i);
    documents.push_back({ write(at("notes.txt"), lines.join(QLatin1Char('\n')).toUtf8()), {} });
    documents.push_back({ write(at("page.html"),
                              "<html><head><script>var x = 1;</script></head><body><p>"
                                  + lines.mid(0, 200).join(QStringLiteral("</p><p>")).toUtf8() + "</p></body></html>"),
        {} });
    documents.push_back({ zev::test::writeWordPackage(at("short.docx"), lines.mid(0, 5)), QStringLiteral("pandoc") });
    documents.push_back({ zev::test::writeWordPackage(at("long.docx"), lines), QStringLiteral("pandoc") });
    std::vector<QStringList> slides;
    for (int i = 0; i < 30; ++i)
        slides.push_back({ QStringLiteral("Slide %1").arg(i + 1), paragraphText(i) });
    documents.push_back({ zev::test::writePresentationPackage(at("deck.pptx"), slides), {} });
    zev::test::SheetRows rows;
    for (int r = 0; r < 20000; ++r) {
        QStringList row;
        for (int c = 0; c < 10; ++c)
            row << QStringLiteral("cell %1-%2").arg(r).arg(c);
        rows.push_back(row);
    }
    documents.push_back({ zev::test::writeWorkbookPackage(at("tall.xlsx"), { { QStringLiteral("Data"), rows } }), {} });
    documents.push_back({ zev::test::writeZip(at("book.epub"),
                              { { QStringLiteral("mimetype"), "application/epub+zip" },
                                  { QStringLiteral("OEBPS/chapter1.xhtml"),
                                      "<html><body><p>" + lines.mid(0, 100).join(QStringLiteral("</p><p>")).toUtf8() + "</p></body></html>" } }),
        {} });
    QStringList pages;
    for (int i = 0; i < 40; ++i)
        pages << paragraphText(i);
    documents.push_back({ write(at("one-page.pdf"), zev::test::makePdf(pages.mid(0, 1))), QStringLiteral("mutool") });
    documents.push_back({ write(at("five-pages.pdf"), zev::test::makePdf(pages.mid(0, 5))), QStringLiteral("mutool") });
    documents.push_back({ write(at("forty-pages.pdf"), zev::test::makePdf(pages)), QStringLiteral("mutool") });
    documents.push_back({ write(at("scanned.pdf"), zev::test::makePdf({ QString(), QString(), QString() })), QStringLiteral("mutool") });

    const bool libreOffice = !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty();
    std::vector<Document> legacy;
    if (libreOffice) {
        const QString work = dir.filePath(QStringLiteral("legacy"));
        for (const auto& [source, format] : { std::pair { at("short.docx"), "doc" }, std::pair { at("deck.pptx"), "ppt" } }) {
            const QString converted = zev::test::convertWithLibreOffice(source, QString::fromLatin1(format), work);
            if (!converted.isEmpty())
                legacy.push_back({ converted, {} });
        }
        const QString small = zev::test::writeWorkbookPackage(at("small.xlsx"),
            { { QStringLiteral("One"), { { "Item", "Amount" }, { "Paper", "12" } } }, { QStringLiteral("Two"), { { "a", "b" } } } });
        const QString xls = zev::test::convertWithLibreOffice(small, QStringLiteral("xls"), work);
        if (!xls.isEmpty())
            legacy.push_back({ xls, {} });
        const QString form = zev::test::convertWithLibreOffice(
            zev::test::writeHtmlPage(at("form.html"), formPage(QStringLiteral("FORM"))), QStringLiteral("doc:MS Word 97"), work);
        if (!form.isEmpty())
            legacy.push_back({ form, {} });
        zev::test::startKeptLibreOffice(); // started before the timing starts
    } else {
        std::printf("LibreOffice not found: .doc, .xls and .ppt skipped\n");
    }

    zev::ExtractorConfig config;
    config.is_local = true; // nothing leaves the machine; scanned pages find no recognition step
    zev::ContentExtractor extractor(config);
    const auto extractMs = [&](const QString& path, int count) {
        return medianMs(count, [&] {
            extractor.clear_cache();
            extractor.extract(path);
        });
    };

    std::printf("%-20s %10s %12s %8s  %s\n", "file", "extract ms", "compared ms", "ratio", "compared with");
    double pdfOurs = 0;
    double pdfMutool = 0;
    bool pdfComplete = true;
    double docxOurs = 0;
    double docxPandoc = 0;
    bool docxComplete = true;
    for (const Document& document : documents) {
        const QString name = QFileInfo(document.path).fileName();
        const double ours = extractMs(document.path, runs);
        std::optional<double> theirs;
        if (document.comparedWith == QLatin1String("mutool"))
            theirs = programMs(QStringLiteral("mutool"), { QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("txt"),
                                                              QStringLiteral("-o"), QStringLiteral("/dev/null"), document.path },
                runs);
        else if (document.comparedWith == QLatin1String("pandoc"))
            theirs = programMs(QStringLiteral("pandoc"), { QStringLiteral("-t"), QStringLiteral("plain"), document.path }, runs);
        if (document.comparedWith == QLatin1String("mutool")) {
            pdfOurs += ours;
            pdfMutool += theirs.value_or(0);
            pdfComplete = pdfComplete && theirs.has_value();
        } else if (document.comparedWith == QLatin1String("pandoc")) {
            docxOurs += ours;
            docxPandoc += theirs.value_or(0);
            docxComplete = docxComplete && theirs.has_value();
        }
        if (theirs)
            std::printf("%-20s %10.2f %12.2f %8.2f  %s\n", qPrintable(name), ours, *theirs, ours / *theirs, qPrintable(document.comparedWith));
        else if (!document.comparedWith.isEmpty())
            std::printf("%-20s %10.2f %12s %8s  %s not found: skipped\n", qPrintable(name), ours, "-", "-", qPrintable(document.comparedWith));
        else
            std::printf("%-20s %10.2f\n", qPrintable(name), ours);
    }
    // The kept LibreOffice beside one conversion process per file (a run each: they take seconds).
    for (const Document& document : legacy) {
        const double ours = extractMs(document.path, runs);
        const std::vector<double> theirs = conversionPerFileMs({ document.path }, dir.filePath(QStringLiteral("convert")));
        if (theirs.empty())
            std::printf("%-20s %10.2f %12s %8s  soffice --convert-to failed\n", qPrintable(QFileInfo(document.path).fileName()), ours, "-", "-");
        else
            std::printf("%-20s %10.2f %12.2f %8.2f  soffice --convert-to per file\n", qPrintable(QFileInfo(document.path).fileName()), ours,
                theirs.front(), ours / theirs.front());
    }

    if (libreOffice)
        runXlsSet(runs, dir.filePath(QStringLiteral("xls-set")));
    if (pdfComplete)
        std::printf("PDF set: %.2f ms against mutool's %.2f ms, ratio %.2f (goal: at most 1.2)\n", pdfOurs, pdfMutool, pdfOurs / pdfMutool);
    else
        std::printf("PDF set: mutool not found, no ratio\n");
    if (docxComplete)
        std::printf(".docx set: %.2f ms against pandoc's %.2f ms, ratio %.2f\n", docxOurs, docxPandoc, docxOurs / docxPandoc);
    else
        std::printf(".docx set: pandoc not found, no ratio\n");
    return 0;
}
