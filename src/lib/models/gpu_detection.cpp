/*
 * Finds out whether an NVIDIA GPU can be used and composes the advice shown for it.
 * detect_nvidia_gpu asks its probe in a fixed order: nvidia-smi for a card, nvcc and then known
 * library files for CUDA, and last the runtime's own folder for a CUDA backend. Tools and files
 * are reached only through the probe, which systemGpuProbe fills with the real ones. get_gpu_info
 * keeps one result for the life of the process, and the recommended layer count is read from it.
 */
#include "gpu_detection.h"

#include "llama_runtime.h"

#include "common/error.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <mutex>

namespace zev {

namespace {

// Applies to the start and to the run separately, so one hanging tool can take about 5 s + 5 s,
// plus up to 1 s after the kill.
constexpr int kToolTimeLimitMs = 5000;

// Sets finished only after a normal exit, whatever the exit code, so callers must test both. On
// the other paths failure holds the reason.
ToolRun runToolWithTimeLimit(const QString& program, const QStringList& arguments)
{
    ToolRun run;
    QProcess process;
#ifdef Q_OS_WIN
    // No console window flashes up for the tool.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) { args->flags |= 0x08000000; });
#endif
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kToolTimeLimitMs)) {
        run.failure = process.errorString();
        return run;
    }
    if (!process.waitForFinished(kToolTimeLimitMs)) {
        run.failure = QStringLiteral("超时 (5 秒)");
        process.kill();
        // Gives the killed tool up to a second to end before the QProcess is destroyed.
        process.waitForFinished(1000);
        return run;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        run.failure = process.errorString();
        return run;
    }
    run.finished = true;
    run.exit_code = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return run;
}

// The CUDA runtime libraries looked for, in order, each first in the system's library folder and then
// in the CUDA toolkit's (top level only).
struct CudaLibrarySearch {
    // Names are the outer loop of the search, so a newer library in either folder is found before
    // an older one.
    QStringList names;
    QStringList folders;
};

CudaLibrarySearch cudaLibrarySearch()
{
#ifdef Q_OS_WIN
    return { { QStringLiteral("cudart64_12.dll"), QStringLiteral("cudart64_11.dll"), QStringLiteral("nvcuda.dll") },
             { QStringLiteral("C:\\Windows\\System32"), QStringLiteral("C:\\Program Files\\NVIDIA GPU Computing Toolkit\\CUDA") } };
#else
    return { { QStringLiteral("libcudart.so.12"), QStringLiteral("libcudart.so.11.0"), QStringLiteral("libcuda.so.1") },
             { QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/local/cuda/lib64") } };
#endif
}

// A library of a CUDA-built runtime: the CUDA backend or cuBLAS. "cuda" alone would also match names
// such as "libicudata".
bool isCudaBackendFile(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return lower.contains(QLatin1String("ggml-cuda")) || lower.contains(QLatin1String("cublas"));
}

const QString kCudaDownloadPage = QStringLiteral("https://developer.nvidia.com/cuda-downloads");

} // namespace

GpuProbe systemGpuProbe()
{
    GpuProbe probe;
    probe.run_tool = runToolWithTimeLimit;
    probe.file_exists = [](const QString& path) { return QFileInfo(path).isFile(); };
    probe.runtime_library_files = [] {
        const QString folder = llamaRuntimeLibraryFolder();
        // An empty path would make QDir list the current working directory, whose files have
        // nothing to do with the runtime.
        if (folder.isEmpty())
            return QStringList();
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    };
    return probe;
}

// Fills the record step by step, each step relying on the flags set before it. An exception in any
// step discards what was gathered and reports CPU mode.
GpuDetectionRecord detect_nvidia_gpu(const GpuProbe& probe)
{
    GpuDetectionRecord record;
    try {
        const ToolRun smi = probe.run_tool(QStringLiteral("nvidia-smi"),
                                           { QStringLiteral("--query-gpu=name,memory.total"), QStringLiteral("--format=csv,noheader,nounits") });
        const QString smiOutput = smi.output.trimmed();
        // Exit code 0 with empty output counts as no GPU.
        if (smi.finished && smi.exit_code == 0 && !smiOutput.isEmpty()) {
            // With several cards only the first line is used, up to its first comma: "Card A,
            // 8192" gives "Card A".
            record.gpu_name = smiOutput.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(','), 0, 0).trimmed();
            record.has_nvidia_gpu = true;
            logger().info(QStringLiteral("🎮 检测到 NVIDIA GPU: ") + record.gpu_name);
        } else {
            const QString failure = !smi.finished ? smi.failure
                                                  : QStringLiteral("退出码 %1").arg(smi.exit_code);
            logger().debug(QStringLiteral("nvidia-smi 不可用: ") + failure);
        }

        if (record.has_nvidia_gpu) {
            const ToolRun nvcc = probe.run_tool(QStringLiteral("nvcc"), { QStringLiteral("--version") });
            if (nvcc.finished && nvcc.exit_code == 0) {
                // From "release 12.1, V12.1.105" this captures "12.1". Output without such a text
                // leaves the CUDA flag unset, and the file search below gets its turn.
                static const QRegularExpression release(QStringLiteral("release (\\d+\\.\\d+)"));
                const QRegularExpressionMatch match = release.match(nvcc.output);
                if (match.hasMatch()) {
                    record.cuda_version = match.captured(1);
                    record.has_cuda_runtime = true;
                    logger().info(QStringLiteral("🔧 CUDA Toolkit 版本: ") + record.cuda_version);
                }
            }
        }

        // A library file proves the runtime but not its version, so cuda_version is not set on
        // this path.
        if (record.has_nvidia_gpu && !record.has_cuda_runtime) {
            const CudaLibrarySearch search = cudaLibrarySearch();
            for (const QString& name : search.names) {
                for (const QString& folder : search.folders) {
                    // Testing the flag first skips the remaining file checks after the first hit,
                    // without leaving the two loops.
                    if (!record.has_cuda_runtime && probe.file_exists(QDir(folder).filePath(name))) {
                        record.has_cuda_runtime = true;
                        logger().info(QStringLiteral("🔧 检测到 CUDA DLL: ") + name);
                    }
                }
            }
        }

        // Tells whether the model runtime was built with CUDA, which is separate from
        // has_cuda_runtime, the state of the machine. It is looked up even when no GPU was found,
        // but then does not affect the result.
        bool runtimeHasCuda = false;
        for (const QString& fileName : probe.runtime_library_files()) {
            if (isCudaBackendFile(fileName)) {
                runtimeHasCuda = true;
                logger().info(QStringLiteral("🔧 ") + QString::fromUtf8(kLlamaRuntimeName) + QStringLiteral(" 含 CUDA 支持: ") + fileName);
                break;
            }
        }

        const QString runtimeName = QString::fromUtf8(kLlamaRuntimeName);
        // The order of the cases matters. A GPU and a CUDA-built runtime are enough for -1, even
        // if neither nvcc nor a library file was found; the later cases only choose the advice and
        // leave the layer count as the record started.
        if (record.has_nvidia_gpu && runtimeHasCuda) {
            record.recommended_gpu_layers = -1;
            record.message = QStringLiteral("✅ 检测到 ") + record.gpu_name + QStringLiteral("，已启用 GPU 加速");
        } else if (record.has_nvidia_gpu && record.has_cuda_runtime) {
            record.message = QStringLiteral("⚠ 检测到 ") + record.gpu_name + QStringLiteral("，但 ") + runtimeName
                + QStringLiteral(" 未编译 CUDA 支持。\n如需 GPU 加速，请用以下命令重装：\n")
                + QStringLiteral("cmake -B build -DGGML_CUDA=ON\n")
                + QStringLiteral("cmake --build build --config Release && cmake --install build");
        } else if (record.has_nvidia_gpu) {
            record.message = QStringLiteral("⚠ 检测到 ") + record.gpu_name + QStringLiteral("，但未安装 CUDA Toolkit。\n下载地址: ")
                + kCudaDownloadPage + QStringLiteral("\n安装 CUDA 后重装 ") + runtimeName + QStringLiteral(" 即可启用 GPU 加速");
        } else {
            record.message = QStringLiteral("未检测到 NVIDIA GPU，使用 CPU 模式运行");
        }
    } catch (...) {
        logger().debug(QStringLiteral("GPU 检测出错: ") + Error::fromCurrentException().text());
        // Starts afresh so that a GPU found before the failure does not stand beside a message
        // that says there is none.
        record = GpuDetectionRecord();
        record.message = QStringLiteral("未检测到 NVIDIA GPU，使用 CPU 模式运行");
    }
    logger().info(QStringLiteral("🎮 GPU 检测结果: recommended_gpu_layers=") + QString::number(record.recommended_gpu_layers));
    return record;
}

GpuDetectionRecord get_gpu_info()
{
    static std::once_flag once;
    static GpuDetectionRecord record;
    // The first call may wait seconds for the tools, and calls from other threads wait with it.
    // Later calls get a copy of the same record, so a driver installed meanwhile shows only after
    // a restart.
    std::call_once(once, [] { record = detect_nvidia_gpu(); });
    return record;
}

int get_recommended_gpu_layers()
{
    return get_gpu_info().recommended_gpu_layers;
}

} // namespace zev
