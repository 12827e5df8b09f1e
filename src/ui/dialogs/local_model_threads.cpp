/*
 * Runs the slow model work (download, load, test) off the GUI thread, one QThread subclass per
 * job. Each run() does its work synchronously and turns the outcome, exceptions included, into a
 * report_finished signal, so the receiver handles one kind of ending. Both downloads share
 * runDownloader(), which publishes a stop hook under the mutex that stop() also takes. The load
 * and test threads hold only a reference to their model, which must outlive them.
 */
#include "dialogs/local_model_threads.h"

#include "common/error.h"
#include "models/local_model.h"
#include "models/local_model_access.h"
#include "models/local_vision_model.h"

namespace zev {

ModelDownloadThread::ModelDownloadThread(QString model_id, DownloadSettings settings)
    : m_modelId(std::move(model_id))
    , m_settings(std::move(settings))
{
}

void ModelDownloadThread::stop()
{
    // The flag is kept as well as the hook called: before the downloader exists there is no hook,
    // and runDownloader() acts on the flag later.
    std::lock_guard lock(m_mutex);
    m_stopRequested = true;
    if (m_stopDownloader)
        m_stopDownloader();
}

template <typename Downloader>
void ModelDownloadThread::runDownloader()
{
    // Set once the downloader has reported its own end, so an exception thrown after that does not
    // emit report_finished a second time.
    bool reported = false;
    try {
        Downloader downloader(
            m_modelId, [this](qint64 done, qint64 total, double speed) { Q_EMIT progress(done, total, speed); },
            [this, &reported](bool success, const QString& text) {
                reported = true;
                Q_EMIT report_finished(success, text);
            },
            m_settings);
        {
            std::lock_guard lock(m_mutex);
            m_stopDownloader = [&downloader] { downloader.stop(); };
            // A stop() that arrived before the hook was in place has only set the flag; it is
            // passed on here, before the download begins.
            if (m_stopRequested)
                downloader.stop();
        }
        downloader._download_thread();
        // Locals are destroyed in reverse order, so on a normal return the hook is cleared and the
        // lock released before the downloader goes. A concurrent stop() either finishes first or
        // finds no hook.
        std::lock_guard lock(m_mutex);
        m_stopDownloader = nullptr;
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            m_stopDownloader = nullptr;
        }
        if (!reported)
            Q_EMIT report_finished(false, Error::fromCurrentException().text());
    }
}

void DownloadThread::run()
{
    runDownloader<ModelDownloader>();
}

void VisionDownloadThread::run()
{
    runDownloader<VisionModelDownloader>();
}

LoadModelThread::LoadModelThread(LocalModel& model, QString model_path, int n_ctx, int n_threads, int n_gpu_layers)
    : m_model(model)
    , m_path(std::move(model_path))
    , m_ctx(n_ctx)
    , m_threads(n_threads)
    , m_layers(n_gpu_layers)
{
}

void LoadModelThread::run()
{
    try {
        QString last;
        // load() takes the GPU layers before the thread count, the reverse of this class's
        // constructor. The latest progress text is kept because, on failure, it becomes the
        // reported message.
        const bool loaded = m_model.load(m_path, m_ctx, m_layers, m_threads, [this, &last](const QString& text) {
            last = text;
            Q_EMIT progress(text);
        });
        if (loaded)
            Q_EMIT report_finished(true, QStringLiteral("模型加载成功！"));
        else
            Q_EMIT report_finished(false, last.isEmpty() ? QStringLiteral("模型加载失败") : last);
    } catch (...) {
        // An exception that left run() would end the whole program, so it becomes a failed result
        // instead.
        Q_EMIT report_finished(false, QStringLiteral("加载失败: ") + Error::fromCurrentException().text());
    }
}

LoadVisionModelThread::LoadVisionModelThread(LocalVisionModel& model, QString model_path, QString mmproj_path,
                                             QString handler_type, int n_ctx, int n_threads, int n_gpu_layers)
    : m_model(model)
    , m_path(std::move(model_path))
    , m_mmproj(std::move(mmproj_path))
    , m_handler(std::move(handler_type))
    , m_ctx(n_ctx)
    , m_threads(n_threads)
    , m_layers(n_gpu_layers)
{
}

void LoadVisionModelThread::run()
{
    try {
        const bool loaded = m_model.load(m_path, m_mmproj, m_handler, m_ctx, m_layers, m_threads,
                                         [this](const QString& text) { Q_EMIT progress(text); });
        // Unlike the text model's load, a failure gives a fixed message; the details have gone out
        // only as progress texts.
        Q_EMIT report_finished(loaded, loaded ? QStringLiteral("视觉模型加载成功！") : QStringLiteral("视觉模型加载失败"));
    } catch (...) {
        Q_EMIT report_finished(false, QStringLiteral("加载失败: ") + Error::fromCurrentException().text());
    }
}

TestModelThread::TestModelThread(LocalModel& model)
    : m_model(model)
{
}

void TestModelThread::run()
{
    try {
        // The test's own verdict and message are passed on unchanged; the prefix below is added
        // only when the test throws.
        const ConnectionTestResult result = test_builtin_model(m_model);
        Q_EMIT report_finished(result.success, result.message);
    } catch (...) {
        Q_EMIT report_finished(false, QStringLiteral("测试失败: ") + Error::fromCurrentException().text());
    }
}

TestVisionModelThread::TestVisionModelThread(LocalVisionModel& model)
    : m_model(model)
{
}

void TestVisionModelThread::run()
{
    try {
        const ConnectionTestResult result = test_builtin_vision_model(m_model);
        Q_EMIT report_finished(result.success, result.message);
    } catch (...) {
        Q_EMIT report_finished(false, QStringLiteral("测试失败: ") + Error::fromCurrentException().text());
    }
}

} // namespace zev
