#pragma once

#include "models/model_downloader.h"

#include <QString>
#include <QThread>

#include <functional>
#include <mutex>

namespace zev {

class LocalModel;
class LocalVisionModel;

// The model manager's worker threads. Each is started once; it reports through queued signals and
// deletes itself after its end (the owner never destroys a running thread). `report_finished` is the
// thread's own result, separate from QThread::finished.

// A download of one catalogue model; the subclasses pick the downloader.
class ModelDownloadThread : public QThread {
    Q_OBJECT
public:
    ModelDownloadThread(QString model_id, DownloadSettings settings);
    // Asks the download to end before its next chunk; any thread, before or during the run.
    void stop();
    virtual bool is_vision() const = 0;

Q_SIGNALS:
    void progress(qint64 downloaded, qint64 total, double speed_mib_s);
    void report_finished(bool success, const QString& message);

protected:
    // Runs `downloader` on this thread, reachable by stop() while it runs.
    template <typename Downloader>
    void runDownloader();

private:
    QString m_modelId;
    DownloadSettings m_settings;
    std::mutex m_mutex;
    bool m_stopRequested = false;          // guarded by m_mutex
    std::function<void()> m_stopDownloader; // guarded by m_mutex; set while the downloader lives
};

class DownloadThread final : public ModelDownloadThread {
    Q_OBJECT
public:
    using ModelDownloadThread::ModelDownloadThread;
    bool is_vision() const override { return false; }

protected:
    void run() override;
};

// The model file, then its projector.
class VisionDownloadThread final : public ModelDownloadThread {
    Q_OBJECT
public:
    using ModelDownloadThread::ModelDownloadThread;
    bool is_vision() const override { return true; }

protected:
    void run() override;
};

class LoadModelThread final : public QThread {
    Q_OBJECT
public:
    LoadModelThread(LocalModel& model, QString model_path, int n_ctx = 4096, int n_threads = 4, int n_gpu_layers = 0);

Q_SIGNALS:
    void progress(const QString& message);
    void report_finished(bool success, const QString& message);

protected:
    void run() override;

private:
    LocalModel& m_model;
    QString m_path;
    int m_ctx;
    int m_threads;
    int m_layers;
};

class LoadVisionModelThread final : public QThread {
    Q_OBJECT
public:
    LoadVisionModelThread(LocalVisionModel& model, QString model_path, QString mmproj_path,
                          QString handler_type = QStringLiteral("llava15"), int n_ctx = 4096, int n_threads = 4,
                          int n_gpu_layers = 0);

Q_SIGNALS:
    void progress(const QString& message);
    void report_finished(bool success, const QString& message);

protected:
    void run() override;

private:
    LocalVisionModel& m_model;
    QString m_path;
    QString m_mmproj;
    QString m_handler;
    int m_ctx;
    int m_threads;
    int m_layers;
};

class TestModelThread final : public QThread {
    Q_OBJECT
public:
    explicit TestModelThread(LocalModel& model);

Q_SIGNALS:
    void report_finished(bool success, const QString& message);

protected:
    void run() override;

private:
    LocalModel& m_model;
};

class TestVisionModelThread final : public QThread {
    Q_OBJECT
public:
    explicit TestVisionModelThread(LocalVisionModel& model);

Q_SIGNALS:
    void report_finished(bool success, const QString& message);

protected:
    void run() override;

private:
    LocalVisionModel& m_model;
};

} // namespace zev
