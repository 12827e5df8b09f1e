#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QMovie;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace zev {

template <typename Target>
class ObjectMailbox;

// Where a retry's outcome goes. Both functions may be called from any thread, any number of times, also
// after the row is gone: they reach the row on the GUI thread while it lives and are dropped afterwards.
struct RenameRetryReply {
    std::function<void(const QString& name)> answer; // the new name, or the rename failure marker
    std::function<void(const QString& message)> error; // the model connection could not be set up
};

// What a row hands to the page when its retry button is clicked (prepared on the GUI thread).
struct RenameRetryRequest {
    QString file_path;
    QStringList names_to_avoid;
    RenameRetryReply reply;
};

// The page's side of a retry: builds the task options (showing a refusal itself) and runs the engine on a
// background thread of its own that touches no widget. GUI thread.
using RenameRetryStarter = std::function<void(const RenameRetryRequest&)>;

// The layout the three rename rows share: the file's base name above a second label, a stretch, and the
// row's buttons at the right end. GUI thread only.
class RenameRowBase : public QWidget {
    Q_OBJECT
public:
    const QString& file_path() const { return m_filePath; }
    QLabel* name_label = nullptr;
    QLabel* detail_label = nullptr;

protected:
    RenameRowBase(const QString& filePath, QListWidget* list, QWidget* parent);
    // Adds a 30x30 button with a 24x24 icon from the run-time images folder, hidden until hovered.
    QPushButton* addIconButton(const QString& imageName);
    // Takes this row's item out of its list; false when the row is no longer in it.
    bool takeOwnItem();
    int remainingRows() const;

    QString m_filePath;
    QListWidget* m_list;
    QHBoxLayout* m_layout = nullptr;
    QVBoxLayout* m_textLayout = nullptr;
};

// A row of the choose list: name, full path and a delete button shown on hover when the list allows it
// (its dynamic property "hover_enabled").
class page1ItemWidget final : public RenameRowBase {
    Q_OBJECT
public:
    page1ItemWidget(const QString& file_path, QListWidget* list, QLabel* count_label, const QString& language = {},
                    QWidget* parent = nullptr);

    void delete_file();
    void update_texts();
    QPushButton* delete_button = nullptr;

Q_SIGNALS:
    // The row and its file left the list; `remaining` rows are left.
    void file_deleted(const QString& file_path, int remaining);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* m_countLabel;
};

// A row of the naming list: name, a status with spinner or check mark, retry and delete buttons.
class page2ItemWidget final : public RenameRowBase {
    Q_OBJECT
public:
    page2ItemWidget(const QString& file_path, QListWidget* list, QLabel* count_label, const QString& language,
                    QWidget* main_window, bool auto_start_loading = true, RenameRetryStarter retry_starter = {},
                    QWidget* parent = nullptr);
    ~page2ItemWidget() override;

    // Busy: spinner and the text as given. Final: check mark and the display-cleaned text, except for the
    // failure marker: then the row says in its language that no name came back, without the check mark.
    void set_loading(bool busy, const QString& text);
    // A retry's answer, on the GUI thread: the new name, "未更改" / "No change" for the file's own name, or
    // the failed look for the failure marker.
    void refresh_name(const QString& name);
    // The retry button: records the shown text as tried, turns busy and hands the request to the page.
    void refresh_file();
    // The retry's model connection could not be set up: the row shows again what it showed before the
    // retry, instead of turning for good (unless a later retry or answer has changed it since).
    void end_failed_retry(quint64 retry, bool wasComplete, bool wasBusy, const QString& shownBefore);
    void delete_file();
    void update_texts();
    void update_status_messages();

    // Complete: a final status is shown (a failed row is complete too: its answer has come).
    bool is_complete() const { return m_isComplete; }
    bool is_failed() const { return m_failed; }
    bool is_removed() const { return m_removed; }
    QString status_text() const;
    // Texts the status showed when each retry began, per file path.
    const QHash<QString, QStringList>& deprename() const { return m_deprename; }
    bool is_busy() const { return m_movie != nullptr; }

    QLabel* icon_label = nullptr;
    QLabel* file_path_label = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* delete_button = nullptr;

Q_SIGNALS:
    void error_msg(const QString& message);
    // The retry's answer reached the row; the page records it in its result map.
    void retry_answered(const QString& file_path, const QString& name);
    void file_deleted(const QString& file_path);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void startSpinner();
    void stopSpinner();
    bool isChinese() const;

    QString m_language;
    QWidget* m_mainWindow;
    QLabel* m_countLabel;
    RenameRetryStarter m_retryStarter;
    QMovie* m_movie = nullptr;
    QHash<QString, QStringList> m_deprename;
    bool m_isComplete = false;
    bool m_failed = false; // the final status is the failure marker
    bool m_removed = false;
    quint64 m_retrySerial = 0; // the latest retry of the row
    std::shared_ptr<ObjectMailbox<page2ItemWidget>> m_mailbox;
};

// A row of the done list: former name and what became of the file; no buttons. Only a file that was renamed
// gets the check mark: one that kept its name says so in the dimmed colour, never "重命名完成".
class page3ItemWidget final : public RenameRowBase {
    Q_OBJECT
public:
    // `outcome`: the name the file has now when `renamed`; else why it kept its name (the failure marker,
    // shown in the window's language and in the failure colour; its own name after a failed move; "未更改"),
    // or empty when it got no name to take ("未重命名" / "Not renamed").
    page3ItemWidget(const QString& file_path, QListWidget* list, const QString& outcome, bool renamed,
                    QWidget* parent = nullptr);
    void update_texts() {}
    bool renamed() const { return m_renamed; }
    QLabel* outcome_label = nullptr;
    QLabel* check_label = nullptr;

private:
    bool m_renamed = false;
};

// A modal dialog in the dark look with empty fields; nothing opens it.
class RenameDialog final : public QDialog {
    Q_OBJECT
public:
    explicit RenameDialog(QWidget* parent = nullptr);
    QStringList selected_files;
    QHash<QString, QString> rename_results;
    QObject* scanner = nullptr;
    QObject* scanner_thread = nullptr;
};

// The rows' icons: a file of the images folder beside the program.
QString renameRowImagePath(const QString& name);

} // namespace zev
