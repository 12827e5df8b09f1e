/*
 * Opens a local text model, runs chat completions on it, sorts files into folders with its answers
 * and remembers the last load settings in a JSON record. A load settles threads and GPU layers,
 * claims the loading flag, drops the old session, checks the runtime, opens the file and only then
 * publishes the new session. Generation, unloading and publishing take the inference lock first
 * and the state lock second; that order must hold everywhere, or two threads can deadlock. The
 * record has a mutex of its own. Failures while loading end as log lines, progress texts and a
 * false result, whereas generation throws.
 */
#include "local_model.h"

#include "load_record.h"
#include "model_folder.h"

#include "common/atomic_file.h"
#include "common/text_cut.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/system_info.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace zev {

namespace {

const QString kSeparator = QString(60, QLatin1Char('='));
const QString kRuntimeName = QString::fromLatin1(kLlamaRuntimeName);

// Each code selects its own message in describeSystemLoadFailure, either by value or by its
// hexadecimal spelling inside an error text.
constexpr quint32 kIllegalInstruction = 0xC000001Du;
constexpr quint32 kLibraryNotFound = 0xC0000135u;
constexpr quint32 kBadImageFormat = 0xC000007Bu;

Error notLoadedError()
{
    return Error(QStringLiteral("RuntimeError"), QStringLiteral("本地模型未加载"));
}

// Binary megabytes with a fixed number of decimals: 1572864 bytes with one decimal gives "1.5".
QString mib(qint64 bytes, int decimals)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', decimals);
}

QString gib(quint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 1);
}

// Takes the text after the colon of the first "model name" line. When the file can't be opened or
// has no such line, the architecture name stands in, so the report still has a value.
QString processorName()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // Files under /proc report a size of 0, so a loop on atEnd() would stop before the first
        // line; reading everything and then splitting avoids that.
        const QList<QByteArray> lines = cpuinfo.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("model name")) {
                const int colon = line.indexOf(':');
                if (colon >= 0)
                    return QString::fromUtf8(line.mid(colon + 1)).trimmed();
            }
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

// Pads to eight digits and uppercases the whole text, then puts the small x back: 0xC000001D is
// first "0xc000001d", then "0XC000001D", and ends as "0xC000001D". describeSystemLoadFailure
// searches for this same form, so a change here also changes what it recognises.
QString windowsCodeText(quint32 code)
{
    return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// The shared-library names of the runtime on this platform.
QStringList runtimeLibraryNames()
{
    return {QStringLiteral("libggml-base.so"), QStringLiteral("libggml-cpu.so"), QStringLiteral("libggml.so"),
            QStringLiteral("libllama.so")};
}

} // namespace

// Tests the known codes in a fixed order, so an error text that mentions two of them gets the
// message of the first match.
QString describeSystemLoadFailure(std::optional<quint32> windowsCode, const QString& errorText, const QString& code,
                                  const QString& vcRedistUrl, QString* conclusion)
{
    const QString lowered = errorText.toLower();
    // A failure without a numeric code can still be recognised: an error text containing
    // "0xc0000135" matches kLibraryNotFound. Both sides are lowercased, so letter case does not
    // matter.
    auto is = [&](quint32 wanted) {
        return (windowsCode && *windowsCode == wanted) || lowered.contains(windowsCodeText(wanted).toLower());
    };
    QStringList lines;
    QString verdict;
    if (is(kIllegalInstruction)) {
        verdict = QStringLiteral("诊断结论: CPU不支持AVX2指令集，无法运行本地模型");
        lines = {QStringLiteral("您的CPU不支持本地模型所需的AVX2指令集。"), QString(),
                 QStringLiteral("这与CPU品牌（Intel/AMD）无关，而是CPU年代较老："),
                 QStringLiteral("• Intel: 需要第4代酷睿(Haswell, 2013年)或更新的CPU"),
                 QStringLiteral("• AMD: 需要锐龙(Zen架构, 2017年)或更新的CPU"), QString(), QStringLiteral("解决方案："),
                 QStringLiteral("1. 请使用在线模型（DeepSeek/ChatGPT）替代本地模型"),
                 QStringLiteral("2. 在较新的电脑上使用本地模型功能")};
    } else if (is(kLibraryNotFound)) {
        verdict = QStringLiteral("诊断结论: 缺少DLL文件，需要安装VC++运行时库");
        lines = {QStringLiteral("缺少必要的DLL动态链接库文件。"), QString(),
                 QStringLiteral("请下载安装 Visual C++ 2015-2022 运行时库："), vcRedistUrl, QString(),
                 QStringLiteral("安装后重启程序即可。")};
    } else if (is(kBadImageFormat)) {
        verdict = QStringLiteral("诊断结论: DLL位数不匹配(32/64位冲突)");
        lines = {QStringLiteral("DLL文件格式不匹配（32位/64位冲突）。"), QString(), QStringLiteral("请确保："),
                 QStringLiteral("1. 使用的是64位版本的程序"), QStringLiteral("2. 已安装64位的 Visual C++ 运行时库"),
                 QStringLiteral("   下载地址: ") + vcRedistUrl};
    } else {
        // The verdict stays empty here, which tells loadWhileMarked that there is no conclusion
        // line to log.
        lines = {QStringLiteral("加载本地模型时发生系统错误。"), QString(), QStringLiteral("错误代码: ") + code,
                 QStringLiteral("错误信息: ") + errorText, QString(), QStringLiteral("请尝试："),
                 QStringLiteral("1. 安装 Visual C++ 2015-2022 运行时库"), QStringLiteral("   ") + vcRedistUrl,
                 QStringLiteral("2. 重启程序后再试"), QStringLiteral("3. 如仍然失败，请将日志文件发送给技术支持")};
    }
    if (conclusion)
        *conclusion = verdict;
    return lines.join(QLatin1Char('\n'));
}

LocalModel::LocalModel(LocalModelServices services)
    : m_services(std::move(services))
{
    // Every empty service function gets its default here, because the other methods call them
    // without a check and calling an empty std::function throws. Functions supplied by the caller
    // are kept.
    if (!m_services.open_model)
        m_services.open_model = [](const TextModelLoadParams& params) { return openLlamaTextModel(params); };
    if (!m_services.runtime_readiness) {
        m_services.runtime_readiness = [] {
            RuntimeReadiness readiness;
            // The default probe reports only Ready or LibrariesFailed; NotInstalled can come only
            // from a replaced service.
            if (!is_llama_cpp_available()) {
                readiness.state = RuntimeReadiness::State::LibrariesFailed;
                readiness.error_text = QStringLiteral("没有可用的计算设备");
            }
            return readiness;
        };
    }
    if (!m_services.gpu_info)
        m_services.gpu_info = [] { return get_gpu_info(); };
    if (!m_services.logical_processors)
        m_services.logical_processors = [] { return QThread::idealThreadCount(); };
}

LocalModel::~LocalModel()
{
    // Waits for a running generation before the session goes away, with the locks taken in the
    // same order as in unload and generate.
    std::lock_guard inference(m_inferenceLock);
    std::lock_guard state(m_stateMutex);
    m_llm.reset();
}

LocalModel& LocalModel::get_instance()
{
    // Never destroyed: a model may still be in use by a detached thread when the program ends.
    static std::mutex creation;
    // Double-checked creation: once the object exists, callers take the lock-free path. The
    // acquire load pairs with the release store below, so a thread that sees the pointer also sees
    // the finished object.
    static std::atomic<LocalModel*> instance{nullptr};
    LocalModel* existing = instance.load(std::memory_order_acquire);
    if (existing)
        return *existing;
    std::lock_guard lock(creation);
    // Another thread may have created the object while this one waited for the mutex, hence the
    // second look. Relaxed order is enough because the mutex already orders the two threads.
    existing = instance.load(std::memory_order_relaxed);
    if (!existing) {
        existing = new LocalModel();
        instance.store(existing, std::memory_order_release);
    }
    return *existing;
}

LocalModel& get_local_model()
{
    return LocalModel::get_instance();
}

bool LocalModel::is_loaded() const
{
    // The atomic flag answers the unloaded case without a lock. Only the state mutex is used after
    // that, so this call does not wait for a running generation.
    if (!m_loaded.load())
        return false;
    std::lock_guard state(m_stateMutex);
    return m_llm != nullptr;
}

std::optional<QString> LocalModel::get_model_path() const
{
    std::lock_guard state(m_stateMutex);
    return m_modelPath;
}

QString LocalModel::config_path() const
{
    // m_services is not changed after construction, so the path is read without a lock.
    if (!m_services.config_path.isEmpty())
        return m_services.config_path;
    return QDir(home_dot_dir()).filePath(QStringLiteral("local_model_config.json"));
}

LoadProgressCallback reportingLoadProgress(LoadProgressCallback callback)
{
    // The returned function owns its copy of the callback, so it may outlive the caller's.
    // Catching everything keeps an exception in a progress display from being taken for a failed
    // load.
    return [callback = std::move(callback)](const QString& text) {
        if (!callback)
            return;
        try {
            callback(text);
        } catch (...) {
            logger().warning(QStringLiteral("⚠️ 加载进度回调失败: ") + Error::fromCurrentException().text());
        }
    };
}

bool LocalModel::load(const QString& model_path, int n_ctx, std::optional<int> n_gpu_layers, std::optional<int> n_threads,
                      const LoadProgressCallback& progress_callback)
{
    // Wrapping once here lets the steps below call progress freely, even when the caller passed no
    // callback.
    const LoadProgressCallback progress = reportingLoadProgress(progress_callback);
    try {
        int threads = n_threads.value_or(0);
        // One logical processor is left free, but never fewer than two threads are used: 8
        // processors give 7, 1 gives 2, and an unknown count is taken as 4 and gives 3.
        if (threads <= 0) {
            const int processors = m_services.logical_processors();
            const int known = processors > 0 ? processors : 4;
            threads = std::max(2, known - 1);
            logger().info(QStringLiteral("🧵 CPU 线程数自动检测: %1（系统逻辑核心数: %2）").arg(threads).arg(known));
        }
        int layers = 0;
        // A given layer count is passed on as it is, 0 included; GPU detection runs only when the
        // value is absent.
        if (n_gpu_layers) {
            layers = *n_gpu_layers;
        } else {
            const GpuDetectionRecord gpu = m_services.gpu_info();
            layers = gpu.recommended_gpu_layers;
            logger().info(QStringLiteral("🎮 GPU 自动检测: ") + gpu.message);
            if (gpu.has_nvidia_gpu)
                progress(gpu.message);
        }

        bool expected = false;
        // The exchange tests and sets the flag in one step, so of two simultaneous callers exactly
        // one goes on. The loser returns at once and leaves the flag alone, since it belongs to
        // the running load.
        if (!m_loading.compare_exchange_strong(expected, true)) {
            logger().warning(QStringLiteral("模型正在加载中..."));
            return false;
        }
        // Clears the flag on every way out, including exceptions. It is created only after the
        // flag was won, so a refused call cannot clear another load's mark.
        struct ClearLoading {
            std::atomic<bool>& flag;
            ~ClearLoading() { flag.store(false); }
        } clearLoading{m_loading};
        return loadWhileMarked(model_path, n_ctx, layers, threads, progress);
    } catch (...) {
        logger().error(QStringLiteral("❌ 加载本地模型失败: ") + Error::fromCurrentException().text());
        return false;
    }
}

// Runs with m_loading already set by load, which also turns anything thrown from here into a
// logged false.
bool LocalModel::loadWhileMarked(const QString& model_path, int n_ctx, int n_gpu_layers, int n_threads,
                                 const LoadProgressCallback& progress)
{
    // The old model goes before the new one is opened, so this object does not hold both in
    // memory. The price is that a load failing further down leaves no model loaded.
    if (is_loaded())
        unload();

    logger().info(kSeparator);
    logger().info(QStringLiteral("开始加载本地模型 - 记录诊断信息"));
    logger().info(kSeparator);
    // The report is only an aid for the log; failing to build it must not stop the load.
    try {
        logger().info(_get_cpu_diagnostics());
    } catch (...) {
        logger().warning(QStringLiteral("获取诊断信息失败: ") + Error::fromCurrentException().text());
    }

    progress(QStringLiteral("正在初始化 ") + kRuntimeName + QStringLiteral("..."));

    const QFileInfo file(model_path);
    if (model_path.isEmpty() || !file.exists()) {
        const QString text = QStringLiteral("加载失败: 模型文件不存在: ") + model_path;
        logger().error(QStringLiteral("❌ ") + text);
        progress(text);
        return false;
    }
    logger().info(QStringLiteral("模型文件: ") + model_path + QStringLiteral(" (") + mib(file.size(), 0) + QStringLiteral(" MB)"));

    // Checked before the model is opened, so that an unusable runtime gets its own message instead
    // of a general load failure.
    const RuntimeReadiness readiness = m_services.runtime_readiness();
    if (readiness.state == RuntimeReadiness::State::NotInstalled) {
        logger().error(QStringLiteral("❌ ") + kRuntimeName + QStringLiteral(" 未安装"));
        progress(QStringLiteral("错误: ") + kRuntimeName + QStringLiteral(" 未安装，请先安装依赖"));
        return false;
    }
    if (readiness.state == RuntimeReadiness::State::LibrariesFailed) {
        logger().error(QStringLiteral("❌ ") + kRuntimeName + QStringLiteral(" 库加载失败: ") + readiness.error_text);
        logger().error(QStringLiteral("   Windows 错误码: ")
                       + (readiness.windows_code ? windowsCodeText(*readiness.windows_code) : QStringLiteral("无"))
                       + QStringLiteral(", errno: ") + QString::number(readiness.errno_value));
        // The failure itself is already logged, so an error while building the extra report is
        // dropped and the progress text below is still sent.
        try {
            logger().error(_get_cpu_diagnostics());
        } catch (...) {
        }
        progress(QStringLiteral("错误: ") + kRuntimeName
                 + QStringLiteral(" DLL加载失败，可能是CPU不支持AVX2指令集或缺少VC++运行时库\n") + readiness.error_text);
        return false;
    }

    progress(QStringLiteral("正在加载模型: ") + file.fileName() + QStringLiteral("..."));
    logger().info(QStringLiteral("开始加载本地模型: ") + model_path);
    logger().info(QStringLiteral("配置: n_ctx=%1, n_gpu_layers=%2, n_threads=%3").arg(n_ctx).arg(n_gpu_layers).arg(n_threads));

    TextModelLoadParams params;
    params.model_path = model_path;
    params.n_ctx = n_ctx;
    params.n_gpu_layers = n_gpu_layers;
    params.n_threads = n_threads;
    params.n_batch = 2048;

    // Opening happens outside both locks. Meanwhile is_loaded answers false and generate throws at
    // once, rather than waiting for the file to load.
    std::shared_ptr<TextModelSession> session;
    QString message;
    try {
        session = m_services.open_model(params);
        // A null session is turned into an exception so that it passes through the general handler
        // below and gets the same log block and advice as other failures.
        if (!session)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("Failed to load model from file: ") + model_path);
    } catch (const RuntimeSystemError& failure) {
        // This handler must stand before the catch-all, which would otherwise take these failures
        // too and lose their Windows code, errno and file name.
        logLoadFailureBlock(failure, failure.windowsCode(), failure.errnoValue(), failure.fileName());
        // The Windows code is preferred and errno is the fallback. The text reaches the user only
        // when describeSystemLoadFailure does not know the code.
        const QString code = failure.windowsCode() ? windowsCodeText(*failure.windowsCode()) : QString::number(failure.errnoValue());
        QString conclusion;
        message = describeSystemLoadFailure(failure.windowsCode(), failure.text(), code, m_services.vc_redist_url, &conclusion);
        if (!conclusion.isEmpty()) {
            logger().error(conclusion);
            if (conclusion.contains(QStringLiteral("AVX2")))
                logger().error(QStringLiteral("Intel需要Haswell(2013)+，AMD需要Zen(2017)+"));
        }
    } catch (...) {
        // There is no system code to report here, so nullopt and 0 make the block print "无" for
        // both, and the model path serves as the file name.
        const Error failure = Error::fromCurrentException();
        logLoadFailureBlock(failure, std::nullopt, 0, model_path);
        message = QStringList{QStringLiteral("加载本地模型时发生错误: ") + failure.text(), QString(),
                              QStringLiteral("请尝试："), QStringLiteral("1. 确认模型文件是否完整（未损坏）"),
                              QStringLiteral("2. 安装 Visual C++ 2015-2022 运行时库"),
                              QStringLiteral("   ") + m_services.vc_redist_url, QStringLiteral("3. 重启程序后再试")}
                      .join(QLatin1Char('\n'));
    }
    // Both handlers leave the session null and fill the message, so this one exit reports either
    // kind of failure.
    if (!session) {
        progress(QStringLiteral("加载失败: ") + message);
        return false;
    }

    {
        // The session, its path and the flag change together under both locks, so a reader holding
        // m_stateMutex never sees a new model with an old path.
        std::lock_guard inference(m_inferenceLock);
        std::lock_guard state(m_stateMutex);
        m_llm = std::move(session);
        m_modelPath = model_path;
        m_loaded.store(true);
    }
    progress(QStringLiteral("模型加载完成！"));
    logger().info(QStringLiteral("本地模型加载成功: ") + model_path);
    // Saved only after a successful load and with no model lock held. The record gets the settled
    // thread and layer counts, not the absent values the caller may have passed.
    _save_config(model_path, n_ctx, n_gpu_layers, n_threads);
    return true;
}

void LocalModel::logLoadFailureBlock(const Error& error, const std::optional<quint32>& windowsCode, int errnoValue,
                                     const QString& fileName) const
{
    // A nonzero errno is described by the C library, so 2 reads "No such file or directory" in an
    // English locale; with 0 the error's own text is repeated instead.
    QStringList block{kSeparator, QStringLiteral("❌ 本地模型加载失败"), QStringLiteral("错误类型: ") + error.kind(),
                      QStringLiteral("错误信息: ") + error.text(),
                      QStringLiteral("Windows 错误码: ") + (windowsCode ? windowsCodeText(*windowsCode) : QStringLiteral("无")),
                      QStringLiteral("errno: ") + (errnoValue ? QString::number(errnoValue) : QStringLiteral("无")),
                      QStringLiteral("错误描述: ")
                          + (errnoValue ? QString::fromLocal8Bit(std::strerror(errnoValue)) : error.text()),
                      QStringLiteral("文件名: ") + (fileName.isEmpty() ? QStringLiteral("无") : fileName),
                      QStringLiteral("堆栈:")};
    for (const QString& frame : error.backtrace())
        block << QStringLiteral("  ") + frame;
    // Each entry is logged separately, so every line of the block becomes its own log record.
    for (const QString& line : block)
        logger().error(line);
    try {
        logger().error(_get_cpu_diagnostics());
    } catch (...) {
        logger().warning(QStringLiteral("获取诊断信息失败: ") + Error::fromCurrentException().text());
    }
}

void LocalModel::unload()
{
    // Held to the end of the function, so no generation can start on the session while it is being
    // released.
    std::lock_guard inference(m_inferenceLock);
    std::shared_ptr<TextModelSession> released;
    {
        // The state lock covers only the handover. The release happens after this scope, so
        // is_loaded and get_model_path need not wait for it.
        std::lock_guard state(m_stateMutex);
        released = std::move(m_llm);
        m_llm.reset();
        m_loaded.store(false);
        m_modelPath.reset();
    }
    if (released) {
        logger().info(QStringLiteral("正在卸载本地模型..."));
        released.reset();
    }
    logger().info(QStringLiteral("本地模型已卸载"));
}

QString LocalModel::generate(const QString& prompt, int max_tokens, double temperature,
                             const std::optional<QString>& system_prompt, const std::optional<ChatMessages>& messages)
{
    // A quick refusal before queueing for the inference lock, which another generation may hold
    // for a long time.
    if (!m_loaded.load())
        throw notLoadedError();
    std::lock_guard inference(m_inferenceLock);
    // Declared after the inference guard and therefore destroyed before it is unlocked. When
    // unload gets the lock, this copy is already gone and the model is really released there.
    std::shared_ptr<TextModelSession> session;
    {
        std::lock_guard state(m_stateMutex);
        session = m_llm;
    }
    // The model may have been unloaded while this call waited for the lock, so the earlier flag
    // check is not enough.
    if (!session)
        throw notLoadedError();

    ChatMessages chat;
    if (messages) {
        chat = *messages;
    } else {
        // Three cases: an absent system prompt adds the default one, a non-empty one is used as
        // given, and an empty one adds no system message.
        if (!system_prompt)
            chat.push_back(ChatMessage::system(QString::fromUtf8(kLocalDefaultSystemPrompt)));
        else if (!system_prompt->isEmpty())
            chat.push_back(ChatMessage::system(*system_prompt));
        chat.push_back(ChatMessage::user(prompt));
    }
    CompletionParams params;
    params.max_tokens = max_tokens;
    params.temperature = temperature;
    // With these stops an answer such as "Invoices", a blank line and an explanation is cut down
    // to "Invoices".
    params.stop = {QStringLiteral("</s>"), QStringLiteral("\n\n")};
    try {
        return session->complete(chat, params).trimmed();
    } catch (...) {
        const Error failure = Error::fromCurrentException();
        logger().error(QStringLiteral("本地模型生成失败: ") + failure.text());
        // Rethrows the exception that was caught, not the converted copy made for the log line.
        throw;
    }
}

// Each section that queries the system has its own try block, so one failing query costs only its
// own lines and the rest of the report still appears. No member lock is taken, so it can be called
// during a load.
QString LocalModel::_get_cpu_diagnostics() const
{
    QStringList lines{kSeparator, QStringLiteral("本地模型加载诊断信息"), kSeparator};

    try {
        // When the system query gives nothing, Qt's own product, kernel and architecture names
        // fill the same lines, so the layout stays the same.
        const auto os = operatingSystem();
        lines << QStringLiteral("操作系统: ") + (os ? os->name + QLatin1Char(' ') + os->release : QSysInfo::prettyProductName())
              << QStringLiteral("系统版本: ") + (os ? os->version : QSysInfo::kernelVersion())
              << QStringLiteral("CPU: ") + processorName()
              << QStringLiteral("架构: ") + (os ? os->machine : QSysInfo::currentCpuArchitecture())
              << QStringLiteral("Qt 版本: ") + QString::fromLatin1(qVersion())
              << QStringLiteral("编译器: ") + QStringLiteral("GCC " __VERSION__);
    } catch (...) {
        lines << QStringLiteral("基础信息获取失败: ") + Error::fromCurrentException().text();
    }

    try {
        if (const auto memory = systemMemory()) {
            lines << QStringLiteral("总内存: ") + gib(memory->totalBytes) + QStringLiteral(" GB")
                  << QStringLiteral("可用内存: ") + gib(memory->availableBytes) + QStringLiteral(" GB")
                  << QStringLiteral("内存使用率: ") + QString::number(memory->percentUsed, 'f', 1) + QStringLiteral("%");
        } else {
            lines << QStringLiteral("内存信息: 无法读取系统内存信息");
        }
    } catch (...) {
        lines << QStringLiteral("内存信息获取失败: ") + Error::fromCurrentException().text();
    }

    lines << QStringLiteral("非Windows系统，跳过指令集检测 (platform=linux)");

    try {
        const QString folder = llamaRuntimeLibraryFolder();
        if (folder.isEmpty()) {
            lines << kRuntimeName + QStringLiteral(" 安装目录: 未找到");
        } else {
            lines << kRuntimeName + QStringLiteral(" 安装目录: ") + folder;
            const QDir dir(folder);
            if (!dir.exists()) {
                lines << QStringLiteral("DLL目录不存在: ") + folder;
            } else {
                lines << QStringLiteral("DLL目录 [") + folder + QStringLiteral("]: ")
                        + dir.entryList(QDir::Files | QDir::System, QDir::Name).join(QStringLiteral(", "));
                // Absent libraries are listed as well as present ones, so a partial installation
                // shows up in the log.
                for (const QString& name : runtimeLibraryNames()) {
                    const QFileInfo library(dir.filePath(name));
                    if (library.exists())
                        lines << QStringLiteral("  ✓ ") + name + QStringLiteral(" (") + mib(library.size(), 1) + QStringLiteral(" MB)");
                    else
                        lines << QStringLiteral("  ✗ ") + name + QStringLiteral(" 缺失!");
                }
            }
        }
    } catch (...) {
        lines << QStringLiteral("DLL检查失败: ") + Error::fromCurrentException().text();
    }

    lines << QStringLiteral("VC++ 运行时检测: 非Windows系统，跳过");

    try {
        const QString folder = model_dir();
        const QDir dir(folder);
        if (!dir.exists()) {
            lines << QStringLiteral("模型目录不存在: ") + folder;
        } else {
            lines << QStringLiteral("模型目录: ") + folder;
            const QFileInfoList models = dir.entryInfoList({QStringLiteral("*.gguf")}, QDir::Files, QDir::Name);
            for (const QFileInfo& model : models)
                lines << QStringLiteral("  模型文件: ") + model.fileName() + QStringLiteral(" (") + mib(model.size(), 0) + QStringLiteral(" MB)");
            if (models.isEmpty())
                lines << QStringLiteral("  ⚠️ 没有找到已下载的模型文件");
        }
    } catch (...) {
        lines << QStringLiteral("模型文件检查失败: ") + Error::fromCurrentException().text();
    }

    lines << kSeparator;
    return lines.join(QLatin1Char('\n'));
}

// Builds a fresh record, so keys other than these five do not survive a successful load. The
// ordered JSON type writes them in the order they are set here.
void LocalModel::_save_config(const QString& model_path, int n_ctx, int n_gpu_layers, int n_threads) const
{
    try {
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        record["model_path"] = model_path.toStdString();
        record["n_ctx"] = n_ctx;
        record["n_gpu_layers"] = n_gpu_layers;
        record["n_threads"] = n_threads;
        record["last_used"] = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        // The same mutex is held by update_load_settings from reading to writing, so this write
        // cannot fall between those two steps and be overwritten.
        std::lock_guard recordLock(m_recordMutex);
        const Status written = writeLoadRecord(config_path(), record);
        if (!written)
            logger().warning(QStringLiteral("保存本地模型配置失败: ") + written.error().text());
    } catch (...) {
        logger().warning(QStringLiteral("保存本地模型配置失败: ") + Error::fromCurrentException().text());
    }
}

std::optional<nlohmann::ordered_json> LocalModel::load_config() const
{
    try {
        const QString path = config_path();
        // A missing file is normal before the first load, so it gives nothing without a warning;
        // an unreadable one is logged.
        if (!QFileInfo::exists(path))
            return std::nullopt;
        Result<nlohmann::ordered_json> record = readLoadRecord(path);
        if (!record) {
            logger().warning(QStringLiteral("加载本地模型配置失败: ") + record.error().text());
            return std::nullopt;
        }
        return std::move(record).value();
    } catch (...) {
        logger().warning(QStringLiteral("加载本地模型配置失败: ") + Error::fromCurrentException().text());
        return std::nullopt;
    }
}

Status LocalModel::update_load_settings(int n_ctx, int n_threads, int n_gpu_layers) const
{
    try {
        const QString path = config_path();
        // Taken before the file is read and kept until it is written. Locking only the write would
        // let a load save a new model_path in between, which the older copy would then overwrite.
        std::lock_guard recordLock(m_recordMutex);
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        if (QFileInfo::exists(path)) {
            const Result<QByteArray> bytes = readWholeFile(path);
            if (!bytes)
                return bytes.error();
            // Malformed text throws here and comes back as an error through the catch-all, before
            // anything is written, so the existing file is left as it is.
            record = nlohmann::ordered_json::parse(bytes.value().toStdString());
            if (!record.is_object())
                return Error(QStringLiteral("JSONDecodeError"), QStringLiteral("the load record is no JSON object"));
        }
        record["n_ctx"] = n_ctx;
        record["n_threads"] = n_threads;
        record["n_gpu_layers"] = n_gpu_layers;
        return writeLoadRecord(path, record);
    } catch (...) {
        return Error::fromCurrentException();
    }
}

bool LocalModel::auto_load_last_model(const LoadProgressCallback& progress_callback)
{
    try {
        if (is_loaded()) {
            logger().info(QStringLiteral("🤖 模型已加载，跳过自动加载"));
            return true;
        }
        // Asked before the record is read, so a machine without a usable runtime skips with an
        // info line instead of going through a failing load.
        if (m_services.runtime_readiness().state != RuntimeReadiness::State::Ready) {
            logger().info(QStringLiteral("🤖 ") + kRuntimeName + QStringLiteral(" 不可用，跳过自动加载"));
            return false;
        }
        const auto record = load_config();
        // The order matters: indexing a const JSON object with a missing key is undefined
        // behaviour, so contains must come before the type test. A record made only by
        // update_load_settings has no model_path and ends here.
        if (!record || !record->contains("model_path") || !(*record)["model_path"].is_string()) {
            logger().info(QStringLiteral("🤖 没有上次加载的模型配置，跳过自动加载"));
            return false;
        }
        const QString path = QString::fromStdString((*record)["model_path"].get<std::string>());
        if (!QFileInfo::exists(path)) {
            logger().warning(QStringLiteral("🤖 上次加载的模型文件不存在，跳过: ") + path);
            return false;
        }
        // A missing or wrongly typed value stays absent. For layers and threads that makes load
        // detect them again, while n_ctx falls back to 4096.
        auto integer = [&](const char* key) { return loadRecordInteger(*record, key); };
        const QString name = QFileInfo(path).fileName();
        logger().info(QStringLiteral("🤖 自动加载上次使用的模型: ") + name);
        const bool loaded = load(path, integer("n_ctx").value_or(4096), integer("n_gpu_layers"), integer("n_threads"),
                                 progress_callback);
        if (loaded)
            logger().info(QStringLiteral("🤖 自动加载成功: ") + name);
        else
            logger().warning(QStringLiteral("🤖 自动加载失败"));
        return loaded;
    } catch (...) {
        logger().warning(QStringLiteral("🤖 自动加载异常: ") + Error::fromCurrentException().text());
        return false;
    }
}

QString LocalModel::classify_file(const QString& file_content, const QString& file_name, const QStringList& folders)
{
    if (folders.isEmpty())
        return {};
    try {
        // Only the first 300 code points go into the prompt, which keeps it short; counting code
        // points rather than QChars avoids cutting a surrogate pair in half.
        const QString content = file_content.trimmed().isEmpty() ? QStringLiteral("(无内容)") : leftCodePoints(file_content, 300);
        QStringList listed;
        // The prompt lists at most ten folders, but the matching below searches all of them, so an
        // answer naming an unlisted folder still counts.
        for (const QString& folder : folders.mid(0, 10))
            listed << QStringLiteral("- ") + folder;
        const QString prompt = QStringLiteral("请判断下面的文件应该放入哪个文件夹。\n\n文件名: ") + file_name
            + QStringLiteral("\n文件内容: ") + content + QStringLiteral("\n\n可选文件夹:\n") + listed.join(QLatin1Char('\n'))
            + QStringLiteral("\n\n只回答文件夹名称，不要解释。");
        QString answer = generate(prompt, 50, 0.1).trimmed();
        // Models often wrap a name in quotes or brackets. Quotes and spaces are stripped in any
        // mix from both ends, so "《Reports》 " becomes "Reports"; those inside the name stay.
        const QString quotes = QStringLiteral("\"'“”‘’「」《》");
        while (!answer.isEmpty() && (answer.front().isSpace() || quotes.contains(answer.front())))
            answer.remove(0, 1);
        while (!answer.isEmpty() && (answer.back().isSpace() || quotes.contains(answer.back())))
            answer.chop(1);
        // Exact matches are tried over the whole list first. With the folders "Work Photos" and
        // "Photos", the answer "Photos" must give the second, though the partial search below
        // would stop at the first.
        for (const QString& folder : folders) {
            if (folder.compare(answer, Qt::CaseInsensitive) == 0)
                return folder;
        }
        // Every string contains the empty one, so an empty answer is kept out of this search and
        // goes to the fallback. Matching works both ways: "Invoices folder" finds "Invoices", and
        // "Invoice" finds it too.
        if (!answer.isEmpty()) {
            for (const QString& folder : folders) {
                if (folder.contains(answer, Qt::CaseInsensitive) || answer.contains(folder, Qt::CaseInsensitive))
                    return folder;
            }
        }
    } catch (...) {
        // A model that is not loaded also ends here, because generate throws; the caller then gets
        // the first folder and no error.
        logger().warning(QStringLiteral("⚠️ 本地模型分类失败: ") + Error::fromCurrentException().text());
    }
    return folders.front();
}

QString LocalModel::classify_with_local_model(const QString& file_content, const QString& file_name, const QStringList& folders)
{
    // The check has to be made here, since classify_file catches the same error from generate. A
    // model unloaded after this point therefore still leads to the first folder, not to an
    // exception.
    if (!is_loaded())
        throw notLoadedError();
    return classify_file(file_content, file_name, folders);
}

} // namespace zev
