#include "extract/extraction_services.h"

#include <mutex>

namespace zev {

namespace {

std::mutex& servicesMutex()
{
    static std::mutex m;
    return m;
}

ExtractionServices& servicesSlot() // guarded by servicesMutex()
{
    static ExtractionServices services { std::make_shared<ImageTextPipelineNotInstalled>(),
        std::make_shared<FileExtractServiceNotInstalled>(), nullptr, nullptr };
    return services;
}

} // namespace

ExtractionServices ExtractionServices::installed()
{
    std::lock_guard lock(servicesMutex());
    return servicesSlot();
}

void ExtractionServices::install(const ExtractionServices& services)
{
    std::lock_guard lock(servicesMutex());
    ExtractionServices& slot = servicesSlot();
    if (services.imagePipeline)
        slot.imagePipeline = services.imagePipeline;
    if (services.fileExtract)
        slot.fileExtract = services.fileExtract;
    if (services.videoAnalysis)
        slot.videoAnalysis = services.videoAnalysis;
    if (services.vision)
        slot.vision = services.vision;
}

ReaderResult ImageTextPipelineNotInstalled::recognize_image_with_priority(const ImageRecognitionRequest&)
{
    return { QString(), QStringLiteral("识别失败") };
}

QString FileExtractServiceNotInstalled::recognize_image_with_moonshot(const QString&, const QString&, int)
{
    return {};
}

} // namespace zev
