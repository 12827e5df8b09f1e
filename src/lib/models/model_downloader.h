#pragma once

#include "model_catalogue.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zev {

// progress(bytes held, total bytes, MiB per second); the total is 0 when neither the server nor the
// catalogue tells it.
using DownloadProgressCallback = std::function<void(qint64 downloaded, qint64 total, double speed_mib_s)>;
// completion(success, local path on success, else a message for people).
using DownloadCompleteCallback = std::function<void(bool success, const QString& text)>;

// What a downloader needs besides the model id; the defaults are the program's.
struct DownloadSettings {
    ModelHubSettings hub;
    QString models_dir;                                 // empty: model_dir()
    std::chrono::milliseconds progress_interval{500};   // at most one progress call per interval
    int timeout_s = 30;                                 // to connect, and the longest wait for a byte
};

namespace detail {
struct DownloadState;
}

// Downloads one catalogue text model into the models folder: into "<file>.downloading" first, resumed
// with a byte range when that partial file exists, renamed to the local file once complete. Every end
// reaches completion once (a cancel with "下载已取消"); the partial file survives a cancel and a failure
// unless its content is known to be wrong. The callbacks run on the download's thread. Never throws.
class ModelDownloader final {
public:
    explicit ModelDownloader(QString model_id, DownloadProgressCallback progress_callback = {},
                             DownloadCompleteCallback complete_callback = {}, DownloadSettings settings = {});
    ~ModelDownloader(); // never waits: a running start() thread keeps what it needs
    ModelDownloader(const ModelDownloader&) = delete;
    ModelDownloader& operator=(const ModelDownloader&) = delete;

    const std::optional<TextModelEntry>& model_info() const;

    // The download itself, on the caller's thread (the model manager's download thread calls it).
    void _download_thread();
    // An unknown id reports completion(false, "未知模型: " + id); else runs the download on a new thread.
    void start();
    // Asks the download to end; any thread. Ends a transfer waiting for the server at once. When start()
    // made a thread that still runs, waits for it at most 5 s.
    void stop();

private:
    std::shared_ptr<detail::DownloadState> m_state;
};

// The same for a vision model: its model file, then its projector file, each with its own progress counts.
class VisionModelDownloader final {
public:
    explicit VisionModelDownloader(QString model_id, DownloadProgressCallback progress_callback = {},
                                   DownloadCompleteCallback complete_callback = {}, DownloadSettings settings = {});
    ~VisionModelDownloader();
    VisionModelDownloader(const VisionModelDownloader&) = delete;
    VisionModelDownloader& operator=(const VisionModelDownloader&) = delete;

    const std::optional<VisionModelEntry>& model_info() const;

    void _download_thread();
    // One file: its local path, or nothing after a cancel (completion already told). Throws zev::Error on
    // a failure; _download_thread turns it into completion(false, ...).
    std::optional<QString> _download_single_file(const QString& url, const QString& filename, const QString& label);
    // Asks the download to end; any thread; never waits.
    void stop();

private:
    std::shared_ptr<detail::DownloadState> m_state;
};

} // namespace zev
