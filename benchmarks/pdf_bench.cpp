// Times PDFs as the content extractor and the older document loader read them, with each run's CPU time and
// peak memory, on small generated files that cost far more than their size suggests:
//   render3.pdf     three A4 pages, each drawing one 2000 x 2000 image 20,000 times; goal: within 25 s
//   nested24.pdf    one page of 24 nested forms, each drawing the next twice; goal: within 25 s and 30 s of CPU
//   nested32.pdf    the same at depth 32 (about 6 KB; a pass over it never ends by itself); same goal
//   strings12m.pdf  one page showing 12 million one-glyph strings (about 120 KB); goal: under 300 MiB peak
//   text.pdf        an ordinary page of text, and scan.pdf an ordinary scanned page, for comparison
// and a call given up on: nested32.pdf through extract_with_timeout with the organise path's 15 s limit, after
// which the process's CPU time and resident memory are sampled for 20 s; goal: no CPU, no growth.
// Scanned pages go to a recognition step that answers at once, so the figures are MuPDF's. Every measurement
// runs in a fresh process of its own (its peak resident memory is its own), ended after --wall-limit seconds
// (default 150) when it has not finished, its address space capped (default 4096 MiB).
// Usage: pdf_bench [--only NAME] [--wall-limit S] [--cap-mib N]
#include "common/abandonable_call.h"
#include "extract/content_extractor.h"
#include "extract/older_document_loader.h"

#include "support/pdf_fixture.h"
#include "support/process_status.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <thread>

namespace {

const char* const kOneMode = "--measure-one";

// Answers every page image at once, as a quick recognition step would.
class InstantRecognition final : public zev::ImageTextPipeline {
public:
    zev::ReaderResult recognize_image_with_priority(const zev::ImageRecognitionRequest&) override
    {
        return { QStringLiteral("Words a recognition step read from the rendered page."), QStringLiteral("bench") };
    }
};

zev::ExtractionServices benchServices()
{
    zev::ExtractionServices services;
    services.imagePipeline = std::make_shared<InstantRecognition>();
    services.fileExtract = std::make_shared<zev::FileExtractServiceNotInstalled>();
    return services;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString outcomeOf(const zev::ExtractionResult& result)
{
    return QStringLiteral("%1, %2 chars%3")
        .arg(result.method)
        .arg(result.text.size())
        .arg(result.error ? QStringLiteral(", error: ") + result.error->left(70) : QString());
}

// One operation on one file, in this process: prints "<wall ms> <cpu ms> <peak KiB> <outcome>".
int measureOne(const QString& operation, const QString& file)
{
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    if (operation == QLatin1String("extract")) {
        zev::ContentExtractor extractor(std::nullopt, benchServices());
        outcome = outcomeOf(extractor.extract(file, 5000));
    } else if (operation == QLatin1String("older")) {
        zev::DocumentLoadRequest request;
        request.file_path = file;
        request.max_chars = 5000;
        const std::vector<zev::DocumentRecord> records = zev::OlderDocumentLoader(benchServices()).load_document(request);
        outcome = records.empty() ? QStringLiteral("no record")
                                  : QStringLiteral("%1 chars: %2")
                                        .arg(records.front().page_content.size())
                                        .arg(records.front().page_content.simplified().mid(0, 70));
    } else { // "abandon": given up on after the organise path's limit, then watched for 20 s
        zev::ContentExtractor extractor(std::nullopt, benchServices());
        const zev::ExtractionResult result = extractor.extract_with_timeout(file, 5000, 15.0);
        const qint64 returnedMs = timer.elapsed();
        const double cpuAtReturn = cpuSeconds();
        const qint64 rssAtReturn = zev::test::procStatusKiB("VmRSS:");
        std::this_thread::sleep_for(std::chrono::seconds(20));
        outcome = QStringLiteral("%1 after %2 s; in the next 20 s: %3 s CPU, RSS %4 -> %5 MiB, calls still running: %6")
                      .arg(result.method)
                      .arg(double(returnedMs) / 1000.0, 0, 'f', 1)
                      .arg(cpuSeconds() - cpuAtReturn, 0, 'f', 2)
                      .arg(double(rssAtReturn) / 1024.0, 0, 'f', 0)
                      .arg(double(zev::test::procStatusKiB("VmRSS:")) / 1024.0, 0, 'f', 0)
                      .arg(zev::AbandonedCalls::live());
    }
    std::printf("%lld %.0f %lld %s\n", timer.elapsed(), cpuSeconds() * 1000.0, zev::test::procStatusKiB("VmHWM:"),
        outcome.toUtf8().constData());
    std::fflush(stdout);
    std::_Exit(0); // an abandoned call may still run: end without waiting for it
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each row as soon as it is measured
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String(kOneMode)) {
        if (const long capMib = args[4].toLong(); capMib > 0) {
            const rlimit cap { rlim_t(capMib) << 20, rlim_t(capMib) << 20 };
            setrlimit(RLIMIT_AS, &cap);
        }
        return measureOne(args[2], args[3]);
    }
    QString only;
    int wallLimit = 150;
    long capMib = 4096;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--only"))
            only = args[++i];
        else if (args[i] == QLatin1String("--wall-limit"))
            wallLimit = args[++i].toInt();
        else if (args[i] == QLatin1String("--cap-mib"))
            capMib = args[++i].toLong();
    }

    QTemporaryDir dir;
    const auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const auto writePdf = [&](const char* name, const QByteArray& pdf) {
        QFile out(file(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size())
            qFatal("cannot write %s", name);
    };
    using zev::test::makePdfPages;
    writePdf("render3.pdf",
        makePdfPages({ zev::test::repeatedImagePage(), zev::test::repeatedImagePage(), zev::test::repeatedImagePage() },
            QSize(595, 842)));
    writePdf("nested24.pdf", makePdfPages({ zev::test::nestedFormsPage(24) }));
    writePdf("nested32.pdf", makePdfPages({ zev::test::nestedFormsPage(32) }));
    writePdf("strings12m.pdf", zev::test::makeManyStringsPdf(12'000'000));
    writePdf("text.pdf",
        makePdfPages({ { QStringLiteral("Quarterly report of the northern sales region, first page of the summary") } }));
    writePdf("scan.pdf", makePdfPages({ zev::test::PdfPageContent() }, QSize(595, 842)));

    const struct {
        const char* name;
        const char* operation;
    } runs[] = {
        { "render3.pdf", "extract" }, { "render3.pdf", "older" }, { "nested24.pdf", "extract" },
        { "nested24.pdf", "older" }, { "nested32.pdf", "extract" }, { "nested32.pdf", "older" },
        { "strings12m.pdf", "extract" }, { "strings12m.pdf", "older" }, { "text.pdf", "extract" },
        { "scan.pdf", "extract" }, { "nested32.pdf", "abandon" },
    };
    std::printf("%-15s %8s  %-8s %9s %9s %9s  %s\n", "file", "file KB", "path", "wall s", "CPU s", "peak MiB", "outcome");
    for (const auto& run : runs) {
        if (!only.isEmpty() && only != QLatin1String(run.name) && only != QLatin1String(run.operation))
            continue;
        const double kb = QFileInfo(file(run.name)).size() / 1024.0;
        QProcess one;
        one.setStandardErrorFile(QProcess::nullDevice()); // the engine's log lines
        one.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(kOneMode), QString::fromLatin1(run.operation), file(run.name), QString::number(capMib) });
        const int limitMs = (wallLimit + (QByteArray(run.operation) == "abandon" ? 35 : 0)) * 1000;
        if (!one.waitForFinished(limitMs)) {
            one.kill();
            one.waitForFinished(5000);
            std::printf("%-15s %8.1f  %-8s %9s %9s %9s  did not end within %d s (ended)\n", run.name, kb, run.operation,
                "-", "-", "-", limitMs / 1000);
            continue;
        }
        const QList<QByteArray> fields = one.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        if (one.exitStatus() != QProcess::NormalExit || fields.size() < 4) {
            std::printf("%-15s %8.1f  %-8s %9s %9s %9s  ended without a result (exit %d)\n", run.name, kb, run.operation,
                "-", "-", "-", one.exitCode());
            continue;
        }
        std::printf("%-15s %8.1f  %-8s %9.1f %9.1f %9.1f  %s\n", run.name, kb, run.operation, fields[0].toDouble() / 1000.0,
            fields[1].toDouble() / 1000.0, fields[2].toDouble() / 1024.0, fields.mid(3).join(' ').constData());
    }
    std::printf("(wall limit %d s per run, address space capped at %ld MiB)\n", wallLimit, capMib);
    return 0;
}
