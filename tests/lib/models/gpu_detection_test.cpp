#include "models/gpu_detection.h"

#include <gtest/gtest.h>

#include <map>

namespace zev::test {
namespace {

// A machine described by what its tools print and which files it has.
struct Machine {
    std::optional<QString> smiOutput;  // nothing: nvidia-smi cannot be started
    int smiExit = 0;
    std::optional<QString> nvccOutput; // nothing: nvcc cannot be started
    QStringList files;                 // absolute paths that exist
    QStringList runtimeFiles;          // names in the runtime's library folder
};

struct Probed {
    GpuProbe probe;
    std::shared_ptr<QStringList> programsRun = std::make_shared<QStringList>();
};

Probed probeFor(const Machine& machine)
{
    Probed probed;
    auto programsRun = probed.programsRun;
    probed.probe.run_tool = [machine, programsRun](const QString& program, const QStringList& arguments) {
        programsRun->append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        const std::optional<QString>& output = program == QLatin1String("nvidia-smi") ? machine.smiOutput : machine.nvccOutput;
        ToolRun run;
        if (!output) {
            run.failure = QStringLiteral("No such file or directory");
            return run;
        }
        run.finished = true;
        run.exit_code = program == QLatin1String("nvidia-smi") ? machine.smiExit : 0;
        run.output = *output;
        return run;
    };
    probed.probe.file_exists = [machine](const QString& path) { return machine.files.contains(path); };
    probed.probe.runtime_library_files = [machine] { return machine.runtimeFiles; };
    return probed;
}

const QString kCpuOnly = QStringLiteral("未检测到 NVIDIA GPU，使用 CPU 模式运行");

TEST(GpuDetectionTest, DecidesTheLayersFromTheMachineFacts)
{
    const QString smi = QStringLiteral("NVIDIA GeForce RTX 3060, 12288\nNVIDIA T4, 15360\n");
    const QString nvcc = QStringLiteral("nvcc: NVIDIA (R) Cuda compiler driver\nCuda compilation tools, release 12.4, V12.4.131\n");
    const QStringList cudaRuntime { QStringLiteral("libggml-base.so"), QStringLiteral("libggml-cuda.so") };
    const QStringList cpuRuntime { QStringLiteral("libggml-base.so"), QStringLiteral("libggml-cpu.so"), QStringLiteral("libicudata.so.72") };
    const QString cudaLibrary = QStringLiteral("/usr/local/cuda/lib64/libcudart.so.12");
    struct Case {
        const char* name;
        Machine machine;
        bool gpu;
        bool cudaRuntime;
        QString cudaVersion;
        int layers;
        QString messageStart;
    };
    const Case cases[] = {
        { "no nvidia-smi", { std::nullopt, 0, nvcc, {}, cudaRuntime }, false, false, {}, 0, kCpuOnly },
        { "nvidia-smi fails", { smi, 9, nvcc, {}, cudaRuntime }, false, false, {}, 0, kCpuOnly },
        { "nvidia-smi prints nothing", { QStringLiteral("\n"), 0, nvcc, {}, cudaRuntime }, false, false, {}, 0, kCpuOnly },
        { "GPU and CUDA-built runtime, no toolkit", { smi, 0, std::nullopt, {}, cudaRuntime }, true, false, {}, -1,
          QStringLiteral("✅ 检测到 NVIDIA GeForce RTX 3060，已启用 GPU 加速") },
        { "GPU, toolkit, runtime without CUDA", { smi, 0, nvcc, {}, cpuRuntime }, true, true, QStringLiteral("12.4"), 0,
          QStringLiteral("⚠ 检测到 NVIDIA GeForce RTX 3060，但 llama.cpp 未编译 CUDA 支持。\n如需 GPU 加速，请用以下命令重装：\n") },
        { "GPU, CUDA library, runtime without CUDA", { smi, 0, QStringLiteral("no release here"), { cudaLibrary }, cpuRuntime },
          true, true, {}, 0, QStringLiteral("⚠ 检测到 NVIDIA GeForce RTX 3060，但 llama.cpp 未编译 CUDA 支持。") },
        { "GPU without any CUDA", { smi, 0, std::nullopt, {}, {} }, true, false, {}, 0,
          QStringLiteral("⚠ 检测到 NVIDIA GeForce RTX 3060，但未安装 CUDA Toolkit。\n下载地址: https://") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Probed probed = probeFor(c.machine);
        const GpuDetectionRecord record = detect_nvidia_gpu(probed.probe);
        EXPECT_EQ(record.has_nvidia_gpu, c.gpu);
        EXPECT_EQ(record.gpu_name, c.gpu ? QStringLiteral("NVIDIA GeForce RTX 3060") : QString());
        EXPECT_EQ(record.has_cuda_runtime, c.cudaRuntime);
        EXPECT_EQ(record.cuda_version, c.cudaVersion);
        EXPECT_EQ(record.recommended_gpu_layers, c.layers);
        EXPECT_TRUE(record.message.startsWith(c.messageStart)) << record.message.toStdString();
        // The toolkit is asked about only when there is a GPU.
        EXPECT_EQ(probed.programsRun->size(), c.gpu ? 2 : 1);
        EXPECT_EQ(probed.programsRun->front(), QStringLiteral("nvidia-smi --query-gpu=name,memory.total --format=csv,noheader,nounits"));
    }
}

TEST(GpuDetectionTest, MessagesWithoutCudaSupportTellWhatToDo)
{
    Machine noToolkit { QStringLiteral("RTX, 8192"), 0, std::nullopt, {}, {} };
    const QStringList lines = detect_nvidia_gpu(probeFor(noToolkit).probe).message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], QStringLiteral("安装 CUDA 后重装 llama.cpp 即可启用 GPU 加速"));

    Machine cpuRuntime { QStringLiteral("RTX, 8192"), 0, QStringLiteral("release 11.8"), {}, {} };
    const QStringList rebuild = detect_nvidia_gpu(probeFor(cpuRuntime).probe).message.split(QLatin1Char('\n'));
    ASSERT_EQ(rebuild.size(), 4);
    EXPECT_TRUE(rebuild[2].contains(QLatin1String("GGML_CUDA=ON")));
}

TEST(GpuDetectionTest, TheSystemProbeNeverFailsOnAMissingTool)
{
    const GpuProbe probe = systemGpuProbe();
    const ToolRun missing = probe.run_tool(QStringLiteral("zevorurud-no-such-tool"), { QStringLiteral("--version") });
    EXPECT_FALSE(missing.finished);
    EXPECT_FALSE(missing.failure.isEmpty());

    const ToolRun echoed = probe.run_tool(QStringLiteral("echo"), { QStringLiteral("a;b"), QStringLiteral("$HOME") });
    EXPECT_TRUE(echoed.finished);
    EXPECT_EQ(echoed.output, QStringLiteral("a;b $HOME\n")); // arguments reach the tool untouched by a shell

    // The run's record: computed once, the same for every caller; always with a message.
    const GpuDetectionRecord first = get_gpu_info();
    EXPECT_FALSE(first.message.isEmpty());
    EXPECT_EQ(first.recommended_gpu_layers == -1, first.has_nvidia_gpu && first.message.startsWith(QStringLiteral("✅")));
    EXPECT_EQ(get_gpu_info().message, first.message);
    EXPECT_EQ(get_recommended_gpu_layers(), first.recommended_gpu_layers);
}

} // namespace
} // namespace zev::test
