#include "model_downloader.h"

#include "http_client.h"
#include "llama_runtime.h"

#include "common/error.h"
#include "foundation/logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zev {

namespace detail {

// Everything a download touches; shared with the thread start() makes, which may outlive its downloader.
struct DownloadState {
    QString model_id;
    std::optional<TextModelEntry> text_entry;
    std::optional<VisionModelEntry> vision_entry;
    DownloadProgressCallback progress;
    DownloadCompleteCallback complete;
    DownloadSettings settings;
    std::atomic<bool> stop_requested{false};

    std::mutex mutex; // guards everything below
    HttpClient* active_client = nullptr;
    bool thread_running = false;
    std::condition_variable thread_ended;

    QString modelsDir() const { return settings.models_dir.isEmpty() ? model_dir() : settings.models_dir; }

    void requestStop()
    {
        stop_requested.store(true);
        std::lock_guard lock(mutex);
        if (active_client)
            active_client->close();
    }

    // Completion never lets an exception of the caller's code reach the download's thread.
    void reportCompletion(bool success, const QString& text) const
    {
        if (!complete)
            return;
        try {
            complete(success, text);
        } catch (...) {
            logger().error(QStringLiteral("下载完成回调出错: ") + Error::fromCurrentException().text());
        }
    }
};

} // namespace detail

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The log and failure texts of one file's download: the text model's and each vision file's differ.
struct FileTexts {
    QString label;         // "模型" / "主模型" / "视觉投影器": "<label>已存在", "开始下载<label>", "<label>下载完成"
    QString resumeLabel;   // "断点续传<resumeLabel>：已下载 ..."
    QString failureLabel;  // "下载<failureLabel>失败: HTTP <status>"
};

// The answer's status and the headers a download reads, from the last answer of a redirect chain.
struct AnswerHead {
    long status = 0;
    QByteArray contentRange;
    QByteArray contentLength;

    void take(const QByteArray& line)
    {
        if (line.startsWith("HTTP/")) {
            *this = AnswerHead();
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() >= 2)
                status = parts.at(1).toLong();
            return;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-range")
            contentRange = value;
        else if (name == "content-length")
            contentLength = value;
    }

    // The first byte position of Content-Range ("bytes 100-999/1000"); nothing when it names none.
    std::optional<qint64> rangeStart() const
    {
        QByteArray range = contentRange.trimmed();
        if (range.startsWith("bytes"))
            range = range.mid(5).trimmed();
        const qsizetype dash = range.indexOf('-');
        if (dash <= 0)
            return std::nullopt;
        bool ok = false;
        const qint64 start = range.left(dash).trimmed().toLongLong(&ok);
        return ok && start >= 0 ? std::optional<qint64>(start) : std::nullopt;
    }

    // The number after the last "/" of Content-Range; 0 without a "/" or a number there.
    qint64 rangeTotal() const
    {
        const qsizetype slash = contentRange.lastIndexOf('/');
        if (slash < 0)
            return 0;
        bool ok = false;
        const qint64 total = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
        return ok && total > 0 ? total : 0;
    }

    qint64 lengthTotal() const
    {
        bool ok = false;
        const qint64 total = contentLength.toLongLong(&ok);
        return ok && total > 0 ? total : 0;
    }
};

QString mibText(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / kMiB, 'f', 1);
}

// A catalogue file name is a plain name: the file must land in the models folder itself.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Every model file of the catalogue is a GGUF file; an error page a mirror answers with 200 is not.
bool hasGgufMagic(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == "GGUF";
}

// Downloads one file into the models folder. Returns its path; nothing after a cancel, which has been
// logged and reported through completion. Throws zev::Error on every failure.
std::optional<QString> fetchModelFile(detail::DownloadState& state, const QString& url, const QString& fileName,
                                      const FileTexts& texts, qint64 fallbackTotal)
{
    if (!isPlainFileName(fileName))
        throw Error(QStringLiteral("ValueError"), QStringLiteral("模型文件名无效: ") + fileName);
    const QString folder = state.modelsDir();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("OSError"), QStringLiteral("无法创建模型目录: ") + folder);
    const QString localPath = QDir(folder).filePath(fileName);
    const QString partialPath = localPath + QStringLiteral(".downloading");

    if (QFileInfo::exists(localPath)) {
        logger().info(texts.label + QStringLiteral("已存在: ") + localPath);
        return localPath;
    }

    const auto cancelled = [&]() -> std::optional<QString> {
        logger().info(QStringLiteral("下载已取消"));
        state.reportCompletion(false, QStringLiteral("下载已取消"));
        return std::nullopt;
    };

    qint64 held = 0;
    if (QFileInfo(partialPath).isFile()) {
        held = QFileInfo(partialPath).size();
        logger().info(QStringLiteral("断点续传") + texts.resumeLabel + QStringLiteral("：已下载 ") + mibText(held) + QStringLiteral(" MB"));
    }

    HttpClientSettings clientSettings;
    clientSettings.connect_timeout_s = state.settings.timeout_s;
    clientSettings.read_timeout_s = state.settings.timeout_s;
    clientSettings.pool_timeout_s = state.settings.timeout_s;
    HttpClient client(clientSettings);
    {
        std::lock_guard lock(state.mutex);
        state.active_client = &client;
    }
    struct Unregister {
        detail::DownloadState& state;
        ~Unregister()
        {
            std::lock_guard lock(state.mutex);
            state.active_client = nullptr;
        }
    } unregister { state };
    if (state.stop_requested.load())
        return cancelled();

    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.follow_redirects = true;
    request.read_limit_s = state.settings.timeout_s;
    if (held > 0)
        request.headers.emplace_back("Range", "bytes=" + QByteArray::number(held) + "-");
    logger().info(QStringLiteral("开始下载") + texts.label + QStringLiteral(": ") + url);

    AnswerHead head;
    QFile partial(partialPath);
    qint64 total = 0;
    qint64 serverTotal = 0; // what the server told; 0 when it told nothing
    std::optional<Error> failure;
    QElapsedTimer sinceReport;
    qint64 bytesSinceReport = 0;

    // Opens the partial file once the status is known: appended to for 206, rewritten for 200.
    const auto openPartial = [&]() -> bool {
        if (partial.isOpen())
            return true;
        if (head.status == 206) {
            // Appending bytes that start anywhere but at the end of what is held would splice the file.
            if (head.rangeStart() != held) {
                failure = Error(QStringLiteral("HTTPError"), QStringLiteral("服务器返回的续传起点不符: Content-Range ")
                                    + QString::fromLatin1(head.contentRange) + QStringLiteral("，本地已有 %1 字节").arg(held));
                return false;
            }
            serverTotal = head.rangeTotal();
            if (!partial.open(QIODevice::WriteOnly | QIODevice::Append)) {
                failure = Error(QStringLiteral("OSError"), QStringLiteral("无法写入文件: ") + partial.errorString());
                return false;
            }
        } else {
            held = 0;
            serverTotal = head.lengthTotal();
            if (!partial.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                failure = Error(QStringLiteral("OSError"), QStringLiteral("无法写入文件: ") + partial.errorString());
                return false;
            }
        }
        total = serverTotal > 0 ? serverTotal : fallbackTotal;
        sinceReport.start();
        bytesSinceReport = 0;
        return true;
    };

    request.on_header = [&](const QByteArray& line) {
        head.take(line);
        return !state.stop_requested.load();
    };
    request.on_data = [&](const char* data, size_t size) -> bool {
        if (state.stop_requested.load())
            return false;
        if (head.status != 200 && head.status != 206)
            return false; // an error page: its status says enough
        if (!openPartial())
            return false;
        if (partial.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            failure = Error(QStringLiteral("OSError"), QStringLiteral("写入文件失败: ") + partial.errorString());
            return false;
        }
        held += static_cast<qint64>(size);
        bytesSinceReport += static_cast<qint64>(size);
        if (state.progress && sinceReport.elapsed() >= state.settings.progress_interval.count()) {
            const double seconds = std::max(1e-3, static_cast<double>(sinceReport.elapsed()) / 1000.0);
            const double speed = static_cast<double>(bytesSinceReport) / kMiB / seconds;
            try {
                state.progress(held, total, speed);
            } catch (...) {
                failure = Error::fromCurrentException();
                return false;
            }
            sinceReport.restart();
            bytesSinceReport = 0;
        }
        return true;
    };

    Result<HttpResponse> sent = client.send(request);
    if (state.stop_requested.load()) {
        partial.close();
        return cancelled();
    }
    if (failure) {
        partial.close();
        throw *failure;
    }
    if (!sent)
        throw sent.error(); // a connection that broke off: what arrived stays for the next resume

    const long status = head.status != 0 ? head.status : sent.value().status;
    if (status == 416 && held > 0 && head.rangeTotal() == held && hasGgufMagic(partialPath)) {
        // The partial file already holds the whole file (an earlier run ended before its rename).
        serverTotal = held;
    } else if (status == 416 && held > 0) {
        // Only a partial file longer than the remote file can never be continued; any other refusal may
        // be the server's passing state, and the bytes held stay for a later resume.
        if (head.rangeTotal() > 0 && held > head.rangeTotal())
            QFile::remove(partialPath);
        throw Error(QStringLiteral("HTTPError"), QStringLiteral("下载") + texts.failureLabel + QStringLiteral("失败: HTTP ") + QString::number(status));
    } else if (status != 200 && status != 206) {
        throw Error(QStringLiteral("HTTPError"), QStringLiteral("下载") + texts.failureLabel + QStringLiteral("失败: HTTP ") + QString::number(status));
    } else if (!openPartial()) {
        throw *failure; // an empty body still rewrites the partial file
    }
    if (partial.isOpen() && !partial.flush()) {
        const QString reason = partial.errorString();
        partial.close();
        throw Error(QStringLiteral("OSError"), QStringLiteral("写入文件失败: ") + reason);
    }
    partial.close();

    // A file of the wrong length or not a model at all would otherwise be kept as the model and found
    // "already there" by every later download. A short file keeps its bytes for the next resume; one longer
    // than the remote file, or one that is no model, can never become the model and is removed.
    if (serverTotal > 0 && held != serverTotal) {
        if (held > serverTotal)
            QFile::remove(partialPath);
        throw Error(QStringLiteral("ValueError"), QStringLiteral("文件大小不符: 已下载 %1 字节，应为 %2 字节").arg(held).arg(serverTotal));
    }
    if (!hasGgufMagic(partialPath)) {
        QFile::remove(partialPath);
        throw Error(QStringLiteral("ValueError"), QStringLiteral("下载的文件不是 GGUF 模型文件"));
    }
    // Without an announced length the end of the connection is the only end there is, and a body cut short
    // ends the same way: the model counts as whole only when its own header accounts for every byte.
    if (serverTotal == 0 && !isCompleteGgufFile(partialPath))
        throw Error(QStringLiteral("ValueError"), QStringLiteral("下载不完整: 服务器未告知文件大小，已下载的 %1 字节不是完整的 GGUF 模型文件").arg(held));

    QFile::remove(localPath);
    if (!QFile::rename(partialPath, localPath))
        throw Error(QStringLiteral("OSError"), QStringLiteral("无法重命名文件: ") + partialPath);
    logger().info(texts.label + QStringLiteral("下载完成: ") + localPath);
    return localPath;
}

std::shared_ptr<detail::DownloadState> makeState(QString model_id, DownloadProgressCallback progress,
                                                 DownloadCompleteCallback complete, DownloadSettings settings)
{
    auto state = std::make_shared<detail::DownloadState>();
    state->model_id = std::move(model_id);
    state->progress = std::move(progress);
    state->complete = std::move(complete);
    state->settings = std::move(settings);
    return state;
}

void runTextDownload(detail::DownloadState& state)
{
    try {
        if (!state.text_entry) {
            state.reportCompletion(false, QStringLiteral("未知模型: ") + state.model_id);
            return;
        }
        const TextModelEntry& entry = *state.text_entry;
        const FileTexts texts { QStringLiteral("模型"), QString(), QString() };
        const std::optional<QString> path
            = fetchModelFile(state, entry.url, entry.filename, texts, static_cast<qint64>(entry.size_mb) * kMiB);
        if (!path)
            return;
        state.reportCompletion(true, *path);
    } catch (...) {
        const Error error = Error::fromCurrentException();
        logger().error(QStringLiteral("下载模型失败: ") + error.text());
        state.reportCompletion(false, QStringLiteral("下载失败: ") + error.text());
    }
}

} // namespace

ModelDownloader::ModelDownloader(QString model_id, DownloadProgressCallback progress_callback,
                                 DownloadCompleteCallback complete_callback, DownloadSettings settings)
    : m_state(makeState(std::move(model_id), std::move(progress_callback), std::move(complete_callback), std::move(settings)))
{
    m_state->text_entry = findTextModel(m_state->model_id, m_state->settings.hub);
}

ModelDownloader::~ModelDownloader() = default;

const std::optional<TextModelEntry>& ModelDownloader::model_info() const
{
    return m_state->text_entry;
}

void ModelDownloader::_download_thread()
{
    runTextDownload(*m_state);
}

void ModelDownloader::start()
{
    if (!m_state->text_entry) {
        m_state->reportCompletion(false, QStringLiteral("未知模型: ") + m_state->model_id);
        return;
    }
    m_state->stop_requested.store(false);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->thread_running = true;
    }
    std::thread([state = m_state] {
        runTextDownload(*state);
        std::lock_guard lock(state->mutex);
        state->thread_running = false;
        state->thread_ended.notify_all();
    }).detach();
}

void ModelDownloader::stop()
{
    m_state->requestStop();
    std::unique_lock lock(m_state->mutex);
    m_state->thread_ended.wait_for(lock, std::chrono::seconds(5), [this] { return !m_state->thread_running; });
}

VisionModelDownloader::VisionModelDownloader(QString model_id, DownloadProgressCallback progress_callback,
                                             DownloadCompleteCallback complete_callback, DownloadSettings settings)
    : m_state(makeState(std::move(model_id), std::move(progress_callback), std::move(complete_callback), std::move(settings)))
{
    m_state->vision_entry = findVisionModel(m_state->model_id, m_state->settings.hub);
}

VisionModelDownloader::~VisionModelDownloader() = default;

const std::optional<VisionModelEntry>& VisionModelDownloader::model_info() const
{
    return m_state->vision_entry;
}

std::optional<QString> VisionModelDownloader::_download_single_file(const QString& url, const QString& filename, const QString& label)
{
    return fetchModelFile(*m_state, url, filename, FileTexts { label, label, label }, 0);
}

void VisionModelDownloader::_download_thread()
{
    try {
        if (!m_state->vision_entry) {
            m_state->reportCompletion(false, QStringLiteral("未知视觉模型: ") + m_state->model_id);
            return;
        }
        const VisionModelEntry& entry = *m_state->vision_entry;
        const std::optional<QString> modelPath = _download_single_file(entry.model_url, entry.model_filename, QStringLiteral("主模型"));
        if (!modelPath)
            return;
        if (!_download_single_file(entry.mmproj_url, entry.mmproj_filename, QStringLiteral("视觉投影器")))
            return;
        logger().info(QStringLiteral("视觉模型下载完成: ") + *modelPath);
        m_state->reportCompletion(true, *modelPath);
    } catch (...) {
        const Error error = Error::fromCurrentException();
        logger().error(QStringLiteral("下载视觉模型失败: ") + error.text());
        m_state->reportCompletion(false, QStringLiteral("下载失败: ") + error.text());
    }
}

void VisionModelDownloader::stop()
{
    m_state->requestStop();
}

} // namespace zev
