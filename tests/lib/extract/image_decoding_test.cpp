// Images that claim more than a decoder can afford, through the decoders that read a whole image: the
// compressor in process and in its companion program, and the built-in vision model's decoder. Memory is
// measured as the growth of this process's peak (the kernel's high-water mark, reset before each step where
// it allows) and, for the companion program, as the peak of the children this process reaped.
#include "extract/image_compressor.h"
#include "extract/image_processor.h"
#include "extract/pdf_document.h"
#include "extract/vision_image_decoder.h"
#include "foundation/image_limits.h"
#include "foundation/image_lock.h"

#include "image_fixture.h"
#include "support/hostile_images.h"
#include "support/pdf_fixture.h"
#include "support/process_status.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>

namespace zev::test {

namespace {

class PeakMemory {
public:
    // From now on; where the high-water mark cannot be reset the all-time peak's growth is measured, which can
    // only understate, never fail a test by itself.
    void start()
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5");
        m_base = highWaterKib();
    }
    double growthMib() const { return double(highWaterKib() - m_base) / 1024.0; }
    static double reapedChildrenPeakMib()
    {
        rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_maxrss) / 1024.0;
    }

private:
    static qint64 highWaterKib()
    {
        if (const qint64 kib = procStatusKiB("VmHWM:"); kib >= 0)
            return kib;
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
    qint64 m_base = 0;
};

class ImageDecodingTest : public ::testing::Test {
protected:
    void TearDown() override { setImageLimits(ImageLimits {}); }

    QString path(const QString& name) const { return dir.filePath(name); }
    QByteArray fileBytes(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    ImageCompressorSetup setup(const QString& folder, const QString& childProgram = QStringLiteral(ZEV_IMAGE_COMPRESS_PROGRAM)) const
    {
        ImageCompressorSetup s;
        s.sentinelFolder = path(folder);
        s.childProgram = childProgram;
        return s;
    }
    // A compressor that found a crash flag at start: every compression runs in the companion program.
    std::unique_ptr<ImageCompressor> companionOnly() const
    {
        auto compressor = std::make_unique<ImageCompressor>(setup(QStringLiteral("crashed/logs")));
        QDir().mkpath(path(QStringLiteral("crashed/logs")));
        QFile flag(compressor->crashFlagPath());
        EXPECT_TRUE(flag.open(QIODevice::WriteOnly));
        flag.close();
        compressor->check_crash_history();
        EXPECT_TRUE(compressor->crash_mode());
        return compressor;
    }

    QTemporaryDir dir;
};

enum class Outcome { Refused, Unreadable, Decoded };

// What one decoder made of one image, told apart the same way for every decoder.
struct Seen {
    Outcome outcome;
    int width = 0;
    int height = 0;
    QString detail;
};

} // namespace

// Pins the fault where no decoder looked at an image's pixel count before decoding it: a 41 KB JPEG whose
// header claims 65500 × 65500 took the process to 12.3 GiB for 97 s in the compressor, a 2.6 MB PNG of
// 30000 × 30000 to 2.58 GiB for 31 s, and the vision model's decoder was still at both after 300 s, holding
// the image lock. Refusals must come from the header alone; a real photo must still come out shrunk.
TEST_F(ImageDecodingTest, HostileImagesAreRefusedUndecodedWhileAPhotoStillShrinks)
{
    const QString photo = path(QStringLiteral("photo.jpg"));
    writePhotoJpeg(photo, 4000, 3000);
    const QString cut = path(QStringLiteral("cut.jpg"));
    {
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const QByteArray whole = fileBytes(photo);
        out.write(whole.left(whole.size() / 2));
    }
    const QString claiming = path(QStringLiteral("claims.jpg"));
    writeJpegClaimingSize(claiming, 65500, 65500);
    const QString huge = path(QStringLiteral("huge.png"));
    writeBlackPng(huge, 30000, 30000);

    const struct {
        const char* name;
        QString file;
        Outcome outcome;
        int compressedWidth, compressedHeight, decodedWidth, decodedHeight;
    } images[] = {
        {"JPEG claiming 65500x65500", claiming, Outcome::Refused, 0, 0, 0, 0},
        {"30000x30000 PNG", huge, Outcome::Refused, 0, 0, 0, 0},
        {"truncated JPEG", cut, Outcome::Unreadable, 0, 0, 0, 0},
        {"4000x3000 photo", photo, Outcome::Decoded, 1024, 768, 2048, 1536},
    };

    ImageCompressor inProcess(setup(QStringLiteral("install/logs")));
    const std::unique_ptr<ImageCompressor> companion = companionOnly();
    const auto compressed = [this](ImageCompressor& compressor, const QString& file) -> Seen {
        const Result<QByteArray> jpeg = compressor.compress_image_for_api(file, 1024, 70);
        if (!jpeg)
            return {jpeg.error().kind() == QLatin1String("ImageTooLarge") ? Outcome::Refused : Outcome::Unreadable, 0, 0,
                    jpeg.error().describe()};
        if (jpeg.value() == fileBytes(file))
            return {Outcome::Unreadable, 0, 0, QStringLiteral("the file's own bytes")};
        const DecodedImage decoded = decodeImage(jpeg.value());
        return {Outcome::Decoded, decoded.width, decoded.height, {}};
    };
    const struct {
        const char* name;
        bool companionProgram;
        std::function<Seen(const QString&)> run;
    } decoders[] = {
        {"compressor", false, [&](const QString& file) { return compressed(inProcess, file); }},
        {"compressor's companion program", true, [&](const QString& file) { return compressed(*companion, file); }},
        {"vision model decoder",
         false,
         [](const QString& file) -> Seen {
             const Result<RgbImage> rgb = decodeImageForVisionModel(file);
             if (!rgb)
                 return {rgb.error().kind() == QLatin1String("ImageTooLarge") ? Outcome::Refused : Outcome::Unreadable, 0, 0,
                         rgb.error().describe()};
             return {Outcome::Decoded, rgb.value().width, rgb.value().height, {}};
         }},
    };

    // Wide margins: a refusal reads a header (milliseconds); the fault took minutes and gigabytes.
    constexpr qint64 kTimeLimitMs = 30'000;
    constexpr double kMemoryLimitMib = 200;
    for (const auto& image : images) {
        for (const auto& decoder : decoders) {
            SCOPED_TRACE(std::string(image.name) + " through the " + decoder.name);
            PeakMemory memory;
            memory.start();
            QElapsedTimer timer;
            timer.start();
            const Seen seen = decoder.run(image.file);
            const qint64 elapsed = timer.elapsed();

            EXPECT_EQ(seen.outcome, image.outcome) << seen.detail.toStdString();
            if (image.outcome == Outcome::Refused) {
                EXPECT_TRUE(seen.detail.contains(QStringLiteral("超过上限"))) << "a clear reason: " << seen.detail.toStdString();
            }
            if (image.outcome == Outcome::Decoded) {
                const bool compressor = QByteArray(decoder.name).startsWith("compressor");
                EXPECT_EQ(seen.width, compressor ? image.compressedWidth : image.decodedWidth);
                EXPECT_EQ(seen.height, compressor ? image.compressedHeight : image.decodedHeight);
            }
            EXPECT_LT(elapsed, kTimeLimitMs);
            EXPECT_LT(memory.growthMib(), kMemoryLimitMib);
            if (decoder.companionProgram) {
                EXPECT_LT(PeakMemory::reapedChildrenPeakMib(), kMemoryLimitMib);
            }
        }
    }
    EXPECT_FALSE(QFileInfo::exists(inProcess.sentinelPath()));
}

// Pins the fault where one slow decode kept the process-wide image lock, so every other image step of the
// process waited behind it.
TEST_F(ImageDecodingTest, ADecodePastItsTimeLimitGivesUpAndFreesTheImageLock)
{
    const QString large = path(QStringLiteral("large.png"));
    writeBlackPng(large, 9000, 9000); // 81 million pixels: within the pixel limit, seconds to decode
    ImageLimits limits;
    limits.lockTimeLimit = std::chrono::milliseconds(1);
    setImageLimits(limits);

    const Result<RgbImage> rgb = decodeImageForVisionModel(large);
    ASSERT_FALSE(rgb);
    EXPECT_EQ(rgb.error().kind(), QStringLiteral("Timeout")) << rgb.error().describe().toStdString();

    const Result<QString> prepared = ImageProcessor().prepare_image_for_ai(large);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind(), QStringLiteral("Timeout"));

    // The compressor gives its in-process work up too; what follows runs outside the lock (the companion
    // program, here one that cannot start, so the file's own bytes come back).
    ImageCompressor compressor(setup(QStringLiteral("install/logs"), path(QStringLiteral("no-such-program"))));
    const Result<QByteArray> bytes = compressor.compress_image_for_api(large);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes.value(), fileBytes(large));

    ASSERT_TRUE(image_lock().try_lock()) << "no decode may keep the lock";
    image_lock().unlock();
}

// The pixel limit is the process's setting, read at the header: rows on both sides of it, in process and
// in the companion program (which is handed the limit).
TEST_F(ImageDecodingTest, ThePixelLimitIsTheSettingOnBothSides)
{
    ImageLimits limits;
    limits.maxPixels = 1200;
    setImageLimits(limits);
    const QString atLimit = path(QStringLiteral("at.png"));
    writeSolidImage(atLimit, 40, 30, 3); // 1200 pixels
    const QString above = path(QStringLiteral("above.png"));
    writeSolidImage(above, 41, 30, 3); // 1230 pixels
    const QString aboveSideways = path(QStringLiteral("above.jpg"));
    writeJpegWithCameraMetadata(aboveSideways, 30, 41, 6);

    ImageCompressor inProcess(setup(QStringLiteral("install/logs")));
    const std::unique_ptr<ImageCompressor> companion = companionOnly();
    for (const auto& [file, accepted] : std::vector<std::pair<QString, bool>>{{atLimit, true}, {above, false}, {aboveSideways, false}}) {
        SCOPED_TRACE(file.toStdString());
        for (ImageCompressor* compressor : {&inProcess, companion.get()}) {
            const Result<QByteArray> jpeg = compressor->compress_image_for_api(file);
            EXPECT_EQ(jpeg.ok(), accepted) << (jpeg ? "" : jpeg.error().describe().toStdString());
            if (jpeg) {
                EXPECT_EQ(decodeImage(jpeg.value()).width, 40);
            } else {
                EXPECT_EQ(jpeg.error().kind(), QStringLiteral("ImageTooLarge"));
            }
        }
        EXPECT_EQ(decodeImageForVisionModel(file).ok(), accepted);
        const Result<QString> prepared = ImageProcessor().prepare_image_for_ai(file);
        EXPECT_EQ(prepared.ok(), accepted);
        if (prepared)
            QFile::remove(prepared.value());
    }
}

// A scanned page may claim any size: a 5000 × 2500 point page rendered for text recognition would be
// 18 million pixels at the reading zoom. Its render is held to the image limit, smaller but whole.
TEST_F(ImageDecodingTest, AHugePdfPageIsRenderedWithinThePixelLimit)
{
    const QString file = path(QStringLiteral("poster.pdf"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(makePdf({ QString(), QString() }, QSize(5000, 2500)));
    }
    ImageLimits limits;
    limits.maxPixels = 2'000'000;
    setImageLimits(limits);
    auto document = PdfDocument::open(file);
    ASSERT_TRUE(document.ok()) << document.error().text().toStdString();

    PeakMemory memory;
    memory.start();
    const auto page = document.value()->renderPage(1, 1.2f);
    ASSERT_TRUE(page.ok()) << page.error().text().toStdString();
    EXPECT_LE(qint64(page.value().width) * page.value().height, limits.maxPixels);
    EXPECT_GT(qint64(page.value().width) * page.value().height, limits.maxPixels * 9 / 10);
    EXPECT_NEAR(double(page.value().width) / page.value().height, 2.0, 0.01);
    EXPECT_LT(memory.growthMib(), 40.0);

    // An ordinary page keeps its zoom.
    QFile(file).remove();
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(makePdf({ QString() }));
    }
    auto small = PdfDocument::open(file);
    ASSERT_TRUE(small.ok());
    const auto ordinary = small.value()->renderPage(0, 1.2f);
    ASSERT_TRUE(ordinary.ok());
    EXPECT_EQ(ordinary.value().width, 480);
    EXPECT_EQ(ordinary.value().height, 240);
}


} // namespace zev::test
