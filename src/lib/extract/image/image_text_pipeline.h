#pragma once

#include "extract/extraction_services.h"
#include "extract/image/image_recognition_backends.h"

#include <QString>

namespace zev {

// Turns one image into text a model can classify: the words in it and a description of it, by a fixed order of
// recognisers. Online: the file-extract text step (or, for a "kimi-" file-extract model, the Kimi vision step)
// and then the Doubao description, merged. Local: the built-in vision model, then the user's own endpoint; the
// first that answers wins.
//
// Holds no state of its own beyond the backends it was given; any number of worker threads may call it at once.
// Never throws: each step logs its own failure and gives no text, and a call that recognises nothing answers
// empty text with the label "识别失败".
class OCROptimizer final : public ImageTextPipeline {
public:
    explicit OCROptimizer(ImageRecognitionBackends backends = {});

    ReaderResult recognize_image_with_priority(const ImageRecognitionRequest& request) override;
    // True when one of the steps that `recognize_image_with_priority` would try for this request has what it
    // needs; asks no service.
    bool canRecognize(const ImageRecognitionRequest& request) override;

    // The file-extract key found in the vision settings file: its key when the settings are enabled and name
    // the Moonshot service (or no address at all); empty text otherwise.
    QString moonshot_key_from_vision_settings() const;

private:
    ReaderResult onlinePipeline(const ImageRecognitionRequest& request, const QString& baseName) const;
    ReaderResult localPipeline(const ImageRecognitionRequest& request, const QString& baseName) const;

    QString tryMoonshotOcr(const ImageRecognitionRequest& request) const;
    QString tryKimiVision(const ImageRecognitionRequest& request, const QString& model) const;
    QString tryDoubaoVision(const ImageRecognitionRequest& request, const QString& baseName) const;
    QString tryLocalVisionModel(const ImageRecognitionRequest& request) const;
    QString tryCustomApi(const ImageRecognitionRequest& request) const;

    QString onlineVision(const QString& imagePath, const QString& key, const QString& base, const QString& model,
        int maxChars) const;
    std::shared_ptr<FileExtractService> fileExtract() const;

    const ImageRecognitionBackends m_backends;
};

} // namespace zev
