#pragma once

#include "chat_message.h"
#include "gpu_detection.h"
#include "llama_runtime.h"

#include "common/result.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zev {

// Receives texts for people about a running load, on the loading thread.
using LoadProgressCallback = std::function<void(const QString&)>;

// Hands each progress text to `callback` (none: nothing happens); a callback that throws is logged and the
// load goes on.
LoadProgressCallback reportingLoadProgress(LoadProgressCallback callback);

// The system prompt of a generation that names none.
inline constexpr const char* kLocalDefaultSystemPrompt =
    "你是一个文件分类助手，请根据文件内容和文件名判断它应该归类到哪个文件夹。只回答文件夹名称，不要解释。";

// Whether the runtime can be used before a load (step "make the runtime usable").
struct RuntimeReadiness {
    enum class State { Ready, NotInstalled, LibrariesFailed };
    State state = State::Ready;
    QString error_text;                  // LibrariesFailed: what failed
    std::optional<quint32> windows_code; // LibrariesFailed: the Windows error code, where there is one
    int errno_value = 0;
};

// What LocalModel uses of the outside world. Every member has a working default; tests replace some.
struct LocalModelServices {
    // Opens a model file; default: openLlamaTextModel.
    std::function<std::shared_ptr<TextModelSession>(const TextModelLoadParams&)> open_model;
    // Default: Ready when is_llama_cpp_available(), else LibrariesFailed.
    std::function<RuntimeReadiness()> runtime_readiness;
    // Default: get_gpu_info().
    std::function<GpuDetectionRecord()> gpu_info;
    // Logical processors, 0 when unknown; default: QThread::idealThreadCount().
    std::function<int()> logical_processors;
    // The record of the last load; empty: local_model_config.json in the home dot-folder.
    QString config_path;
    // Shown in the load failure messages that ask for the Visual C++ runtime.
    QString vc_redist_url = QStringLiteral("https://aka.ms/vs/17/release/vc_redist.x64.exe");
};

// The built-in text model: one GGUF model loaded in-process, shared by the whole program.
//
// Threads: every member may be called from any thread. `generate` and `unload` are serialised by the
// inference lock (not re-entrant), so an unload waits for a running generation and a generation never
// touches a released model. Two loads of one object never run at once: the second returns false at once.
// Failures of `generate` are thrown as zev::Error; `load` and the record functions never throw.
class LocalModel final {
public:
    explicit LocalModel(LocalModelServices services = {});
    ~LocalModel();
    LocalModel(const LocalModel&) = delete;
    LocalModel& operator=(const LocalModel&) = delete;

    // The process's model, made on first use (under a class-wide mutex). Never destroyed.
    static LocalModel& get_instance();

    bool is_loaded() const;
    bool is_loading() const { return m_loading.load(); }
    // The loaded file; absent when nothing is loaded.
    std::optional<QString> get_model_path() const;

    // Loads `model_path`, replacing a loaded model. Absent or non-positive n_threads: all logical processors
    // but one (at least 2); absent n_gpu_layers: the GPU detection's recommendation. Every false after the
    // busy check ends with a callback text saying why. Writes local_model_config.json on success.
    bool load(const QString& model_path, int n_ctx = 4096, std::optional<int> n_gpu_layers = std::nullopt,
              std::optional<int> n_threads = std::nullopt, const LoadProgressCallback& progress_callback = {});
    // Waits for a running generation, then releases the model.
    void unload();

    // `messages` wins over `prompt` and `system_prompt`; an absent system prompt means
    // kLocalDefaultSystemPrompt, an empty one sends the user message alone. Ends at the first "</s>" or
    // blank line; the answer comes back trimmed. Throws zev::Error "本地模型未加载" when nothing is loaded.
    QString generate(const QString& prompt, int max_tokens = 200, double temperature = 0.1,
                     const std::optional<QString>& system_prompt = std::nullopt,
                     const std::optional<ChatMessages>& messages = std::nullopt);

    // The report written before every load: system, memory, instruction sets, runtime libraries, models.
    QString _get_cpu_diagnostics() const;

    // The record of the last load; a failed write is only logged.
    void _save_config(const QString& model_path, int n_ctx, int n_gpu_layers, int n_threads) const;
    // The parsed record; absent when the file is missing or unreadable.
    std::optional<nlohmann::ordered_json> load_config() const;
    QString config_path() const;
    // Sets n_ctx, n_threads and n_gpu_layers in the record, keeping every other key (a missing record
    // gets just these three), under the same lock as _save_config, so a save during a load never writes
    // an older model_path back. A record that cannot be read is an error and stays untouched.
    Status update_load_settings(int n_ctx, int n_threads, int n_gpu_layers) const;

    // Loads the model of the record when nothing is loaded yet. Never throws.
    bool auto_load_last_model(const LoadProgressCallback& progress_callback = {});

    // The folder of `folders` that suits the file best; the first folder when the answer matches none or
    // the model fails; "" without folders.
    QString classify_file(const QString& file_content, const QString& file_name, const QStringList& folders);
    // classify_file, but throws "本地模型未加载" when nothing is loaded.
    QString classify_with_local_model(const QString& file_content, const QString& file_name, const QStringList& folders);

private:
    bool loadWhileMarked(const QString& model_path, int n_ctx, int n_gpu_layers, int n_threads,
                         const LoadProgressCallback& progress);
    void logLoadFailureBlock(const Error& error, const std::optional<quint32>& windowsCode, int errnoValue,
                             const QString& fileName) const;

    LocalModelServices m_services;
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_loading{false};
    std::mutex m_inferenceLock; // serialises every use of m_llm: generation and unloading
    mutable std::mutex m_stateMutex;
    std::shared_ptr<TextModelSession> m_llm; // guarded by m_stateMutex; written only while m_inferenceLock is held
    std::optional<QString> m_modelPath;      // guarded by m_stateMutex
    mutable std::mutex m_recordMutex;        // serialises every write of the load record
};

// The process's LocalModel (same as LocalModel::get_instance()).
LocalModel& get_local_model();

// The message a failed load shows for an operating-system failure, chosen by the Windows error code or by
// the code's hexadecimal form in the error's text; `conclusion` receives the log's verdict line (empty for
// an unknown code). `code` is shown for an unknown code.
QString describeSystemLoadFailure(std::optional<quint32> windowsCode, const QString& errorText, const QString& code,
                                  const QString& vcRedistUrl, QString* conclusion = nullptr);

} // namespace zev
