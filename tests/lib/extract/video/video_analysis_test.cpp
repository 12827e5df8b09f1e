#include "extract/content_extractor.h"
#include "extract/video/ffmpeg_manager.h"
#include "extract/video/video_content_analyzer.h"

#include "support/fake_openai_server.h"
#include "support/scoped_environment.h"
#include "video_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace zev::test {

namespace {

// Answers every frame with its own path, and records whether the frame existed while it was asked.
class RecordingVision final : public VisionService {
public:
    explicit RecordingVision(bool available = true) : m_available(available) {}
    bool is_available() override { return m_available; }
    VisionRecognition recognize_image_smart(const QString& imagePath, const QString& prompt, const QString&) override
    {
        std::lock_guard lock(mutex);
        asked.push_back(imagePath);
        prompts.push_back(prompt);
        existed.push_back(QFileInfo::exists(imagePath));
        if (failEvery && asked.size() % 2 == 0)
            return { false, QStringLiteral("fake failure"), 0.0, QStringLiteral("all_failed") };
        return { true, imagePath, 0.5, QStringLiteral("fake") };
    }
    std::mutex mutex;
    std::vector<QString> asked;
    std::vector<QString> prompts;
    std::vector<bool> existed;
    bool failEvery = false;

private:
    bool m_available;
};

// Real ffmpeg runs in these tests; on a busy machine a version check alone can take seconds, and a check that
// runs out reads as "no ffmpeg". The tests that use this are about what is extracted, not about the limits.
FFmpegManagerSettings generousLimits()
{
    constexpr std::chrono::milliseconds generous { 120000 };
    FFmpegManagerSettings settings;
    settings.limits.versionCheck = generous;
    settings.limits.durationProbe = generous;
    settings.limits.metadataProbe = generous;
    settings.limits.frame = generous;
    return settings;
}

std::shared_ptr<const FFmpegManager> generousManager()
{
    return std::make_shared<const FFmpegManager>(generousLimits());
}

VideoAnalyzerSettings settingsWith(std::shared_ptr<VisionService> vision, const QString& temporaryRoot = {})
{
    VideoAnalyzerSettings settings;
    settings.manager = generousLimits();
    settings.temporaryRoot = temporaryRoot;
    settings.vision = [vision] { return vision; };
    return settings;
}

QStringList argvRuns(const QString& log)
{
    QFile file(log);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList runs;
    QStringList current;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line == QStringLiteral("--")) {
            runs << current.join(QLatin1Char(' '));
            current.clear();
        } else if (!line.isEmpty()) {
            current << line;
        }
    }
    return runs;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

} // namespace

TEST(VideoFrameTimesTest, UniformTimesRunFromTenToNinetyPercent)
{
    struct Case {
        double duration;
        int count;
        QString method;
        std::vector<double> times;
    } cases[] = {
        { 100, 5, QStringLiteral("uniform"), { 10, 30, 50, 70, 90 } },
        { 100, 3, QStringLiteral("uniform"), { 10, 50, 90 } },
        { 100, 1, QStringLiteral("uniform"), { 50 } },
        { 100, 0, QStringLiteral("uniform"), {} },
        { 100, -2, QStringLiteral("uniform"), {} },
        { 100, 4, QStringLiteral("scene"), { 50 } },
    };
    for (const Case& c : cases) {
        const std::vector<double> times = keyFrameTimes(c.duration, c.count, c.method);
        ASSERT_EQ(times.size(), c.times.size()) << c.count;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.times[i], 1e-9) << c.count << " frame " << i;
    }
}

TEST(VideoFrameTimesTest, DurationIsReadFromTheBannerOnlyWithAFractionalSecond)
{
    const std::pair<QString, double> cases[] = {
        { QStringLiteral("  Duration: 00:01:02.50, start: 0.000000, bitrate: 38 kb/s"), 62.5 },
        { QStringLiteral("Input #0\n  Duration: 02:00:00.00, start: 0"), 7200.0 },
        { QStringLiteral("  Duration: N/A, start: 0.000000, bitrate: N/A"), 0.0 },
        { QStringLiteral("  Duration: 00:00:10, start: 0"), 0.0 },
        { QString(), 0.0 },
    };
    for (const auto& [banner, seconds] : cases)
        EXPECT_DOUBLE_EQ(durationFromBanner(banner), seconds) << banner.toStdString();
}

TEST(VideoTextsTest, FileNameAnalysis)
{
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("2024-05-01会议记录.mp4"), QStringLiteral("文件名特征: 包含完整日期，可能是工作相关内容（包含关键词\"会议\"）") },
        { QStringLiteral("clip.mov"), QStringLiteral("文件名特征: 无明显特征") },
        { QStringLiteral("3月8日聚会.mp4"), QStringLiteral("文件名特征: 包含月日信息，可能是生活相关内容（包含关键词\"聚会\"）") },
        // Several categories, the version pattern, the 8-digit date; the keyword test ignores case.
        { QStringLiteral("20240501_Python_TUTORIAL_demo_v2.mkv"),
            QStringLiteral("文件名特征: 包含8位数字日期，可能是教育相关内容（包含关键词\"tutorial\"），"
                           "可能是产品相关内容（包含关键词\"demo\"），包含版本或序号信息") },
        { QStringLiteral("小明的生日.mp4"), QStringLiteral("文件名特征: 可能是生活相关内容（包含关键词\"生日\"），包含人名或地点信息") },
        // Only the last extension is left out; full-width digits count as digits.
        { QStringLiteral("第３期.part.avi"), QStringLiteral("文件名特征: 包含版本或序号信息") },
        { QStringLiteral("noextension"), QStringLiteral("文件名特征: 无明显特征") },
    };
    for (const auto& [name, analysis] : cases)
        EXPECT_EQ(analyzeVideoFileName(name), analysis) << name.toStdString();
}

TEST(VideoTextsTest, SizeAndDurationTextsAtTheirLimits)
{
    const std::pair<qint64, QString> sizes[] = {
        { 0, QStringLiteral("0.0 KB") },
        { 1048575, QStringLiteral("1024.0 KB") },
        { 1048576, QStringLiteral("1.0 MB") },
        { 1073741823, QStringLiteral("1024.0 MB") },
        { 1073741824, QStringLiteral("1.00 GB") },
        { 5LL * 1073741824 + 1073741824 / 4, QStringLiteral("5.25 GB") },
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatVideoFileSize(bytes), text) << bytes;
    const std::pair<double, QString> durations[] = {
        { 0, QStringLiteral("0秒") },
        { 59.4, QStringLiteral("59秒") },
        { 60, QStringLiteral("1.0分钟") },
        { 90, QStringLiteral("1.5分钟") },
        { 3599, QStringLiteral("60.0分钟") },
        { 7200, QStringLiteral("2.0小时") },
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(formatVideoDuration(seconds), text) << seconds;
}

TEST(VideoTextsTest, SummaryWithAndWithoutFrameDescriptions)
{
    VideoMetadata metadata;
    metadata.filename = QStringLiteral("clip.mov");
    metadata.duration = 90;
    metadata.file_size = 1048576;
    const QStringList plain = videoSummary(metadata, {}).split(QLatin1Char('\n'));
    ASSERT_EQ(plain.size(), 30);
    EXPECT_EQ(plain[0], QStringLiteral("【视频文件分类建议】"));
    EXPECT_EQ(plain[2], QStringLiteral("原始文件名: clip.mov"));
    EXPECT_EQ(plain[3], QStringLiteral("文件名特征: 无明显特征"));
    EXPECT_EQ(plain[4], QStringLiteral("视频时长: 1.5分钟"));
    EXPECT_EQ(plain[5], QStringLiteral("文件大小: 1.0 MB"));
    EXPECT_EQ(plain[10], QStringLiteral("1. **文件名分析**：文件名较为简单，可能是随手拍摄或临时记录"));
    EXPECT_EQ(plain[13], QStringLiteral("   - 超短视频(< 30秒): 可能是快拍、片段、GIF式内容"));
    EXPECT_EQ(plain[29], QStringLiteral("【重要】请创建具体、有意义的分类，帮助用户更好地管理视频文件。"));

    metadata.filename = QStringLiteral("2024-05-01会议记录.mp4");
    EXPECT_EQ(videoSummary(metadata, {}).split(QLatin1Char('\n'))[10],
        QStringLiteral("1. **文件名分析**：文件名特征: 包含完整日期，可能是工作相关内容（包含关键词\"会议\"）"));

    const QStringList described = videoSummary(metadata, { { QStringLiteral("会议室"), 0 }, { QStringLiteral("投影"), 1 } })
                                      .split(QLatin1Char('\n'));
    ASSERT_EQ(described.size(), 13);
    EXPECT_EQ(described[0], QStringLiteral("【视频内容】"));
    EXPECT_EQ(described[1], QStringLiteral("会议室 投影"));
    EXPECT_EQ(described[4], QStringLiteral("原始文件名: 2024-05-01会议记录.mp4"));
    EXPECT_EQ(described[11], QStringLiteral("不要将其简单归类为\"视频\"或\"多媒体\"，而应该根据视频的实际内容主题进行分类。"));
}

TEST(VideoMetadataTest, ProbeAnswersAreConvertedWithChecks)
{
    const QString path = QStringLiteral("/videos/a.mp4");
    const auto parse = [&](const char* json) { return metadataFromProbeJson(QByteArray(json), path); };

    const auto full = parse(R"({"format":{"size":"1234567","duration":"12.5","bit_rate":"800000","format_name":"mov,mp4"},
        "streams":[{"codec_type":"audio","codec_name":"aac"},
                   {"codec_type":"video","width":1920,"height":1080,"codec_name":"h264","r_frame_rate":"30000/1001"}]})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->filename, QStringLiteral("a.mp4"));
    EXPECT_EQ(full->file_size, 1234567);
    EXPECT_DOUBLE_EQ(full->duration, 12.5);
    EXPECT_EQ(full->bitrate, 800000);
    EXPECT_EQ(full->format, QStringLiteral("mov,mp4"));
    EXPECT_TRUE(full->has_video_stream);
    EXPECT_EQ(full->codec, QStringLiteral("h264"));
    EXPECT_EQ(full->resolution, QStringLiteral("1920x1080"));
    EXPECT_NEAR(full->fps, 29.97, 0.001);

    const auto sparse = parse(R"({"format":{},"streams":[{"codec_type":"video","r_frame_rate":"0/0"}]})");
    ASSERT_TRUE(sparse.has_value());
    EXPECT_EQ(sparse->file_size, 0);
    EXPECT_EQ(sparse->format, QStringLiteral("unknown"));
    EXPECT_EQ(sparse->codec, QStringLiteral("unknown"));
    EXPECT_EQ(sparse->resolution, QStringLiteral("0x0"));
    EXPECT_EQ(sparse->fps, 0.0);

    const auto audioOnly = parse(R"({"format":{"duration":"3.0"},"streams":[{"codec_type":"audio"}]})");
    ASSERT_TRUE(audioOnly.has_value());
    EXPECT_FALSE(audioOnly->has_video_stream);

    EXPECT_FALSE(parse(R"({"format":{"bit_rate":"N/A"}})").has_value());
    EXPECT_FALSE(parse(R"({"format":{"size":"12x"}})").has_value());
    EXPECT_FALSE(parse("not json").has_value());

    const std::pair<QString, double> rates[] = { { QStringLiteral("25/1"), 25.0 }, { QStringLiteral("24"), 24.0 },
        { QStringLiteral("0/0"), 0.0 }, { QStringLiteral("abc"), 0.0 }, { QStringLiteral("5/x"), 0.0 } };
    for (const auto& [text, fps] : rates)
        EXPECT_DOUBLE_EQ(frameRateFromText(text), fps) << text.toStdString();
}

TEST(FFmpegManagerTest, ProbesAlwaysTakeTheFfprobeBesideTheFfmpegInUse)
{
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("/opt/ffmpeg/bin/ffmpeg"), QStringLiteral("/opt/ffmpeg/bin/ffprobe") },
        { QStringLiteral("/tools/ffmpeg-6/ffmpeg.exe"), QStringLiteral("/tools/ffmpeg-6/ffprobe.exe") },
    };
    for (const auto& [ffmpeg, ffprobe] : cases)
        EXPECT_EQ(FFmpegManager::ffprobeBeside(ffmpeg), ffprobe);
}

TEST(FFmpegManagerTest, OwnCopyIsPreferredAndEveryRunHasItsExactArguments)
{
    ScopedTestEnvironment env;
    const QString log = installFakeFfmpeg(env.home() + QStringLiteral("/.zevorurud/ffmpeg/bin"));
    const QString video = writeFile(env.path(QStringLiteral("in/a clip.mp4")), "not really a video");
    auto vision = std::make_shared<RecordingVision>();
    VideoContentAnalyzer analyzer(settingsWith(vision, env.path(QStringLiteral("tmp"))));
    QDir().mkpath(env.path(QStringLiteral("tmp")));

    const QString own = env.home() + QStringLiteral("/.zevorurud/ffmpeg/bin/ffmpeg");
    EXPECT_EQ(analyzer.manager().ownCopyPath(), own);
    EXPECT_EQ(analyzer.manager().get_ffmpeg_executable().value_or(QString()), own); // a system ffmpeg may exist too
    EXPECT_TRUE(analyzer.manager().is_installed());

    const VideoAnalysisReport report = analyzer.analyze_video(video, 2);
    EXPECT_TRUE(report.result.failure.isEmpty());
    EXPECT_EQ(report.metadata.resolution, QStringLiteral("640x360"));
    EXPECT_EQ(report.metadata.file_size, 2048);
    ASSERT_EQ(report.result.frame_analyses.size(), 2u);

    const QString frameDir = QFileInfo(report.key_frames[0]).absolutePath();
    EXPECT_TRUE(QFileInfo(frameDir).fileName().startsWith(QStringLiteral("zevorurud_video_")));
    const QStringList runs = argvRuns(log);
    ASSERT_EQ(runs.size(), 4) << runs.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(runs[0], QStringLiteral("-v quiet -print_format json -show_format -show_streams ") + video);
    EXPECT_EQ(runs[1], QStringLiteral("-nostdin -i ") + video);
    EXPECT_EQ(runs[2], QStringLiteral("-nostdin -ss 1.000 -i ") + video + QStringLiteral(" -vframes 1 -update 1 -q:v 2 -y ")
            + frameDir + QStringLiteral("/frame_00.jpg"));
    EXPECT_EQ(runs[3], QStringLiteral("-nostdin -ss 9.000 -i ") + video + QStringLiteral(" -vframes 1 -update 1 -q:v 2 -y ")
            + frameDir + QStringLiteral("/frame_01.jpg"));
    EXPECT_TRUE(entriesOf(env.path(QStringLiteral("tmp"))).isEmpty());
}

TEST(FFmpegManagerTest, SystemFfmpegIsCheckedWithVersionAndTakesItsOwnFfprobe)
{
    ScopedTestEnvironment env;
    // A folder whose name contains "ffmpeg" keeps its name.
    const QString tools = env.path(QStringLiteral("ffmpeg-tools"));
    const QString log = installFakeFfmpeg(tools);
    env.setVariable("PATH", QFile::encodeName(tools));
    FFmpegManager manager;
    EXPECT_FALSE(QFileInfo::exists(manager.ownCopyPath()));
    EXPECT_TRUE(QFileInfo(manager.homeDataDir()).isDir());
    EXPECT_EQ(manager.get_ffmpeg_executable().value_or(QString()), tools + QStringLiteral("/ffmpeg"));
    EXPECT_EQ(FFmpegManager::ffprobeBeside(tools + QStringLiteral("/ffmpeg")), tools + QStringLiteral("/ffprobe"));
    EXPECT_EQ(argvRuns(log), QStringList { QStringLiteral("-version") });

    env.setVariable("PATH", QFile::encodeName(env.path(QStringLiteral("nothing-here"))));
    EXPECT_FALSE(manager.is_installed());
    EXPECT_FALSE(manager.get_ffmpeg_executable().has_value());
}

TEST(FFmpegManagerTest, AFrameOverItsTimeLimitEndsTheExtractionAndRemovesItsFolder)
{
    ScopedTestEnvironment env;
    installFakeFfmpeg(env.home() + QStringLiteral("/.zevorurud/ffmpeg/bin"), 5.0);
    const QString video = writeFile(env.path(QStringLiteral("a.mp4")), "x");
    const QString tmp = env.path(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    FFmpegManagerSettings settings;
    settings.limits.frame = std::chrono::milliseconds(200);
    VideoFrameExtractor extractor(std::make_shared<const FFmpegManager>(settings), tmp);
    EXPECT_TRUE(extractor.extract_key_frames(video, 3).isEmpty());
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
}

TEST(VideoFramesTest, FiveFramesOfATenSecondVideoInOrderAndTheFolderGoneAfterwards)
{
    ScopedTestEnvironment env;
    const QString video = writeTestVideo(env.path(QStringLiteral("talk.mp4")));
    const QString tmp = env.path(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    auto vision = std::make_shared<RecordingVision>();
    VideoContentAnalyzer analyzer(settingsWith(vision, tmp));

    const VideoAnalysisReport report = analyzer.analyze_video(video, 8); // more than five are never taken
    ASSERT_EQ(report.key_frames.size(), 5);
    ASSERT_EQ(report.result.frame_analyses.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(QFileInfo(report.key_frames[i]).fileName(), QStringLiteral("frame_0%1.jpg").arg(i));
        EXPECT_EQ(report.result.frame_analyses[size_t(i)].content, report.key_frames[i]);
        EXPECT_EQ(report.result.frame_analyses[size_t(i)].frame_index, i);
        EXPECT_TRUE(vision->existed[size_t(i)]);
        EXPECT_EQ(vision->prompts[size_t(i)], videoFramePrompt());
    }
    EXPECT_NEAR(report.metadata.duration, 10.0, 0.1);
    EXPECT_EQ(report.metadata.resolution, QStringLiteral("160x120"));
    EXPECT_TRUE(report.result.summary.startsWith(QStringLiteral("【视频内容】\n")));
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
}

TEST(VideoFramesTest, EveryVideoKindGivesAFrame)
{
    ScopedTestEnvironment env;
    const QString tmp = env.path(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    VideoFrameExtractor extractor(generousManager(), tmp);
    for (const char* ext : { "mp4", "avi", "mov", "mkv", "flv", "wmv", "webm", "m4v", "mpg", "mpeg" }) {
        const QString video = writeTestVideo(env.path(QStringLiteral("v.") + QLatin1String(ext)), 2.0);
        const QStringList frames = extractor.extract_key_frames(video, 1);
        ASSERT_EQ(frames.size(), 1) << ext;
        EXPECT_GT(QFileInfo(frames[0]).size(), 0) << ext;
        extractor.remove_frames(frames);
    }
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
}

TEST(VideoFramesTest, NoDurationGivesNoFramesAndAPercentInTheFolderIsKept)
{
    ScopedTestEnvironment env;
    const QString percentRoot = env.path(QStringLiteral("tmp %d 100%"));
    QDir().mkpath(percentRoot);
    VideoFrameExtractor extractor(generousManager(), percentRoot);

    EXPECT_TRUE(extractor.extract_key_frames(writeTestVideo(env.path(QStringLiteral("live.mkv")), 1.0, true), 3).isEmpty());
    EXPECT_TRUE(entriesOf(percentRoot).isEmpty());

    const QStringList frames = extractor.extract_key_frames(writeTestVideo(env.path(QStringLiteral("b.mp4")), 2.0), 2);
    ASSERT_EQ(frames.size(), 2);
    for (const QString& frame : frames) {
        EXPECT_TRUE(frame.startsWith(percentRoot + QStringLiteral("/zevorurud_video_")));
        EXPECT_GT(QFileInfo(frame).size(), 0);
    }
    EXPECT_EQ(entriesOf(QFileInfo(frames[0]).absolutePath()), (QStringList { QStringLiteral("frame_00.jpg"), QStringLiteral("frame_01.jpg") }));
}

TEST(VideoAnalyzerTest, TwoAnalysesAtOnceEachDescribeTheirOwnFrames)
{
    ScopedTestEnvironment env;
    const QString first = writeTestVideo(env.path(QStringLiteral("one.mp4")), 4.0);
    const QString second = writeTestVideo(env.path(QStringLiteral("two.avi")), 4.0);
    auto vision = std::make_shared<RecordingVision>();
    VideoContentAnalyzer analyzer(settingsWith(vision));
    VideoAnalysisReport a;
    VideoAnalysisReport b;
    std::thread left([&] { a = analyzer.analyze_video(first, 3); });
    std::thread right([&] { b = analyzer.analyze_video(second, 3); });
    left.join();
    right.join();
    ASSERT_EQ(a.result.frame_analyses.size(), 3u);
    ASSERT_EQ(b.result.frame_analyses.size(), 3u);
    EXPECT_NE(QFileInfo(a.key_frames[0]).absolutePath(), QFileInfo(b.key_frames[0]).absolutePath());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.result.frame_analyses[size_t(i)].content, a.key_frames[i]);
        EXPECT_EQ(b.result.frame_analyses[size_t(i)].content, b.key_frames[i]);
    }
    EXPECT_EQ(vision->asked.size(), 6u);
}

TEST(VideoAnalyzerTest, MissingPiecesStillGiveASummaryAndAMissingFileFails)
{
    ScopedTestEnvironment env;
    const QString video = writeTestVideo(env.path(QStringLiteral("clip.mov")), 2.0);

    // Failed frames are left out; an unavailable service describes nothing.
    auto flaky = std::make_shared<RecordingVision>();
    flaky->failEvery = true;
    const VideoAnalysisReport partly = VideoContentAnalyzer(settingsWith(flaky)).analyze_video(video, 4);
    ASSERT_EQ(partly.result.frame_analyses.size(), 2u);
    EXPECT_EQ(partly.result.frame_analyses[1].frame_index, 2);

    auto off = std::make_shared<RecordingVision>(false);
    const VideoAnalysisReport undescribed = VideoContentAnalyzer(settingsWith(off)).analyze_video(video, 3);
    EXPECT_TRUE(off->asked.empty());
    EXPECT_TRUE(undescribed.result.failure.isEmpty());
    EXPECT_TRUE(undescribed.result.summary.startsWith(QStringLiteral("【视频文件分类建议】")));

    // Without any ffmpeg: the fallback metadata and the name-based summary, still a success.
    env.setVariable("PATH", QFile::encodeName(env.path(QStringLiteral("nothing-here"))));
    const VideoAnalysisReport noFfmpeg = VideoContentAnalyzer(settingsWith(flaky)).analyze_video(video, 3);
    EXPECT_TRUE(noFfmpeg.result.failure.isEmpty());
    EXPECT_EQ(noFfmpeg.metadata.format, QStringLiteral(".mov"));
    EXPECT_TRUE(noFfmpeg.result.summary.contains(QStringLiteral("\n视频时长: 0秒\n")));

    const VideoAnalysisReport missing = VideoContentAnalyzer(settingsWith(flaky)).analyze_video(env.path(QStringLiteral("gone.mp4")), 3);
    EXPECT_FALSE(missing.result.failure.isEmpty());
    EXPECT_EQ(missing.result.summary, QStringLiteral("视频分析失败: ") + missing.result.failure);
    EXPECT_EQ(missing.metadata.filename, QStringLiteral("gone.mp4"));
    EXPECT_TRUE(missing.result.frame_analyses.empty());
}

// A failed analysis used to reach the engine as an ok extraction of its failure text.
TEST(VideoAnalyzerTest, ContentExtractorTurnsAFailedAnalysisIntoItsFallback)
{
    class CannedAnalysis final : public VideoAnalysis {
    public:
        explicit CannedAnalysis(VideoAnalysisResult result) : m_result(std::move(result)) {}
        bool is_installed() override { return true; }
        VideoAnalysisResult analyze_video(const QString&, int) override { return m_result; }
        VideoAnalysisResult m_result;
    };
    ScopedTestEnvironment env;
    const QString video = writeFile(env.path(QStringLiteral("party.mp4")), QByteArray(1048576, 'v'));
    ExtractionServices services = ExtractionServices::installed();

    services.videoAnalysis = std::make_shared<CannedAnalysis>(VideoAnalysisResult { QStringLiteral("视频分析失败: boom"), {}, QStringLiteral("boom") });
    const ExtractionResult failed = ContentExtractor(ExtractorConfig {}, services).extract(video);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.text, QStringLiteral("Video file: party.mp4\nSize: 1.0 MB\n(Content analysis failed: boom)"));

    services.videoAnalysis = std::make_shared<CannedAnalysis>(VideoAnalysisResult { QStringLiteral("【视频文件分类建议】"), {}, {} });
    const ExtractionResult summaryOnly = ContentExtractor(ExtractorConfig {}, services).extract(video);
    EXPECT_TRUE(summaryOnly.ok());
    EXPECT_EQ(summaryOnly.text, QStringLiteral("【视频文件分类建议】"));
}

TEST(FFmpegDownloadTest, OnlyAFileWithTheExpectedDigestIsInstalled)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QByteArray ffmpegBytes(300000, 'f');
    const QByteArray ffprobeBytes(1000, 'p');
    server.serveFile("/dl/ffmpeg.exe", ffmpegBytes);
    server.serveFile("/dl/ffprobe.exe", ffprobeBytes);
    const auto sha = [](const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); };

    FFmpegManagerSettings settings;
    settings.hostOs = HostOs::Windows;
    settings.source.baseUrl = server.rootUrl();
    settings.source.files[0].serverPath = QStringLiteral("/dl/ffmpeg.exe");
    settings.source.files[1].serverPath = QStringLiteral("/dl/ffprobe.exe");
    settings.source.files[0].sha256 = sha("something else");
    settings.source.files[1].sha256 = sha(ffprobeBytes);
    env.setVariable("PATH", QFile::encodeName(env.path(QStringLiteral("nothing-here"))));

    const FFmpegManager mismatched(settings);
    std::vector<std::pair<int, QString>> reports;
    const auto [failedOk, failedText] = mismatched.download_ffmpeg([&](int p, const QString& m) { reports.emplace_back(p, m); });
    EXPECT_FALSE(failedOk);
    EXPECT_TRUE(failedText.startsWith(QStringLiteral("下载失败: "))) << failedText.toStdString();
    EXPECT_EQ(reports.back(), std::make_pair(0, failedText));
    EXPECT_TRUE(entriesOf(mismatched.binDir()).isEmpty()); // neither a final name nor a temporary file
    EXPECT_FALSE(mismatched.is_installed());

    settings.source.files[0].sha256 = sha(ffmpegBytes);
    const FFmpegManager matched(settings);
    reports.clear();
    const auto [ok, text] = matched.download_ffmpeg([&](int p, const QString& m) { reports.emplace_back(p, m); });
    EXPECT_TRUE(ok) << text.toStdString();
    EXPECT_EQ(text, QStringLiteral("ffmpeg和ffprobe安装成功！"));
    EXPECT_EQ(entriesOf(matched.binDir()), (QStringList { QStringLiteral("ffmpeg.exe"), QStringLiteral("ffprobe.exe") }));
    EXPECT_TRUE(matched.is_installed());
    ASSERT_GE(reports.size(), 6u);
    EXPECT_EQ(reports.front(), std::make_pair(5, QStringLiteral("开始下载ffmpeg主程序...")));
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), std::make_pair(50, QStringLiteral("开始下载ffprobe元数据工具..."))) != reports.end());
    EXPECT_EQ(reports[reports.size() - 2], std::make_pair(95, QStringLiteral("验证安装...")));
    EXPECT_EQ(reports.back(), std::make_pair(100, QStringLiteral("安装完成！")));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].first, reports[i - 1].first);
}

TEST(FFmpegDownloadTest, OutsideWindowsOnlyTheInstallHintAndNoRequest)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    struct Case {
        HostOs os;
        QString progress;
        QString result;
    } cases[] = {
        { HostOs::Other, QStringLiteral("Linux请使用包管理器安装"), QStringLiteral("Linux请使用包管理器安装: sudo apt install ffmpeg") },
        { HostOs::MacOS, QStringLiteral("macOS请使用 brew install ffmpeg 安装"), QStringLiteral("macOS请使用 Homebrew 安装: brew install ffmpeg") },
    };
    for (const Case& c : cases) {
        FFmpegManagerSettings settings;
        settings.hostOs = c.os;
        settings.source.baseUrl = server.rootUrl();
        const FFmpegManager manager(settings);
        std::vector<std::pair<int, QString>> reports;
        const auto [ok, text] = manager.download_ffmpeg([&](int p, const QString& m) { reports.emplace_back(p, m); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, c.result);
        EXPECT_EQ(reports, (std::vector<std::pair<int, QString>> { { 0, c.progress } }));
        EXPECT_TRUE(QFileInfo(manager.ffmpegDir()).isDir());
        EXPECT_FALSE(QFileInfo::exists(manager.binDir()));
    }
    EXPECT_TRUE(server.requests().empty());
}

} // namespace zev::test
