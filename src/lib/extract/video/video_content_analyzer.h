#pragma once

#include "extract/extraction_services.h"
#include "extract/video/ffmpeg_manager.h"
#include "extract/video/video_frame_extractor.h"
#include "extract/video/video_metadata_extractor.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zev {

// The text sent with every frame to the vision service.
QString videoFramePrompt();
// "文件名特征: ..." for a file name (its last extension is not examined).
QString analyzeVideoFileName(const QString& fileName);
QString formatVideoFileSize(qint64 bytes);
QString formatVideoDuration(double seconds);
// The summary that goes to the model: the frame descriptions when there are any, else the classification
// hints built from the name, duration and size.
QString videoSummary(const VideoMetadata& metadata, const std::vector<VideoFrameAnalysis>& frames);

// Everything one analysis found. `key_frames` name files already removed when the report arrives.
struct VideoAnalysisReport {
    VideoMetadata metadata;
    QStringList key_frames;
    VideoAnalysisResult result; // summary, frame descriptions and, for a failed analysis, the reason
};

struct VideoAnalyzerSettings {
    FFmpegManagerSettings manager;
    QString temporaryRoot; // where frame folders are made; empty: the private temporary folder
    // The vision service at the moment of the call; default: the installed one.
    std::function<std::shared_ptr<VisionService>()> vision;
};

// Turns a video into text for classification: metadata, up to five key frames described one after another
// by the vision service, and a summary. Many threads may analyse at once; each call has its own frames.
class VideoContentAnalyzer final {
public:
    explicit VideoContentAnalyzer(VideoAnalyzerSettings settings = {});

    const FFmpegManager& manager() const { return *m_manager; }

    // Never throws: any failure gives the failure report ("视频分析失败: ..." with `failure` set).
    VideoAnalysisReport analyze_video(const QString& videoPath, int numFrames = 3);

private:
    std::shared_ptr<const FFmpegManager> m_manager;
    VideoFrameExtractor m_frames;
    VideoMetadataExtractor m_metadata;
    std::function<std::shared_ptr<VisionService>()> m_vision;
};

// The process-wide manager and analyzer, made on first use.
FFmpegManager& ffmpeg_manager();
VideoContentAnalyzer& video_analyzer();

// The video analysis the content extractor and the older loader reach, over the process-wide instances.
class InstalledVideoAnalysis final : public VideoAnalysis {
public:
    bool is_installed() override;
    VideoAnalysisResult analyze_video(const QString& videoPath, int numFrames) override;
};

} // namespace zev
