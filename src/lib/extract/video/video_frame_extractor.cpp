/*
 * Picks moments in a video and has ffmpeg write one JPEG for each into a new private folder. The
 * duration comes first, read from the banner ffmpeg prints, since the moments are fractions of it.
 * Each folder is kept in a map guarded by a mutex, and erasing its entry deletes it, so a caller
 * that received frames must hand them back when done. Failures are logged and turned into an empty
 * list.
 */
#include "extract/video/video_frame_extractor.h"

#include "extract/failure_text.h"
#include "extract/video/ffmpeg_manager.h"
#include "extract/tool_run.h"

#include "common/error.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace zev {

namespace {

// Applied here as well as in the analyzer, so direct callers are bounded too.
constexpr int kMaxFrames = 5;

QString seconds2(double t)
{
    return QString::number(t, 'f', 2);
}

} // namespace

std::vector<double> keyFrameTimes(double duration, int count, const QString& method)
{
    // Tested before the count, so another method yields the middle moment even for a count of
    // zero.
    if (method != QStringLiteral("uniform"))
        return { duration * 0.5 };
    if (count <= 0)
        return {};
    // Handled apart because the formula below divides by count - 1.
    if (count == 1)
        return { duration * 0.5 };
    std::vector<double> times;
    // For 100 seconds and three frames the step is 80 / 2 = 40, giving 10, 50 and 90. Keeping off
    // both ends avoids the very first and last pictures.
    for (int i = 0; i < count; ++i)
        times.push_back(duration * 0.1 + i * (duration * 0.8) / (count - 1));
    return times;
}

double durationFromBanner(const QString& banner)
{
    static const QRegularExpression pattern(QStringLiteral("Duration: ([0-9]+):([0-9]+):([0-9]+\\.[0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(banner);
    if (!match.hasMatch())
        return 0.0;
    // "00:01:02.50" becomes 0 * 3600 + 1 * 60 + 2.5 = 62.5 seconds.
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
}

VideoFrameExtractor::VideoFrameExtractor(std::shared_ptr<const FFmpegManager> manager, QString temporaryRoot)
    : m_manager(manager ? std::move(manager) : std::make_shared<const FFmpegManager>())
    , m_temporaryRoot(std::move(temporaryRoot))
{
}

VideoFrameExtractor::~VideoFrameExtractor() = default; // the folders still held go with m_folders

double VideoFrameExtractor::video_duration(const QString& ffmpeg, const QString& videoPath) const
{
    try {
        // Without an output file ffmpeg exits with an error but still prints the banner.
        const ToolRun run = runTool(ffmpeg,
            { QStringLiteral("-nostdin"), QStringLiteral("-i"), QFileInfo(videoPath).absoluteFilePath() },
            m_manager->limits().durationProbe);
        // The exit code is deliberately not checked, as this call is expected to end with an
        // error; a tool that did not start or ran out of time is the failure.
        if (!run.started || run.timedOut)
            throw Error(run.timedOut ? QStringLiteral("Timeout") : QStringLiteral("OSError"), run.errorText);
        return durationFromBanner(decodeToolOutput(run.standardError));
    } catch (...) {
        logger().warning(QStringLiteral("获取视频时长失败: ") + failureText(std::current_exception()));
        return 0.0;
    }
}

QStringList VideoFrameExtractor::extract_key_frames(const QString& videoPath, int numFrames, const QString& method)
{
    // Stays empty until a folder exists, which tells the handler below whether there is one to
    // remove.
    QString folder;
    try {
        const int count = std::min(numFrames, kMaxFrames);
        const std::optional<QString> ffmpeg = m_manager->get_ffmpeg_executable();
        if (!ffmpeg) {
            logger().warning(QStringLiteral("ffmpeg未安装，无法提取视频关键帧"));
            return {};
        }
        const QString video = QFileInfo(videoPath).absoluteFilePath();
        const double duration = video_duration(*ffmpeg, video);
        // Covers both a failed probe and a banner without a usable duration, since each is
        // reported as 0.
        if (duration <= 0) {
            logger().warning(QStringLiteral("无法获取视频时长: ") + videoPath);
            return {};
        }
        const std::vector<double> times = keyFrameTimes(duration, count, method);

        const QString prefix = QStringLiteral("zevorurud_video_");
        Result<PrivateFolder> made = m_temporaryRoot.isEmpty() ? createPrivateTempFolder(prefix) : PrivateFolder::create(m_temporaryRoot, prefix);
        if (!made)
            throw Error(QStringLiteral("OSError"), QStringLiteral("无法创建临时目录: ") + made.error().text());
        // The path is copied out before the folder object is moved into the map.
        folder = made.value().path();
        {
            // Registered before ffmpeg first runs, so a later failure can remove the folder
            // through the map. The lock covers just the insertion, so parallel calls do not wait
            // for each other's ffmpeg runs.
            std::lock_guard lock(m_mutex);
            m_folders.emplace(folder, std::move(made).value());
        }

        QStringList frames;
        for (size_t i = 0; i < times.size(); ++i) {
            const double t = times[i];
            // Numbered by position, as in "frame_00.jpg"; a failed moment leaves a gap in the
            // numbers.
            const QString out = QDir(folder).filePath(QStringLiteral("frame_%1.jpg").arg(int(i), 2, 10, QLatin1Char('0')));
            // "-update 1" writes exactly the named file: a "%" in the path is not read as a number pattern.
            const ToolRun run = runTool(*ffmpeg,
                { QStringLiteral("-nostdin"), QStringLiteral("-ss"), QString::number(t, 'f', 3), QStringLiteral("-i"), video,
                    QStringLiteral("-vframes"), QStringLiteral("1"), QStringLiteral("-update"), QStringLiteral("1"),
                    QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-y"), out },
                m_manager->limits().frame);
            // A start failure or timeout abandons the whole call, including frames already
            // written, whereas a bad exit code costs one frame.
            if (!run.started || run.timedOut)
                throw Error(run.timedOut ? QStringLiteral("Timeout") : QStringLiteral("OSError"), run.errorText);
            // The file is checked too, because ffmpeg can end successfully without having written
            // a picture.
            if (run.succeeded() && QFileInfo::exists(out)) {
                frames << out;
                logger().info(QStringLiteral("成功提取关键帧 %1/%2: %3s").arg(i + 1).arg(count).arg(seconds2(t)));
            } else {
                logger().warning(QStringLiteral("提取关键帧失败: timestamp=") + seconds2(t) + QStringLiteral("s"));
            }
        }
        // An empty list gives the caller no path to hand back, so the folder has to go now.
        if (frames.isEmpty())
            removeFolder(folder);
        return frames;
    } catch (...) {
        logger().error(QStringLiteral("提取视频关键帧失败: ") + failureText(std::current_exception()));
        if (!folder.isEmpty())
            removeFolder(folder);
        return {};
    }
}

void VideoFrameExtractor::remove_frames(const QStringList& frames)
{
    // The folder is derived from the first path alone, so lists from different calls must not be
    // merged.
    if (!frames.isEmpty())
        removeFolder(QFileInfo(frames.front()).absolutePath());
}

void VideoFrameExtractor::removeFolder(const QString& folder)
{
    std::lock_guard lock(m_mutex);
    // Only folders this extractor made: a path from elsewhere is never removed.
    m_folders.erase(folder);
}

} // namespace zev
