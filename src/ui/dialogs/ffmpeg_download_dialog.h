#pragma once

#include "extract/video/ffmpeg_manager.h"

#include <QDialog>
#include <QThread>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QPlainTextEdit;

namespace zev {

class ModalSeam;

// Runs `download_ffmpeg` of a manager of its own and reports through queued signals.
class FFmpegDownloadThread final : public QThread {
    Q_OBJECT
public:
    explicit FFmpegDownloadThread(FFmpegManagerSettings settings, QObject* parent = nullptr);

Q_SIGNALS:
    void progress_updated(int percent, const QString& message);
    void download_finished(bool success, const QString& message);

protected:
    void run() override; // never lets an exception out

private:
    const FFmpegManagerSettings m_settings;
};

// The video plug-in dialog: whether ffmpeg is available and, on Windows, the download of the program's own
// copies with progress and a log. Chinese texts only. GUI thread only. Closing it does not stop a running
// download; a dialog closed while its download runs deletes itself once the download thread has finished.
class FFmpegDownloadDialog final : public QDialog {
    Q_OBJECT
public:
    FFmpegDownloadDialog(QWidget* parent, std::shared_ptr<ModalSeam> modal, FFmpegManagerSettings settings = {});
    ~FFmpegDownloadDialog() override;

    // Closing also ends the dialog's life as soon as no download of its own is running.
    void done(int result) override;

    bool downloading() const { return m_thread != nullptr; }

    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QPushButton* download_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    void check_installation();
    void start_download();
    void on_progress(int percent, const QString& message);
    void on_finished(bool success, const QString& message);
    void on_thread_ended();
    void appendLog(const QString& line);
    void fitHeight();

    std::shared_ptr<ModalSeam> m_modal;
    const FFmpegManagerSettings m_settings;
    FFmpegDownloadThread* m_thread = nullptr; // the running download, unparented; deletes itself once finished
    bool m_closed = false;
};

} // namespace zev
