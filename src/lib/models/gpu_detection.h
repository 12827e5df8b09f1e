#pragma once

#include <QString>

namespace zev {

// What the GPU detection found; the loads of the built-in models take their default layer count from it.
struct GpuDetectionRecord {
    bool has_nvidia_gpu = false;
    QString gpu_name;
    bool has_cuda_runtime = false;
    QString cuda_version;
    int recommended_gpu_layers = 0; // -1 all layers on the GPU, 0 CPU only
    QString message;
};

// The record of the run. The NVIDIA probe is not built yet, so this answers "no GPU": CPU only, with the
// message "未检测到 NVIDIA GPU，使用 CPU 模式运行". Thread-safe; never throws.
GpuDetectionRecord get_gpu_info();

// recommended_gpu_layers of get_gpu_info().
int get_recommended_gpu_layers();

} // namespace zev
