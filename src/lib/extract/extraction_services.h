#pragma once

#include "extract/extractor_config.h"
#include "extract/reader_result.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace zev {

// The services the content extractor and the document readers reach beyond their own readers: the
// image-text pipeline, the file-extract service and the video key-frame analysis. Each is an interface so
// that a job (or a test) hands in the implementation it wants; `ExtractionServices::installed()` gives the
// process-wide ones. All calls may come from many worker threads at once.

struct ImageRecognitionRequest {
    QString imagePath;
    int maxChars = 5000;
    QString apiKey;
    bool isLocal = false;
    QString imageRecognitionMethod = QStringLiteral("tesseract");
    std::optional<QString> onlineModel;
    std::optional<QString> apiBase;
    std::optional<QString> modelName;
    std::optional<ModelConnectionRecord> doubaoInfo;
    std::optional<ModelConnectionRecord> moonshotInfo; // the file-extract provider; a "kimi-" model reads by vision
};

class ImageTextPipeline {
public:
    virtual ~ImageTextPipeline() = default;
    // Text written in the image and a description of it; empty text when nothing was recognised.
    virtual ReaderResult recognize_image_with_priority(const ImageRecognitionRequest& request) = 0;
    // Whether any recognition step could answer this request (a key, a loaded model, an endpoint), asked
    // before an image is made only for it. The image path of the request is not looked at.
    virtual bool canRecognize(const ImageRecognitionRequest& /*request*/) { return true; }
};

class FileExtractService {
public:
    virtual ~FileExtractService() = default;
    // Uploads the whole file to the file-extract service and returns the text it read, or empty text.
    virtual QString recognize_image_with_moonshot(const QString& filePath, const QString& apiKey, int maxChars) = 0;
};

struct VideoFrameAnalysis {
    QString content;  // the vision service's description of the frame
    int frame_index = 0; // position among the extracted frames
    double cost = 0.0;
    QString provider{}; // the provider key that answered
};

struct VideoAnalysisResult {
    QString summary;
    std::vector<VideoFrameAnalysis> frame_analyses;
    // Empty on success (a summary without frame analyses is still a success); set only when the analysis
    // failed, with the reason. Callers then use their own name-based text.
    QString failure;
};

class VideoAnalysis {
public:
    virtual ~VideoAnalysis() = default;
    virtual bool is_installed() = 0; // ffmpeg is available
    virtual VideoAnalysisResult analyze_video(const QString& videoPath, int numFrames) = 0;
};

// One answer of the vision service: whether a provider described the image, the description (or the error
// when not ok), the cost of every attempt together, and the provider key that answered (or a status such as
// "file_error" or "all_failed").
struct VisionRecognition {
    bool ok = false;
    QString text;
    double cost = 0.0;
    QString provider;
};

// The vision service with its own provider table, as video analysis and the older loader reach it.
class VisionService {
public:
    virtual ~VisionService() = default;
    virtual bool is_available() = 0; // some provider could be tried
    // An empty prompt means the service's default prompt; an empty provider lets the service route.
    virtual VisionRecognition recognize_image_smart(
        const QString& imagePath, const QString& prompt = {}, const QString& preferredProvider = {})
        = 0;
};

struct ExtractionServices {
    std::shared_ptr<ImageTextPipeline> imagePipeline;
    std::shared_ptr<FileExtractService> fileExtract;
    std::shared_ptr<VideoAnalysis> videoAnalysis; // null: the video analysis is not available
    std::shared_ptr<VisionService> vision; // null: the vision service is not available

    // The process-wide services. Until the image-text pipeline and the file-extract client are installed,
    // they are stand-ins that recognise nothing, and the video analysis is absent.
    static ExtractionServices installed();
    // Start-up installs the real services here; any null member keeps the stand-in.
    static void install(const ExtractionServices& services);
};

// Stand-ins used until the real services are installed: they recognise nothing and never throw.
class ImageTextPipelineNotInstalled final : public ImageTextPipeline {
public:
    ReaderResult recognize_image_with_priority(const ImageRecognitionRequest&) override;
    bool canRecognize(const ImageRecognitionRequest&) override { return false; }
};

class FileExtractServiceNotInstalled final : public FileExtractService {
public:
    QString recognize_image_with_moonshot(const QString&, const QString&, int) override;
};

} // namespace zev
