// Times the content extractor over generated documents of every format it reads (one process, the median of
// several runs per file, the cache emptied before each), beside `mutool draw -F txt` for the PDFs and
// `pandoc -t plain` for the .docx files when those programs are installed (skipped otherwise). The legacy
// .doc, .xls and .ppt files are made and read through LibreOffice when it is installed.
// Usage: extractor_bench [runs per file, default 15]
#include "extract/content_extractor.h"
#include "extract/readers/office_automation.h"

#include "support/office_fixture.h"
#include "support/pdf_fixture.h"
#include "support/zip_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
        zev::officeAutomationAvailable(); // settled before the timing starts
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
    // Each legacy read is a LibreOffice conversion of seconds: fewer runs.
    for (const Document& document : legacy)
        std::printf("%-20s %10.2f  (through LibreOffice)\n", qPrintable(QFileInfo(document.path).fileName()),
            extractMs(document.path, std::min(runs, 3)));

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
