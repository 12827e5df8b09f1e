#pragma once

#include "dialogs/local_model_runtime.h"
#include "dialogs/local_model_threads.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <map>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QThread;
class QWidget;

namespace zev {

class ModalSeam;

// The model manager: lists the catalogue's text and vision models, downloads one at a time (progress,
// cancel, a text model loaded 1000 ms after its download), loads one model at a time on a worker thread,
// unloads, tests and deletes models, and keeps the three load settings in the text model's record.
// Texts are Chinese only. GUI thread only; workers report through queued signals. Every box goes through
// the modal seam.
//
// Lifetime: made on the heap as the window's child; it outlives its threads. After dispose() it deletes
// itself as soon as no thread of its own runs any more (a load still reports its end until then).
class LocalModelDialog final : public QDialog {
    Q_OBJECT
public:
    LocalModelDialog(ModalSeam& modal, QWidget* parent = nullptr, LocalModelRuntime runtime = {});
    ~LocalModelDialog() override;

    // The kinds of model the dialog manages.
    enum class Kind { Text, Vision };

    void refresh_model_list(Kind kind);
    void check_runtime();
    void start_download(Kind kind);
    void load_selected(Kind kind);
    void unload(Kind kind);
    void test(Kind kind);
    void delete_selected(Kind kind);
    void cancel_download();
    void save_settings();
    void load_settings();

    // Closing asks first while a download runs; No keeps the dialog open.
    void done(int result) override;
    bool is_downloading() const { return m_download != nullptr; }
    bool is_loading() const { return m_load != nullptr; }
    int running_threads() const { return m_runningThreads; }
    // Called once the dialog has closed: deletes it now, or after its last thread has ended.
    void dispose();

    struct KindWidgets {
        QListWidget* list = nullptr;
        QLabel* status = nullptr;
        QPushButton* download = nullptr;
        QPushButton* load = nullptr;
        QPushButton* unload = nullptr;
        QPushButton* test = nullptr;
        QPushButton* remove = nullptr;
    };
    KindWidgets text;
    KindWidgets vision;
    QTabWidget* tabs = nullptr;
    QWidget* progress_panel = nullptr;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* cancel_button = nullptr;
    QSpinBox* ctx_spin = nullptr;
    QSpinBox* threads_spin = nullptr;
    QSpinBox* gpu_spin = nullptr;
    QLabel* gpu_label = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* close_button = nullptr;

Q_SIGNALS:
    void model_loaded(const QString& path);
    void vision_model_loaded(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    KindWidgets& widgets(Kind kind) { return kind == Kind::Text ? text : vision; }
    void setStatus(Kind kind, const QString& text, const QString& colour);
    void showLoadedState(Kind kind);
    void on_download_progress(qint64 downloaded, qint64 total, double speed);
    void on_download_finished(bool vision, bool success, const QString& message);
    void start_text_load(const QString& path);
    bool loadGuards();
    void on_load_finished(Kind kind, bool success, const QString& message, const QString& path);
    void adopt(QThread* thread); // counts it while it runs and deletes it after its end

    ModalSeam& m_modal;
    LocalModelRuntime m_runtime;
    std::map<QString, TextModelRow> m_textRows;
    std::map<QString, VisionModelRow> m_visionRows;
    QPointer<ModelDownloadThread> m_download;
    QString m_downloadId;
    bool m_downloadVision = false;
    QPointer<QThread> m_load;
    QPointer<QThread> m_textTest;
    QPointer<QThread> m_visionTest;
    int m_runningThreads = 0;
    bool m_disposed = false;
    bool m_runtimeAvailable = true;
};

} // namespace zev
