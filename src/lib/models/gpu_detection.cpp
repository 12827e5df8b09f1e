#include "gpu_detection.h"

namespace zev {

GpuDetectionRecord get_gpu_info()
{
    GpuDetectionRecord record;
    record.message = QStringLiteral("未检测到 NVIDIA GPU，使用 CPU 模式运行");
    return record;
}

int get_recommended_gpu_layers()
{
    return get_gpu_info().recommended_gpu_layers;
}

} // namespace zev
