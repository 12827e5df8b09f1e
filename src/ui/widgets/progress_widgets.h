#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QList>
#include <QMutex>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zev {

// A duration as the progress texts show it: "42秒", "2分5秒", "1时30分". Whole numbers are rounded to the
// nearest, halves to the even neighbour, and the seconds after the split (so 119.7 s reads "1分60秒").
QString formatProgressDuration(double seconds);

// A byte count as "512 B", "1.5 KB", "2.0 MB", "1.0 GB".
QString formatFileListSize(qint64 bytes);

// The strip of run-time metrics: CPU, memory, files per second and the error rate. GUI thread only.
class PerformanceIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceIndicator(QWidget* parent = nullptr);

    // Merges `metrics` into `metrics()` and shows the passed values (a missing key counts as 0).
    void update_metrics(const QVariantMap& metrics);
    const QVariantMap& metrics() const { return m_metrics; }

    QLabel* cpu_label = nullptr;
    QLabel* memory_label = nullptr;
    QLabel* speed_label = nullptr;
    QLabel* error_label = nullptr;

private:
    QVariantMap m_metrics;
};

// The modal progress dialog of a folder scan. GUI thread only. `cancel_requested` is emitted when the cancel
// button is clicked; the dialog does nothing else on that click.
class SmartProgressDialog final : public QDialog {
    Q_OBJECT
public:
    // Seconds on a monotonic clock; tests pass their own.
    using Clock = std::function<double()>;

    explicit SmartProgressDialog(const QString& title = QStringLiteral("处理中"), QWidget* parent = nullptr,
                                 Clock clock = {});

    void update_progress(int current, int total, const QString& current_file = {});
    void update_stats(int processed, int success, int failed);
    void center_on_screen();

    double start_time() const { return m_startTime; }

    QLabel* main_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* detail_label = nullptr;
    PerformanceIndicator* performance_indicator = nullptr;
    QLabel* stats_label = nullptr;
    QPushButton* cancel_button = nullptr;

Q_SIGNALS:
    void cancel_requested();

private:
    Clock m_clock;
    double m_startTime = 0.0;
};

// A flat model over file maps (`file_name`, `file_size`, `file_type`, `status`) in four columns.
class VirtualFileListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit VirtualFileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void set_file_data(const QList<QVariantMap>& files);
    void add_files_batch(const QList<QVariantMap>& files);
    const QList<QVariantMap>& files() const { return m_files; }

private:
    QList<QVariantMap> m_files;
};

// A file list with an information bar and two buttons over VirtualFileListModel. GUI thread only, except
// `add_files_async`, which may be called from any thread: it queues the maps under a lock and a 200 ms timer
// on the GUI thread moves up to 100 of them per tick into the model.
class OptimizedFileListWidget final : public QWidget {
    Q_OBJECT
public:
    explicit OptimizedFileListWidget(QWidget* parent = nullptr);

    void add_files_async(const QList<QVariantMap>& files);
    VirtualFileListModel* model() const { return m_model; }
    void update_info_bar();
    // One tick of the batching timer (public for tests).
    void process_pending_files();

    QLabel* count_label = nullptr;
    QLabel* size_label = nullptr;
    QLabel* state_label = nullptr;
    QListView* list_view = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* select_all_button = nullptr;
    QTimer* batch_timer = nullptr;

Q_SIGNALS:
    void file_selected(const QString& text);
    void files_deleted(const QStringList& files);

private:
    VirtualFileListModel* m_model = nullptr;
    QMutex m_pendingMutex;
    QList<QVariantMap> m_pending; // guarded by m_pendingMutex
};

} // namespace zev
