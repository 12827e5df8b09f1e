// Times the image compressor on a generated 4000 × 3000 photo-like PNG: in process (under the image lock) and
// in the companion program, and reports how much of the file a vision request no longer carries.
// Usage: image_compress_bench [rounds, default 5]
#include "extract/image_compressor.h"
#include "extract/image_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vips/vips8>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    zev::ensureImageLibraryStarted();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("photo.png"));
    // Smooth gradients with noise: closer to a photograph than one flat colour.
    vips::VImage xy = vips::VImage::xyz(4000, 3000);
    vips::VImage photo = (xy.bandjoin(xy[0] + xy[1]) / 27 + vips::VImage::gaussnoise(4000, 3000) * 0.3).cast(VIPS_FORMAT_UCHAR);
    photo = photo.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    photo.write_to_file(QFile::encodeName(image).constData());

    zev::ImageCompressorSetup setup;
    setup.sentinelFolder = dir.filePath(QStringLiteral("logs"));
    setup.childProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/zevorurud-image-compress"));
    zev::ImageCompressor compressor(setup);

    qint64 inProcessMs = 0;
    qint64 childMs = 0;
    qsizetype jpegBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const zev::Result<QByteArray> jpeg = compressor.compress_image_for_api(image, 1024, 70);
        inProcessMs += timer.elapsed();
        jpegBytes = jpeg ? jpeg.value().size() : 0;
        timer.restart();
        const QByteArray child = compressor.compress_in_subprocess(image, 1024, 70);
        childMs += timer.elapsed();
        if (child.isEmpty())
            std::fprintf(stderr, "the companion program failed: %s\n", qPrintable(setup.childProgram));
    }
    const qint64 fileBytes = QFileInfo(image).size();
    std::printf("4000x3000 PNG %.1f KB -> JPEG 1024 px q70 %.1f KB (%.1f%% of the file, base64 %.1f KB)\n",
        fileBytes / 1024.0, jpegBytes / 1024.0, 100.0 * double(jpegBytes) / double(fileBytes), jpegBytes * 4.0 / 3.0 / 1024.0);
    std::printf("in process: %.0f ms per image; companion program: %.0f ms per image (%d rounds)\n",
        double(inProcessMs) / rounds, double(childMs) / rounds, rounds);
    return 0;
}
