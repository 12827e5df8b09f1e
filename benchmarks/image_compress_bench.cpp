// Times the image work that comes before a vision request, and its peak memory, on a photograph and on images
// that claim far more pixels than their files hold:
//   photo.jpg   a 4000 × 3000 photo-like JPEG (quality 90)
//   photo.png   the same kind of picture as PNG
//   claim.jpg   a small noisy JPEG whose header claims 65500 × 65500
//   huge.png    a complete 30000 × 30000 black PNG (about 2.6 MB of file)
// each through the compressor in process (under the image lock), the compressor's companion program, and the
// built-in vision model's decoder; and PDF pages as text recognition renders them (page 1 at zoom 1.2, then
// encoded as JPEG):
//   poster.pdf  a page that claims 200000 × 200000 points, holding a 64 × 64 image (about 8 KB of file);
//               goal: under 150 MiB peak and 2 s
//   a4scan.pdf  an A4 page holding a black 30000 × 30000 image (about 2.6 MB of file)
// Every measurement runs in a fresh process of its own, so its peak resident memory is its own; that process's
// address space is capped (default 4096 MiB) so that an image that explodes fails there instead of taking the
// machine's memory.
// Usage: image_compress_bench [rounds, default 5] [--cap-mib N]
#include "extract/image/image_compressor.h"
#include "extract/image/image_library.h"
#include "extract/pdf/pdf_document.h"
#include "extract/image/vision_image_decoder.h"

#include "support/hostile_images.h"
#include "support/pdf_fixture.h"
#include "support/process_status.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <vips/vips8>

#include <sys/resource.h>

#include <cstdio>

namespace {

const char* const kOneMode = "--measure-one";

zev::ImageCompressorSetup compressorSetup(const QString& folder)
{
    zev::ImageCompressorSetup setup;
    setup.sentinelFolder = QDir(folder).filePath(QStringLiteral("logs"));
    setup.childProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/zevorurud-image-compress"));
    return setup;
}

// One operation on one image, in this process: prints "<ms> <peak KiB> <outcome>".
int measureOne(const QString& operation, const QString& image, int rounds)
{
    zev::ensureImageLibraryStarted();
    QTemporaryDir dir;
    zev::ImageCompressor compressor(compressorSetup(dir.path()));
    QString outcome;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        if (operation == QLatin1String("compress")) {
            const zev::Result<QByteArray> jpeg = compressor.compress_image_for_api(image, 1024, 70);
            if (!jpeg)
                outcome = QStringLiteral("refused: ") + jpeg.error().text();
            else if (jpeg.value().size() == QFileInfo(image).size())
                outcome = QStringLiteral("the file's own bytes back");
            else
                outcome = QStringLiteral("JPEG %1 KB").arg(jpeg.value().size() / 1024.0, 0, 'f', 1);
        } else if (operation == QLatin1String("child")) {
            const QByteArray jpeg = compressor.compress_in_subprocess(image, 1024, 70);
            outcome = jpeg.isEmpty() ? QStringLiteral("failed or refused") : QStringLiteral("JPEG %1 KB").arg(jpeg.size() / 1024.0, 0, 'f', 1);
        } else if (operation == QLatin1String("page")) {
            auto document = zev::PdfDocument::open(image);
            const zev::Result<zev::RgbImage> page = document ? document.value()->renderPage(0, 1.2f) : document.error();
            const zev::Result<QByteArray> jpeg = page ? zev::encodeJpeg(page.value(), 80) : page.error();
            outcome = jpeg ? QStringLiteral("%1x%2 page, JPEG %3 KB")
                                 .arg(page.value().width)
                                 .arg(page.value().height)
                                 .arg(jpeg.value().size() / 1024.0, 0, 'f', 1)
                           : QStringLiteral("failed: ") + jpeg.error().describe();
        } else {
            const zev::Result<zev::RgbImage> rgb = zev::decodeImageForVisionModel(image);
            outcome = rgb ? QStringLiteral("%1x%2 RGB").arg(rgb.value().width).arg(rgb.value().height)
                          : QStringLiteral("refused: ") + rgb.error().text();
        }
    }
    const double ms = double(timer.elapsed()) / rounds;
    long peak = long(zev::test::procStatusKiB("VmHWM:"));
    if (operation == QLatin1String("child")) {
        rusage children {};
        getrusage(RUSAGE_CHILDREN, &children);
        peak = children.ru_maxrss; // the companion program's own peak
    }
    std::printf("%.0f %ld %s\n", ms, peak, outcome.left(110).toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each row as soon as it is measured
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String(kOneMode)) {
        const long capMib = args[5].toLong();
        if (capMib > 0) {
            const rlimit cap { rlim_t(capMib) << 20, rlim_t(capMib) << 20 };
            setrlimit(RLIMIT_AS, &cap);
        }
        return measureOne(args[2], args[3], args[4].toInt());
    }
    int rounds = 5;
    long capMib = 4096;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--cap-mib") && i + 1 < args.size())
            capMib = args[++i].toLong();
        else
            rounds = std::max(1, args[i].toInt());
    }

    zev::ensureImageLibraryStarted();
    QTemporaryDir dir;
    const auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    zev::test::writePhotoJpeg(file("photo.jpg"), 4000, 3000);
    {
        // Smooth gradients with noise: closer to a photograph than one flat colour.
        vips::VImage xy = vips::VImage::xyz(4000, 3000);
        vips::VImage photo = (xy.bandjoin(xy[0] + xy[1]) / 27 + vips::VImage::gaussnoise(4000, 3000) * 0.3).cast(VIPS_FORMAT_UCHAR);
        photo = photo.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        photo.write_to_file(QFile::encodeName(file("photo.png")).constData());
    }
    zev::test::writeJpegClaimingSize(file("claim.jpg"), 65500, 65500);
    zev::test::writeBlackPng(file("huge.png"), 30000, 30000);
    const auto writePdf = [&](const char* name, const QByteArray& pdf) {
        QFile out(file(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size())
            qFatal("cannot write %s", name);
    };
    {
        QByteArray samples;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const char rgb[] = { char(x * 4), char(y * 4), char(128) };
                samples.append(rgb, 3);
            }
        }
        writePdf("poster.pdf",
            zev::test::makeImagePdf(QSize(200000, 200000), zev::test::PdfImage(64, 64, qCompress(samples).mid(4))));
    }
    writePdf("a4scan.pdf",
        zev::test::makeImagePdf(
            QSize(595, 842), zev::test::PdfImage(30000, 30000, zev::test::deflatedZeros(qint64(30000) * 30000 * 3))));

    std::printf("%-10s %9s  %-9s %10s %10s  %s\n", "image", "file KB", "path", "ms/image", "peak MiB", "outcome");
    const QList<const char*> imageOperations { "compress", "child", "vision" };
    const QList<const char*> pdfOperations { "page" };
    for (const char* name : { "photo.jpg", "photo.png", "claim.jpg", "huge.png", "poster.pdf", "a4scan.pdf" }) {
        const bool photo = QByteArray(name).startsWith("photo");
        for (const char* operation : QByteArray(name).endsWith(".pdf") ? pdfOperations : imageOperations) {
            QProcess one;
            one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            one.start(QCoreApplication::applicationFilePath(),
                { QString::fromLatin1(kOneMode), QString::fromLatin1(operation), file(name),
                    QString::number(photo ? rounds : 1), QString::number(capMib) });
            one.waitForFinished(-1);
            const QList<QByteArray> fields = one.readAllStandardOutput().trimmed().split(' ');
            if (one.exitStatus() != QProcess::NormalExit || fields.size() < 3) {
                std::printf("%-10s %9.1f  %-9s %10s %10s  ended without a result (exit %d)\n", name,
                    QFileInfo(file(name)).size() / 1024.0, operation, "-", "-", one.exitCode());
                continue;
            }
            std::printf("%-10s %9.1f  %-9s %10s %10.1f  %s\n", name, QFileInfo(file(name)).size() / 1024.0, operation,
                fields[0].constData(), fields[1].toDouble() / 1024.0, fields.mid(2).join(' ').constData());
        }
    }
    std::printf(
        "(%d rounds per photo, 1 per claiming image or page; address space capped at %ld MiB)\n", rounds, capMib);
    return 0;
}
