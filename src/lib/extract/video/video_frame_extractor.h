#pragma once

#include "common/private_folder.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zev {

class FFmpegManager;

// The moments (in seconds) at which `count` frames of a video of `duration` seconds are taken. "uniform"
// spreads them from 10 % to 90 % of the duration (one frame: the middle); any other method takes the middle.
std::vector<double> keyFrameTimes(double duration, int count, const QString& method);

// The duration ffmpeg's banner names on its error output ("Duration: 00:01:02.50"), or 0 when it names none
// with a fractional second (ffmpeg writes "N/A" for some containers).
double durationFromBanner(const QString& banner);

// Grabs still frames of a video with ffmpeg into a private folder of the call's own ("zevorurud_video_" and 32
// hex digits, mode 0700), removed without following links. Stateless apart from
// the folders it handed out, so any number of threads may use one extractor at once.
class VideoFrameExtractor final {
public:
    // A new manager when none is given; `temporaryRoot` empty: the private temporary folder.
    explicit VideoFrameExtractor(std::shared_ptr<const FFmpegManager> manager = {}, QString temporaryRoot = {});
    ~VideoFrameExtractor(); // removes every folder still held
    VideoFrameExtractor(const VideoFrameExtractor&) = delete;
    VideoFrameExtractor& operator=(const VideoFrameExtractor&) = delete;

    // At most five JPEG paths in time order, possibly none. A call without frames removes its folder; with
    // frames the folder belongs to the caller until `remove_frames` is called. Never throws.
    QStringList extract_key_frames(const QString& videoPath, int numFrames = 3, const QString& method = QStringLiteral("uniform"));
    // Removes the folder that holds `frames` (as returned by one call). Never throws.
    void remove_frames(const QStringList& frames);

    // The ffmpeg duration probe (0 when unknown). Never throws.
    double video_duration(const QString& ffmpeg, const QString& videoPath) const;

private:
    void removeFolder(const QString& folder);

    std::shared_ptr<const FFmpegManager> m_manager;
    QString m_temporaryRoot;
    std::mutex m_mutex;
    std::map<QString, PrivateFolder> m_folders; // guarded by m_mutex: folders handed out and not yet removed
};

} // namespace zev
