#pragma once

#include "engine/procedural/plan.h"
#include "engine/procedural/procedure_executor.h"

#include <QDialog>
#include <QIcon>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableWidget;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

Q_DECLARE_METATYPE(zev::ExecutionResult)

namespace zev {

class ModalSeam;

// Runs one plan on the preview dialog's execution thread. run() is entered on that thread; cancel() is
// called from the GUI thread and is kept even when it comes before the executor exists. Never throws out
// of run(): the result carries every failure.
class ExecutorWorker final : public QObject {
    Q_OBJECT
public:
    // `source_folders`: where the plan's files were collected; the executor never writes into them.
    ExecutorWorker(Plan plan, QString conflict_policy, QStringList source_folders = {});
    void cancel();

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int current, int total, const QString& description);
    void log_line(const QString& message);
    void finished(const zev::ExecutionResult& result);

private:
    const Plan m_plan;
    const QString m_policy;
    const QStringList m_sourceFolders;
    std::atomic<bool> m_cancelRequested{false};
    std::mutex m_mutex;
    ProcedureExecutor* m_executor = nullptr; // guarded by m_mutex; alive only inside run()
};

// The modal preview of a plan: header, the folder tree the plan produces, the operation list on request;
// Execute runs the executor on a thread the dialog owns, shows progress and a live log, then a summary, and
// records the copied files in the procedural resume store (when source folders were given). While an
// execution runs the dialog cannot be closed: Escape and the window frame are refused, Cancel asks the
// executor to stop and the dialog ends when its result arrives. Every box goes through the modal seam.
// GUI thread only.
class ProceduralPreviewDialog : public QDialog {
    Q_OBJECT
public:
    // `language` "English" selects the English texts; any other value the Chinese ones. A null seam shows
    // real message boxes.
    explicit ProceduralPreviewDialog(Plan plan, QWidget* parent = nullptr, const QString& language = QStringLiteral("Chinese"),
                                     QStringList source_folders = {}, ModalSeam* seam = nullptr);
    ~ProceduralPreviewDialog() override;

    void set_plan(const Plan& plan);
    const std::optional<ExecutionResult>& result() const { return m_result; }
    bool isExecuting() const { return m_thread != nullptr; }

    // Opens a folder in the platform's file manager (xdg-open / open, the path as the one argument).
    static void _open_in_explorer(const QString& path);
    // Test seam: replaces the file-manager launch; returns the previous opener.
    using FolderOpener = std::function<bool(const QString& program, const QStringList& arguments)>;
    static FolderOpener setFolderOpenerForTesting(FolderOpener opener);
    static QIcon _folder_icon();
    static QString _basename_or_self(const QString& path);

    // Widgets the subclasses and tests reach.
    QLabel* label_header = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* btn_toggle_ops = nullptr;
    QTableWidget* table_ops = nullptr;
    QWidget* progress_frame = nullptr;
    QLabel* label_progress = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPlainTextEdit* log_view = nullptr;
    QPushButton* btn_regenerate = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_execute = nullptr;

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    void regenerate_requested();

protected:
    // Execute's action; subclasses replace it (and with it every part of the execution).
    virtual void _on_execute();
    void closeEvent(QCloseEvent* event) override;

    bool english() const { return m_english; }
    ModalSeam& seam() const { return *m_seam; }
    const Plan& plan() const { return m_plan; }

private:
    QString t(const char* chinese, const char* english) const;
    void _setup_ui();
    void _populate_from_plan();
    void _build_tree();
    void _build_op_table();
    void updateToggleText();
    void _on_cancel();
    void _on_regenerate();
    void onProgress(int current, int total, const QString& description);
    void onLogLine(const QString& message);
    void _on_execution_finished(const zev::ExecutionResult& result);

    Plan m_plan;
    const bool m_english;
    const QStringList m_sourceFolders;
    std::unique_ptr<ModalSeam> m_ownSeam;
    ModalSeam* m_seam = nullptr;
    std::optional<ExecutionResult> m_result;
    QThread* m_thread = nullptr;           // child of the dialog while an execution runs
    ExecutorWorker* m_worker = nullptr;    // lives on m_thread; deleted when the thread finishes
};

} // namespace zev
