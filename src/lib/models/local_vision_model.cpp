/*
 * Keeps one vision session with its paths and handler type, and runs load, recognition, unload and
 * reload from a saved record around it. A load picks a chat handler, checks the projector, opens
 * the session without a lock and then publishes it under both mutexes. Recognition decodes the
 * image first, then holds the inference lock while the session works. The state mutex is held just
 * long enough to read or swap fields, so state queries do not wait for a running recognition.
 * Where both mutexes are needed, the inference lock is taken first.
 */
#include "local_vision_model.h"

#include "load_record.h"

#include "common/atomic_file.h"
#include "common/text_cut.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace zev {

namespace {

const QString kRuntimeName = QString::fromLatin1(kLlamaRuntimeName);
const QString kFallbackType = QStringLiteral("llava15");

Error notLoadedError()
{
    return Error(QStringLiteral("RuntimeError"), QStringLiteral("视觉模型未加载"));
}

// The types that have a handler of their own; any other type is served by LLaVA 1.5 without a warning.
bool hasOwnHandler(const QString& type)
{
    return type == QLatin1String("minicpmv26") || type == QLatin1String("moondream2") || type == QLatin1String("llava16");
}

} // namespace

// The type strings are keys: _create_chat_handler compares them exactly, case included, and the
// vision catalogue's rows use the same spellings. A type changed in one place alone would end up
// on the LLaVA 1.5 fallback.
std::vector<VisionChatHandlerKind> builtinVisionChatHandlers()
{
    return {
        {QStringLiteral("llava15"), QStringLiteral("LLaVA 1.5"), VisionPromptForm::Vicuna},
        {QStringLiteral("llava16"), QStringLiteral("LLaVA 1.6"), VisionPromptForm::Vicuna},
        {QStringLiteral("minicpmv26"), QStringLiteral("MiniCPM-V 2.6"), VisionPromptForm::ModelTemplate},
        {QStringLiteral("moondream2"), QStringLiteral("Moondream 2"), VisionPromptForm::QuestionAnswer},
    };
}

QString visionImageMimeSubtype(const QString& imagePath)
{
    // Only the part after the last dot counts: "scan.v2.JPG" gives "jpg" and so "jpeg". In
    // recognize_image the result goes into a log line; the decoder is given the path itself.
    const QString suffix = QFileInfo(imagePath).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QStringLiteral("jpeg");
    if (suffix == QLatin1String("png") || suffix == QLatin1String("gif") || suffix == QLatin1String("webp")
        || suffix == QLatin1String("bmp"))
        return suffix;
    return QStringLiteral("jpeg");
}

LocalVisionModel::LocalVisionModel(LocalVisionModelServices services)
    : m_services(std::move(services))
{
    // Fills just the members the caller left empty, so a test can replace one service and keep the
    // others. decode_image and config_path stay empty here and are resolved at each use, which
    // lets a decoder installed after construction still be found.
    if (!m_services.open_model)
        m_services.open_model = [](const VisionModelLoadParams& params) { return openLlamaVisionModel(params); };
    if (!m_services.runtime_available)
        m_services.runtime_available = [] { return is_llama_cpp_available(); };
    if (!m_services.recommended_gpu_layers)
        m_services.recommended_gpu_layers = [] { return get_recommended_gpu_layers(); };
    if (!m_services.projector_reads_images)
        m_services.projector_reads_images = [](const QString& path) { return projectorReadsImages(path); };
    if (m_services.chat_handlers.empty())
        m_services.chat_handlers = builtinVisionChatHandlers();
}

LocalVisionModel::~LocalVisionModel() = default;

LocalVisionModel& LocalVisionModel::get_instance()
{
    static std::mutex creation;
    static std::atomic<LocalVisionModel*> instance{nullptr};
    if (LocalVisionModel* existing = instance.load())
        return *existing;
    // Threads that saw no instance queue here. The second look is needed because the one ahead may
    // have made the model while the others waited; without it each would make its own.
    std::lock_guard lock(creation);
    if (LocalVisionModel* existing = instance.load())
        return *existing;
    auto* made = new LocalVisionModel(); // lives until the process ends
    instance.store(made);
    return *made;
}

LocalVisionModel& get_vision_model()
{
    return LocalVisionModel::get_instance();
}

bool LocalVisionModel::is_loaded() const
{
    std::lock_guard state(m_stateMutex);
    // Both fields are read under the state mutex, so a caller cannot see a load or unload half
    // done. The answer may be outdated as soon as it is returned, which is why recognize_image
    // checks the session again later.
    return m_loaded.load() && m_llm != nullptr;
}

std::optional<QString> LocalVisionModel::get_model_path() const
{
    std::lock_guard state(m_stateMutex);
    return m_loaded.load() ? m_modelPath : std::nullopt;
}

std::optional<QString> LocalVisionModel::get_mmproj_path() const
{
    std::lock_guard state(m_stateMutex);
    return m_mmprojPath;
}

std::optional<QString> LocalVisionModel::get_handler_type() const
{
    std::lock_guard state(m_stateMutex);
    return m_handlerType;
}

QString LocalVisionModel::config_path() const
{
    if (!m_services.config_path.isEmpty())
        return m_services.config_path;
    return QDir(home_dot_dir()).filePath(QStringLiteral("vision_model_config.json"));
}

bool LocalVisionModel::load(const QString& model_path, const QString& mmproj_path, const QString& handler_type, int n_ctx,
                            std::optional<int> n_gpu_layers, std::optional<int> n_threads,
                            const LoadProgressCallback& progress_callback)
{
    bool expected = false;
    // Claims the loading flag in one atomic step, so of two simultaneous calls exactly one goes
    // on. The loser returns without calling its progress callback.
    if (!m_loading.compare_exchange_strong(expected, true)) {
        logger().warning(QStringLiteral("视觉模型正在加载中..."));
        return false;
    }
    // Clears the flag on every way out, exceptions included. It must come after the exchange
    // above: made earlier, a rejected call would clear the flag of the load still running.
    struct ClearLoading {
        std::atomic<bool>& flag;
        ~ClearLoading() { flag.store(false); }
    } clearLoading{m_loading};

    // Made outside the try block so that the catch branch can report through it too.
    const LoadProgressCallback progress = reportingLoadProgress(progress_callback);
    try {
        int layers = 0;
        if (n_gpu_layers) {
            layers = *n_gpu_layers;
        } else {
            // The detected number replaces the absent value from here on and is what the record
            // stores, so a later automatic reload passes that number and does not detect again.
            layers = m_services.recommended_gpu_layers();
            logger().info(QStringLiteral("🎮 视觉模型 GPU 自动检测: n_gpu_layers=%1").arg(layers));
        }
        return loadWhileMarked(model_path, mmproj_path, handler_type, n_ctx, layers, n_threads, progress);
    } catch (...) {
        const QString error = Error::fromCurrentException().text();
        logger().error(QStringLiteral("加载视觉模型失败: ") + error);
        progress(QStringLiteral("加载失败: ") + error);
        return false;
    }
}

bool LocalVisionModel::loadWhileMarked(const QString& model_path, const QString& mmproj_path, const QString& handler_type,
                                       int n_ctx, int n_gpu_layers, std::optional<int> n_threads,
                                       const LoadProgressCallback& progress)
{
    // The old model is released before the new one is opened, so the two need not fit in memory
    // together. The price is that any failure further down leaves nothing loaded. No mutex may be
    // held here, since unload takes both.
    if (is_loaded())
        unload();

    progress(QStringLiteral("正在初始化 ") + kRuntimeName + QStringLiteral("..."));
    if (!m_services.runtime_available()) {
        logger().error(QStringLiteral("❌ ") + kRuntimeName + QStringLiteral(" 未安装，无法加载视觉模型"));
        progress(QStringLiteral("错误: ") + kRuntimeName + QStringLiteral(" 未安装"));
        return false;
    }

    progress(QStringLiteral("正在加载视觉投影器..."));
    // A missing handler has already been logged by the callee, so this branch just reports
    // progress and returns false.
    const std::optional<VisionChatHandler> handler = _create_chat_handler(handler_type, mmproj_path);
    if (!handler) {
        progress(QStringLiteral("错误: 无法创建视觉处理器"));
        return false;
    }

    progress(QStringLiteral("正在加载视觉模型: ") + QFileInfo(model_path).fileName() + QStringLiteral("..."));
    logger().info(QStringLiteral("开始加载视觉模型: ") + model_path);
    logger().info(QStringLiteral("视觉投影器: ") + mmproj_path);
    logger().info(QStringLiteral("Handler: %1, n_ctx=%2, n_gpu_layers=%3").arg(handler_type).arg(n_ctx).arg(n_gpu_layers));

    VisionModelLoadParams params;
    params.model_path = model_path;
    // The session gets the projector and prompt form of the handler really chosen. The type stored
    // below and in the record stays the one asked for, so a later reload tries that type again
    // before falling back.
    params.mmproj_path = handler->mmproj_path;
    params.form = handler->kind.form;
    params.n_ctx = n_ctx;
    params.n_gpu_layers = n_gpu_layers;
    params.n_threads = n_threads;
    // Opened with neither mutex held: this can take long, and is_loaded and the path getters must
    // still answer meanwhile.
    std::shared_ptr<VisionModelSession> session = m_services.open_model(params);
    // A null session becomes an exception so that the catch in load logs and reports it like any
    // other failure.
    if (!session)
        throw Error(QStringLiteral("ValueError"), QStringLiteral("Failed to load model from file: ") + model_path);

    {
        // Same order as in unload and recognize_image; taking the state mutex first here could
        // deadlock against them. All five fields change in one critical section, so no reader sees
        // the new session with the old paths.
        std::lock_guard inference(m_inferenceLock);
        std::lock_guard state(m_stateMutex);
        m_llm = std::move(session);
        m_modelPath = model_path;
        m_mmprojPath = mmproj_path;
        m_handlerType = handler_type;
        m_loaded.store(true);
    }
    progress(QStringLiteral("视觉模型加载完成！"));
    logger().info(QStringLiteral("✅ 视觉模型加载成功: ") + model_path);
    // Written after the model is published and with the locks released. A failed write is logged
    // inside and does not turn the successful load into a failure.
    _save_config(model_path, mmproj_path, handler_type, n_ctx, n_gpu_layers, n_threads);
    return true;
}

std::optional<VisionChatHandler> LocalVisionModel::_create_chat_handler(const QString& handler_type,
                                                                        const QString& mmproj_path) const
{
    try {
        auto offered = [&](const QString& type) -> std::optional<VisionChatHandlerKind> {
            for (const VisionChatHandlerKind& kind : m_services.chat_handlers)
                if (kind.type == type)
                    return kind;
            return std::nullopt;
        };
        std::optional<VisionChatHandlerKind> kind;
        // Three cases: "minicpmv26" when offered is used as it is; "minicpmv26" when not offered
        // logs the warning and leaves kind empty; "llava15" or an unknown type skips this block.
        // The last two then take the fallback below.
        if (hasOwnHandler(handler_type)) {
            kind = offered(handler_type);
            if (!kind)
                logger().warning(QStringLiteral("⚠️ 当前 ") + kRuntimeName + QStringLiteral(" 运行时没有 ") + handler_type
                                 + QStringLiteral(" 视觉处理器，改用 LLaVA 1.5"));
        }
        if (!kind)
            kind = offered(kFallbackType);
        // Can happen when the services supply a handler list of their own without "llava15".
        if (!kind)
            throw Error(QStringLiteral("RuntimeError"), QStringLiteral("运行时没有 LLaVA 1.5 视觉处理器"));
        // Checked before the model is opened, so an unusable projector is refused without the cost
        // of loading the language model. The throw is caught below and becomes an absent handler.
        if (!m_services.projector_reads_images(mmproj_path))
            throw Error(QStringLiteral("ValueError"), QStringLiteral("视觉投影器文件无法读取或不含视觉编码器: ") + mmproj_path);
        return VisionChatHandler{*kind, mmproj_path};
    } catch (...) {
        logger().error(QStringLiteral("创建视觉处理器失败: ") + Error::fromCurrentException().text());
        return std::nullopt;
    }
}

QString LocalVisionModel::recognize_image(const QString& image_path, const QString& prompt, int max_tokens)
{
    // An early refusal that spares decoding the image. It guarantees nothing for later, because no
    // lock is kept after it.
    if (!is_loaded())
        throw notLoadedError();
    // Decoded before the lock: only the model's own work is serialised.
    const VisionImageDecoder decode = m_services.decode_image ? m_services.decode_image : installedVisionImageDecoder();
    Result<RgbImage> image = decode(image_path);
    if (!image)
        throw image.error();
    logger().debug(QStringLiteral("🖼️ 本地视觉识别: %1 (image/%2, %3x%4)")
                       .arg(QFileInfo(image_path).fileName(), visionImageMimeSubtype(image_path))
                       .arg(image.value().width)
                       .arg(image.value().height));

    // Held until the answer is returned, so recognitions run one at a time and unload cannot
    // proceed in the middle of one.
    std::lock_guard inference(m_inferenceLock);
    // Declared after the inference guard and therefore destroyed before it. When a waiting unload
    // gets the lock, this extra reference is already gone and its own reset drops the last one
    // held by this class.
    std::shared_ptr<VisionModelSession> session;
    {
        std::lock_guard state(m_stateMutex);
        session = m_llm;
    }
    // Checked again because an unload may have finished while the image was being decoded or while
    // this call waited for the lock.
    if (!session)
        throw notLoadedError();
    CompletionParams params;
    params.max_tokens = max_tokens;
    params.temperature = 0.1;
    return session->describe(image.value(), prompt, params).trimmed();
}

void LocalVisionModel::unload()
{
    std::lock_guard inference(m_inferenceLock);
    std::shared_ptr<VisionModelSession> released;
    {
        std::lock_guard state(m_stateMutex);
        // Moved out under the state mutex but released after it, so that state queries do not wait
        // while the session is torn down. The inference lock is still held during the release,
        // which keeps new recognitions out until it is done.
        released = std::move(m_llm);
        m_llm.reset();
        m_loaded.store(false);
        m_modelPath.reset();
        m_mmprojPath.reset();
        m_handlerType.reset();
    }
    // Nothing to release when no model was loaded; calling unload then just clears the fields
    // again and logs the last line.
    if (released) {
        logger().info(QStringLiteral("正在卸载视觉模型..."));
        released.reset();
    }
    logger().info(QStringLiteral("视觉模型已卸载"));
}

void LocalVisionModel::_save_config(const QString& model_path, const QString& mmproj_path, const QString& handler_type,
                                    int n_ctx, int n_gpu_layers, std::optional<int> n_threads) const
{
    try {
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        record["model_path"] = model_path.toStdString();
        record["mmproj_path"] = mmproj_path.toStdString();
        record["handler_type"] = handler_type.toStdString();
        record["n_ctx"] = n_ctx;
        record["n_gpu_layers"] = n_gpu_layers;
        // Both branches are wrapped as JSON to give the conditional one type; an absent thread
        // count is written as null, which keeps the key in the record.
        record["n_threads"] = n_threads ? nlohmann::ordered_json(*n_threads) : nlohmann::ordered_json(nullptr);
        record["last_used"] = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        const Status written = writeLoadRecord(config_path(), record);
        if (!written)
            logger().warning(QStringLiteral("保存视觉模型配置失败: ") + written.error().text());
    } catch (...) {
        logger().warning(QStringLiteral("保存视觉模型配置失败: ") + Error::fromCurrentException().text());
    }
}

std::optional<nlohmann::ordered_json> LocalVisionModel::load_config() const
{
    try {
        const QString path = config_path();
        if (!QFileInfo::exists(path))
            return std::nullopt;
        Result<nlohmann::ordered_json> record = readLoadRecord(path);
        // An unreadable record is treated like a missing one, so the automatic reload skips it and
        // does not fail.
        if (!record)
            return std::nullopt;
        return std::move(record).value();
    } catch (...) {
        return std::nullopt;
    }
}

bool LocalVisionModel::auto_load_last_vision_model(const LoadProgressCallback& progress_callback)
{
    try {
        if (is_loaded()) {
            logger().info(QStringLiteral("👁 视觉模型已加载，跳过自动加载"));
            // True means that a vision model is ready, not that this call loaded it.
            return true;
        }
        if (!m_services.runtime_available()) {
            logger().info(QStringLiteral("👁 ") + kRuntimeName + QStringLiteral(" 不可用，跳过视觉模型自动加载"));
            return false;
        }
        const auto record = load_config();
        auto text = [&](const char* key) { return loadRecordText(*record, key); };
        auto integer = [&](const char* key) { return loadRecordInteger(*record, key); };
        // The test of record must come first: the two helpers above dereference it without
        // checking, and the short circuit keeps text from running on an absent record.
        if (!record || !text("model_path")) {
            logger().info(QStringLiteral("👁 没有上次加载的视觉模型配置，跳过自动加载"));
            return false;
        }
        const QString modelPath = *text("model_path");
        if (!QFileInfo::exists(modelPath)) {
            logger().warning(QStringLiteral("👁 上次的视觉模型文件不存在，跳过: ") + modelPath);
            return false;
        }
        const QString mmprojPath = text("mmproj_path").value_or(QString());
        // An empty projector path passes this check and goes on to load, where the projector test
        // decides about it.
        if (!mmprojPath.isEmpty() && !QFileInfo::exists(mmprojPath)) {
            logger().warning(QStringLiteral("👁 上次的视觉投影器文件不存在，跳过: ") + mmprojPath);
            return false;
        }
        const QString name = QFileInfo(modelPath).fileName();
        logger().info(QStringLiteral("👁 自动加载上次使用的视觉模型: ") + name);
        // A record holding only model_path loads with an empty projector path, "llava15" and a
        // context of 4096. The optional numbers are handed over even when absent: missing GPU
        // layers trigger detection, and a missing thread count leaves the choice to the runtime,
        // not load's default of 4.
        const bool loaded = load(modelPath, mmprojPath, text("handler_type").value_or(kFallbackType),
                                 integer("n_ctx").value_or(4096), integer("n_gpu_layers"), integer("n_threads"),
                                 progress_callback);
        if (loaded)
            logger().info(QStringLiteral("👁 视觉模型自动加载成功: ") + name);
        else
            logger().warning(QStringLiteral("👁 视觉模型自动加载失败"));
        return loaded;
    } catch (...) {
        logger().warning(QStringLiteral("👁 视觉模型自动加载异常: ") + Error::fromCurrentException().text());
        return false;
    }
}

ConnectionTestResult test_builtin_vision_model()
{
    return test_builtin_vision_model(get_vision_model());
}

ConnectionTestResult test_builtin_vision_model(LocalVisionModel& model)
{
    try {
        if (!model.is_loaded())
            return {false, QStringLiteral("视觉模型未加载，请先加载模型")};
        // Read under a separate lock from the check above, so an unload in between can leave the
        // path absent; the message then shows the placeholder name.
        const std::optional<QString> path = model.get_model_path();
        const QString name = path ? QFileInfo(*path).fileName() : QStringLiteral("未知");
        return {true, QStringLiteral("视觉模型 ") + name + QStringLiteral(" 已成功加载！\n\n")
                          + QStringLiteral("模型处于就绪状态，遇到图片时将自动使用本地视觉模型进行识别。\n")
                          + QStringLiteral("无需网络连接，完全离线运行。")};
    } catch (...) {
        return {false, QStringLiteral("测试失败: ") + Error::fromCurrentException().text()};
    }
}

QString recognize_image_with_local_vision(const QString& image_path, int max_chars)
{
    return recognize_image_with_local_vision(get_vision_model(), image_path, max_chars);
}

QString recognize_image_with_local_vision(LocalVisionModel& model, const QString& image_path, int max_chars)
{
    try {
        if (!model.is_loaded())
            return {};
        // Two limits apply in turn: the model generates at most 1500 tokens, then the trimmed
        // answer is cut to max_chars.
        const QString answer = model.recognize_image(
            image_path, QStringLiteral("请详细识别这张图片中的所有文字内容，包括中文和英文。只返回文字内容，不要解释。"), 1500);
        return leftCodePoints(answer, max_chars);
    } catch (...) {
        logger().warning(QStringLiteral("本地视觉模型识别失败: ") + Error::fromCurrentException().text());
        // Callers get the same empty string for no loaded model, a failed recognition and an image
        // without text; only the failure leaves a warning in the log.
        return {};
    }
}

} // namespace zev
