#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

// One run of an outside tool: its exit code and standard output, or why it did not run to its end.
struct ToolRun {
    bool finished = false; // started and exited within its time limit
    int exit_code = -1;
    QString output;
    QString failure; // when not finished: missing, timed out, crashed
};

// The facts of the machine the detection reads. The system's are systemGpuProbe(); tests give their own.
struct GpuProbe {
    // Runs a program with an argument list and a time limit; never through a shell.
    std::function<ToolRun(const QString& program, const QStringList& arguments)> run_tool;
    // Whether a file exists (the CUDA runtime libraries).
    std::function<bool(const QString& path)> file_exists;
    // The file names in the built-in model runtime's library folder; empty when it is missing or unreadable.
    std::function<QStringList()> runtime_library_files;
};

// Runs tools through QProcess (5 s each, no console window on Windows), looks at the real file system and
// at the folder the llama.cpp library was loaded from.
GpuProbe systemGpuProbe();

// Looks for an NVIDIA GPU (nvidia-smi), a CUDA toolkit (nvcc) or CUDA runtime library, and a llama.cpp
// runtime built with CUDA, and proposes the number of model layers for the GPU. Runs the tools every time;
// never fails: a missing or failing tool leaves the defaults, and the record always carries a message.
GpuDetectionRecord detect_nvidia_gpu(const GpuProbe& probe = systemGpuProbe());

// The record of the first detection of the run, kept for the rest of the process. Thread-safe (computed
// once under a once-only guard); never throws.
GpuDetectionRecord get_gpu_info();

// recommended_gpu_layers of get_gpu_info().
int get_recommended_gpu_layers();

} // namespace zev
