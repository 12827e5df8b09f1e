// Renders the SVG drawings of resources/artwork/ into the raster files of resources/ (see draw_artwork.py).
// Usage: render_artwork <artwork folder> <resources folder> <spinner frame folder>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

// Stretches the drawing to exactly width by height, since rendering without a target rectangle
// fills the whole image; on false the reason is already on stderr.
static bool render(const QString& svgPath, const QString& outPath, int width, int height, const char* format)
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(svgPath));
        return false;
    }
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without this the parts the drawing leaves open
    // would hold garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Painting ends before the save; the destructor would do it only afterwards.
    painter.end();
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    if (!image.save(outPath, format)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(outPath));
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_artwork <artwork> <resources> <frames>\n");
        return 2;
    }
    const QDir artwork(QString::fromLocal8Bit(argv[1]));
    const QDir resources(QString::fromLocal8Bit(argv[2]));
    const QDir frames(QString::fromLocal8Bit(argv[3]));

    QFile list(artwork.filePath(QStringLiteral("rasters.txt")));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return 1;
    QTextStream in(&list);
    bool ok = true;
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A line holds the SVG, the output, the width and the height, as in "a.svg images/a.png 32
        // 32"; any other field count is skipped, so paths cannot contain spaces.
        if (f.size() != 4)
            continue;
        // The &= still calls render after a failure, so one bad drawing doesn't stop the rest but
        // makes the exit code 1.
        ok &= render(artwork.filePath(f[0]), resources.filePath(f[1]), f[2].toInt(), f[3].toInt(), "PNG");
    }
    ok &= render(artwork.filePath(QStringLiteral("logo.svg")), resources.filePath(QStringLiteral("logo.ico")), 64, 64,
        "ICO");
    for (int i = 0; i < 12; ++i) {
        // Padded to two digits: 3 gives spinner_frame_03, and the last is spinner_frame_11.
        const QString name = QStringLiteral("spinner_frame_%1").arg(i, 2, 10, QLatin1Char('0'));
        ok &= render(artwork.filePath(name + QStringLiteral(".svg")), frames.filePath(name + QStringLiteral(".png")), 30,
            30, "PNG");
    }
    return ok ? 0 : 1;
}
