#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace zev {

class FFmpegManager;

// What ffprobe tells of a video container and its first video stream; the stream's fields are set only
// when `has_video_stream`. The fallback record (no ffprobe answer) holds the name, the size from the file
// system, duration 0, resolution "unknown" and the extension as its format.
struct VideoMetadata {
    QString filename;
    qint64 file_size = 0;
    double duration = 0.0;
    qint64 bitrate = 0;
    QString format;
    bool has_video_stream = false;
    int width = 0;
    int height = 0;
    QString codec;
    double fps = 0.0;
    QString resolution;
};

// "a/b" as a ÷ b, a plain number as itself; anything else, or a division by zero, as 0.
double frameRateFromText(const QString& text);

// The record built from ffprobe's JSON answer for `videoPath`, or nothing when the answer is not JSON or
// a value does not convert (ffprobe gives its numbers as strings).
std::optional<VideoMetadata> metadataFromProbeJson(const QByteArray& json, const QString& videoPath);

// Reads a video's metadata with the ffprobe beside the ffmpeg in use. Any thread; keeps no per-call state.
class VideoMetadataExtractor final {
public:
    explicit VideoMetadataExtractor(std::shared_ptr<const FFmpegManager> manager = {});

    // The probe's record, else the fallback record. Throws zev::Error only when even the fallback cannot
    // read the file's size (the file does not exist).
    VideoMetadata extract_metadata(const QString& videoPath) const;

    static VideoMetadata fallback_metadata(const QString& videoPath);

private:
    std::shared_ptr<const FFmpegManager> m_manager;
};

} // namespace zev
