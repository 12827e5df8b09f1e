#pragma once

#include "connection_test_result.h"
#include "guarded_http_hooks.h"
#include "llama_runtime.h"
#include "local_model.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zev {

// The prompt of a recognition that names none.
inline constexpr const char* kVisionDefaultPrompt = "请详细识别这张图片中的所有文字内容";

// A multimodal chat handler the runtime offers: the catalogue's type, its family name and how its prompt
// is laid out around the image.
struct VisionChatHandlerKind {
    QString type;
    QString name;
    VisionPromptForm form = VisionPromptForm::Vicuna;
};

// The handlers of this build, "llava15" first (the one every other type falls back to).
std::vector<VisionChatHandlerKind> builtinVisionChatHandlers();

// A chat handler made for one load: the handler used (after any fallback) and the projector it reads.
struct VisionChatHandler {
    VisionChatHandlerKind kind;
    QString mmproj_path;
};

// The image MIME subtype chosen by the file's extension (compared in lower case): "jpeg", "png", "gif",
// "webp", "bmp", and "jpeg" for anything else.
QString visionImageMimeSubtype(const QString& imagePath);

// What LocalVisionModel uses of the outside world. Every member has a working default; tests replace some.
struct LocalVisionModelServices {
    // Opens the model and its projector; default: openLlamaVisionModel.
    std::function<std::shared_ptr<VisionModelSession>(const VisionModelLoadParams&)> open_model;
    // Default: is_llama_cpp_available().
    std::function<bool()> runtime_available;
    // Default: get_recommended_gpu_layers().
    std::function<int()> recommended_gpu_layers;
    // Whether a projector file holds a vision encoder; default: projectorReadsImages.
    std::function<bool(const QString& mmproj_path)> projector_reads_images;
    // The handlers offered; empty: builtinVisionChatHandlers().
    std::vector<VisionChatHandlerKind> chat_handlers;
    // Empty: the decoder installed at start-up (installedVisionImageDecoder()).
    VisionImageDecoder decode_image;
    // The record of the last load; empty: vision_model_config.json in the home dot-folder.
    QString config_path;
};

// The built-in vision model: a GGUF language model with its vision projector, loaded in-process, one per
// process and independent of the text model.
//
// Threads: every member may be called from any thread. `recognize_image` and `unload` are serialised by the
// inference lock (not re-entrant), so an unload waits for a running recognition. Two loads of one object
// never run at once: the second returns false at once. `load`, the record functions and the reload never
// throw; `recognize_image` throws zev::Error.
class LocalVisionModel final {
public:
    explicit LocalVisionModel(LocalVisionModelServices services = {});
    ~LocalVisionModel();
    LocalVisionModel(const LocalVisionModel&) = delete;
    LocalVisionModel& operator=(const LocalVisionModel&) = delete;

    // The process's model, made on first use (under a class-wide mutex). Never destroyed.
    static LocalVisionModel& get_instance();

    bool is_loaded() const;
    bool is_loading() const { return m_loading.load(); }
    std::optional<QString> get_model_path() const; // absent when nothing is loaded
    std::optional<QString> get_mmproj_path() const;
    std::optional<QString> get_handler_type() const; // the type asked for, as recorded

    // Loads the model with the chat handler of `handler_type`, replacing a loaded one. Absent n_gpu_layers:
    // the GPU detection's recommendation; absent n_threads: the runtime's choice. Writes the record on success.
    bool load(const QString& model_path, const QString& mmproj_path, const QString& handler_type = QStringLiteral("llava15"),
              int n_ctx = 4096, std::optional<int> n_gpu_layers = std::nullopt, std::optional<int> n_threads = 4,
              const LoadProgressCallback& progress_callback = {});
    // The handler of `handler_type` (LLaVA 1.5 with a warning when this build lacks it); absent, with the
    // error logged, when the projector cannot serve it.
    std::optional<VisionChatHandler> _create_chat_handler(const QString& handler_type, const QString& mmproj_path) const;
    // The answer to one image, trimmed. Throws "视觉模型未加载" when nothing is loaded; other failures (an
    // unreadable image, the runtime) are thrown as they come.
    QString recognize_image(const QString& image_path, const QString& prompt = QString::fromUtf8(kVisionDefaultPrompt),
                            int max_tokens = 1000);
    // Waits for a running recognition, then releases the model.
    void unload();

    // The record of the last load; a failed write is only logged.
    void _save_config(const QString& model_path, const QString& mmproj_path, const QString& handler_type, int n_ctx,
                      int n_gpu_layers, std::optional<int> n_threads) const;
    std::optional<nlohmann::ordered_json> load_config() const; // absent when missing or unreadable
    QString config_path() const;

    // Loads the model of the record when nothing is loaded yet.
    bool auto_load_last_vision_model(const LoadProgressCallback& progress_callback = {});

private:
    bool loadWhileMarked(const QString& model_path, const QString& mmproj_path, const QString& handler_type, int n_ctx,
                         int n_gpu_layers, std::optional<int> n_threads, const LoadProgressCallback& progress);

    LocalVisionModelServices m_services;
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_loading{false};
    std::mutex m_inferenceLock; // serialises every use of m_llm: recognition and unloading
    mutable std::mutex m_stateMutex;
    std::shared_ptr<VisionModelSession> m_llm; // guarded by m_stateMutex; written only while m_inferenceLock is held
    std::optional<QString> m_modelPath;        // guarded by m_stateMutex
    std::optional<QString> m_mmprojPath;       // guarded by m_stateMutex
    std::optional<QString> m_handlerType;      // guarded by m_stateMutex
};

// The process's LocalVisionModel (same as LocalVisionModel::get_instance()).
LocalVisionModel& get_vision_model();

// Whether the vision model is ready, without running it. Never throws.
ConnectionTestResult test_builtin_vision_model();
ConnectionTestResult test_builtin_vision_model(LocalVisionModel& model);

// The text in the image by the loaded vision model, cut to `max_chars`; "" when nothing is loaded or the
// recognition fails. Never throws.
QString recognize_image_with_local_vision(const QString& image_path, int max_chars = 5000);
QString recognize_image_with_local_vision(LocalVisionModel& model, const QString& image_path, int max_chars = 5000);

} // namespace zev
