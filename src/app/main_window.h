#pragma once

#include "app/organise_job_seam.h"
#include "app/procedural_planner_worker.h"
#include "app/rename_job_seam.h"
#include "app/result_preview_seam.h"
#include "app/window_state.h"
#include "ui/dialogs/dialog_folders.h"
#include "ui/dialogs/local_model_runtime.h"
#include "jobs/rename_answer_book.h"
#include "jobs/file_info.h"
#include "jobs/performance_monitor.h"
#include "models/test_connection_thread.h"
#include "search/file_search_db.h"
#include "ui/forms/main_window_form.h"
#include "ui/widgets/organise_job_gate.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QFrame;
class QLabel;
class QProgressBar;
class QRadioButton;
class QTreeWidget;
class QPushButton;
class QThread;
class QTimer;
class QTreeWidgetItem;
class QUrl;

namespace zev {

class CacheManager;
class DocumentLoader;
class ExtractDropFilter;
class TextExtractThread;
class FileSearchDB;
class SearchIndexBuildThread;
class SearchQueryRunner;
class AutoLoadModelThread;
class CostController;
class LocalModelDialog;
class MultimodalAIService;
class MultimodalConfigWidget;
class MultimodalSettingsDialog;
class ModalSeam;
struct RenameApplyReport;
class AsyncFileScanner;
class CaptionFitter;
class PerformanceIndicator;
class ProceduralPreviewDialog;
class SmartFileLoader;
class SmartProgressDialog;
class StatusSignal;


// What the window needs from outside; the defaults are the real program's. Tests replace the modal seam,
// the waits and the address opener, and point the search index at a temporary file.
struct WindowOptions {
    std::shared_ptr<ModalSeam> modal;                       // default: real dialogs
    QString searchIndexPath;                                // default: the standard index
    CacheManager* cache = nullptr;                          // default: cache_manager()
    std::function<bool(QThread*, int ms)> waitForThread;    // default: QThread::wait
    std::function<bool(const QUrl&)> openUrl;               // default: the desktop's handler
    RenameJobStarter renameJobStarter;                      // default: a RenameScanner on a ScannerThread
    RenameRetryEngine renameRetryEngine;                    // default: a TaskOrchestrator per retry
    std::function<bool(const QString& folder)> openFolder;  // default: xdg-open, waiting for the launcher
    OrganiseJobStarter organiseJobStarter;                  // default: a Scanner on a ScannerThread
    ResultPreviewOpener resultPreviewOpener;                // default: the SmartPreviewDialog, modal
    // Runs the vision settings dialog; default exec(). Tests drive the dialog instead of a modal loop.
    std::function<int(MultimodalSettingsDialog& dialog)> multimodalSettingsRunner;
    std::function<void(QWidget* parent)> videoPluginOpener; // default: the ffmpeg installer dialog, modal
    // Runs the model manager; default exec(). Tests drive the dialog instead of a modal loop.
    std::function<int(LocalModelDialog& dialog)> localModelDialogRunner;
    // The built-in runtime the model manager and the start-up reload use; its waits are scaled in tests.
    LocalModelRuntime localModelRuntime;
    int autoLoadDelayMs = 1000; // from the end of the set-up to the start-up reload
};

// The page stack's indices.
enum class NavPage : int { Organise = 0, Rename = 1, Settings = 2, Search = 3, Extract = 4 };

// The program's one main window: a frameless window with the navigation column and the five-page stack.
// The class is one, its members live in one file per page:
//   main_window.cpp   construction, `initial`, navigation, job guard, spinner, dragging, shutdown
//   organise_page.cpp, rename_page.cpp, settings_page.cpp, search_page.cpp, extract_page.cpp, prompt_mode.cpp
// Everything here runs on the GUI thread; jobs reach the window only through queued signals.
class MyWindow2 final : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT
public:
    explicit MyWindow2(WindowOptions options = {});
    ~MyWindow2() override;

    // ----- shell (main_window.cpp) -------------------------------------------------------------------------
    void initial();
    // The title line `label_5`: name, version and the slogan in the current language.
    void set_title_label();
    ModalSeam& modal() const { return *m_modal; }
    // Where each file dialog of the window opens (the folder last chosen for its purpose, else home).
    DialogFolders dialog_folders;

    // Navigation: every button unselected with its grey icon; one button selected with its icon.
    void set_buttons();
    void select_navigation_button(NavPage page);
    QPushButton* navigation_button(NavPage page) const;

    // The job guard. A job start calls (false, true); every end, cancel and clear calls (true, true).
    void set_tab_buttons_enabled(bool enabled, bool exclude_current = true);
    // Marks a job as running (its flag, thread and worker) and locks the other pages.
    void begin_job(bool organise, QThread* thread, QObject* worker);
    // Puts thread_status back to its initial values (does not touch the buttons).
    void reset_thread_status();
    // Asks the running job to stop, waits up to 10 s, then releases the guard whether or not it ended.
    void stop_current_thread();

    void show_operation_conflict_message(const QString& running_operation);
    void error_msg(const QString& msg);
    void on_thread_finished();

    void rotate_loading_icon();
    void show_loading();
    void hide_loading();

    void slot_web();
    void open_guide();

    void show_page_search();
    void show_page_extract();

    // The window's state records (see window_state.h) and language ("chinese" or "english").
    ThreadStatus thread_status;
    Page1State page1_state;
    Page2State page2_state;
    CachedValues cached_values;
    FileSearchState file_search_state;
    QString language = QStringLiteral("chinese");

    std::unique_ptr<FileSearchDB> file_search_db;

    // The spinner shared by every loading overlay: one timer, one canvas.
    QFrame* loading_overlay = nullptr;
    QLabel* loading_label = nullptr;
    QPixmap loading_pixmap;
    QPixmap canvas;
    QPoint center_point { 45, 45 };
    QPoint draw_point { 13, 13 };
    QTimer* rotation_timer = nullptr;
    int rotation_angle = 0;

    QString delete_button_style;
    std::optional<QPoint> _mouse_pos;
    int current_step = 0; // the rename page's step counter, 2 after `initial`
    QPushButton* guide_button = nullptr;
    // Keeps every caption's text whole (or cut with an ellipsis and a tooltip) in both languages.
    CaptionFitter* caption_fitter = nullptr;
    // The hidden metrics strip, made when the settings page is first shown; absent before.
    PerformanceIndicator* performance_indicator = nullptr;

    // ----- organise page (organise_page.cpp) ---------------------------------------------------------------
    void create_intake_services();   // construction step 3: async_scanner, smart_loader, performance_monitor
    void connect_intake_services();  // construction step 4
    void init_tree_widgets();        // construction step 5
    void on_tree_item_clicked(QTreeWidgetItem* item, int column);
    void initial_organise_connections(); // `initial` step 2
    void initial_prompt_send_connection(); // `initial` step 7: pushButton_9 -> send_msg
    void initial_folder_classify_connection(); // `initial` step 17
    void show_page1();
    void on_next_button_clicked();
    void select_folder();
    void on_folder_classify_mode_changed(int state);
    // Starts an organise job over the collected paths; false when it refused (after its box).
    bool start_scan(const QStringList& paths);
    void update_progress(int progress);
    void page1_cancel();
    // The end of the organise job the guard holds: releases the guard and the navigation.
    void on_file_organization_finished();
    // Start-up calls this 500 ms after the user chose to resume an interrupted organise job.
    void resume_from_checkpoint(const nlohmann::ordered_json& checkpoint_data);
    // Writes only the values given; a file list is copied and sets has_files.
    void update_page1_state(const std::optional<QString>& step, const std::optional<QStringList>& files_list = std::nullopt,
                            const std::optional<int>& progress = std::nullopt);
    void restore_page1_file_list();
    // The stored paths of every descendant row, depth first, each row before its children.
    QStringList get_child_items_paths(QTreeWidgetItem* item) const;
    // The same walk, keeping only paths that are existing folders.
    QStringList get_child_directory_paths(QTreeWidgetItem* item) const;
    // The delete button in column 1 of a source-list row.
    void create_delete_button(QTreeWidgetItem* item);
    void create_page4_loading_overlay();
    void show_page4_loading();
    // The result of the awaited job (or, restoring, the held one) into the result tree; then the preview.
    void bind_result_tree(const OrganizedFiles& result, bool skip_page_switch = false);
    // Confirm: applies the held result (the preview's Execute comes here too).
    void apply_organization();
    void generate_directory_summary();
    void stop_organise_folder_scan(); // shutdown step 2: stop_scan of the folder scanner (waits up to 2 s)

    TaskOptions options;                  // the task options of the latest start or resume
    QPointer<QFrame> page4_loading_overlay; // the newest result overlay and its labels
    QPointer<QLabel> page4_loading_label;
    QPointer<QLabel> page4_loading_text;

    // ----- source intake of the organise and rename pages (source_intake.cpp) -----------------------------
    void select_files_for_page1();
    void _start_async_scan(const QStringList& folders);
    void on_scan_progress(int found, int estimate, const QString& file_name);
    void on_scan_completed(const zev::FileInfoList& files);
    void on_scan_error(const QString& message);
    void on_scan_stats(const zev::ScanStats& stats);
    void on_batch_ready(const zev::FileInfoList& batch);
    void on_loading_progress(int count, const QString& file_name);
    void on_ui_update_ready(const zev::FileRowList& rows);
    void on_performance_update(const zev::PerformanceMetrics& metrics);
    void _show_scan_stats();
    void _delayed_update_file_count();
    int _count_all_files_in_tree();
    int _count_files_in_item(QTreeWidgetItem* item);
    void _update_file_count_display(int count);
    void _position_file_count_label();
    void hide_file_count_bar();
    void show_invalid_paths(const QStringList& invalid);
    // Lists a folder into a tree (top level without a parent row); true when at least one row was kept.
    // Links to folders are followed, but a folder already on the current branch is never listed again.
    bool add_directory_items(QTreeWidgetItem* parent, const QString& folder_path, QTreeWidget* tree = nullptr);
    void _batch_create_tree_items(const zev::FileRowList& rows);
    void _start_async_scan_for_page2(const QStringList& folders);
    void _on_page2_scan_completed(const zev::FileInfoList& files);
    void _on_page2_scan_error(const QString& message);
    void _on_page2_scan_stats(const zev::ScanStats& stats);
    void _on_page2_scan_progress(int found, int estimate, const QString& file_name);
    void _show_page2_scan_stats();
    void _update_page2_display(const QStringList& files);

    AsyncFileScanner* async_scanner = nullptr;
    SmartFileLoader* smart_loader = nullptr;
    PerformanceMonitor* performance_monitor = nullptr;
    AsyncFileScanner* page2_scanner = nullptr; // made at the rename page's first folder scan
    QPointer<SmartProgressDialog> scan_progress_dialog;
    QPointer<SmartProgressDialog> page2_scan_dialog;
    std::optional<ScanStats> scan_stats;
    std::optional<ScanStats> page2_scan_stats;
    QStringList pending_dropped_files;
    QFrame* file_count_container = nullptr;
    QProgressBar* file_count_progress_bar = nullptr;
    QLabel* file_count_status_label = nullptr;
    // Folders whose scan the organise page started (clean absolute paths): its rows hold file paths only,
    // so this is how a folder dropped again is recognised.
    QStringList added_source_folders;

    // ----- rename page (rename_page.cpp) -------------------------------------------------------------------
    void create_status_signal();            // construction step 11
    void initial_rename_connections();      // `initial` step 5: btn_folderpage2, btn_next
    void initial_rename_drop_area();        // `initial` step 7: page_12's drop filter, btn_clear
    void show_page2();
    void show_step1();
    void select_foleder_page2(const QStringList& dropped_files = {});
    QStringList _append_page2_files(const QStringList& new_paths);
    void set_page2_file(const QStringList& file_list);
    void page_next_step();
    void show_step2();
    bool start_rename_scan();
    void update_item_status(const QString& file_path, bool busy, const QString& text);
    void on_file_rename_finished();
    void set2_success();
    void show_step3();
    void clear_files();
    void page2_cancel();
    void update_page2_state(std::optional<int> step, std::optional<QStringList> files_list = std::nullopt,
                            std::optional<int> progress = std::nullopt);
    void restore_page2_file_list();
    void restore_page2_completed_file_list();
    // Shows the criteria and the active Next look; a plain function, connected to nothing.
    void on_btn_next_clicked();
    // A row's retry: options on the GUI thread, the engine on a detached thread.
    void start_row_retry(const RenameRetryRequest& request);

    QStringList page2_current_file;     // the chosen list, in display order
    RenameAnswerBook renameFileInfo;    // the rename result map
    QPointer<QThread> scanner_thread;   // the latest job's thread and job object
    QPointer<QObject> scanner;
    // The rename progress carrier (construction step 11): one for the window's life, shared with running
    // rename jobs so that a job outliving the window never emits on a destroyed object.
    std::shared_ptr<StatusSignal> status_signal;

    // ----- settings page and language switch (settings_page.cpp) ------------------------------------------
    void initial_settings_save_connection(); // `initial` step 10
    void load_settings_fields();             // `initial` step 11
    void initdata();                         // `initial` step 12
    void initial_language_box();             // `initial` step 13
    void create_settings_extra_buttons();    // `initial` step 14
    void initial_model_selection();          // `initial` step 15
    void load_saved_prompts();               // `initial` step 16
    void initial_local_model_autoload();     // `initial` step 18
    // The built-in models' glue: the start-up reload, the model manager button and the loaded-model notices.
    void _auto_load_local_models();
    void _on_auto_text_model_loaded(const QString& path);
    void _on_auto_vision_model_loaded(const QString& path);
    void create_local_model_manage_button();
    void open_local_model_dialog();
    void _check_builtin_model_status();
    void _on_builtin_model_loaded(const QString& path);
    void _on_builtin_vision_model_loaded(const QString& path);
    QPointer<AutoLoadModelThread> _auto_load_model_thread; // the running start-up reload; deletes itself
    void show_page3();

    void save();
    void setup_model_combobox();
    QString get_current_model_value() const;
    void set_current_model_value(const QString& value);
    void on_model_selection_changed(int index);
    void check_initial_model_selection();
    void toggle_config_fields_visibility(bool show_fields);
    void create_test_local_model_button();
    void create_video_plugin_button();
    void create_log_button();
    void create_credentials_button();
    // The texts and tooltips of the buttons made above, in the window's language.
    void retext_settings_extra_buttons();
    // Gives the settings page's captions one width, so that every field starts at one left edge.
    void align_settings_captions();
    void open_credentials_dialog();
    void test_local_model_connection();
    void on_test_result(bool success, const QString& message);
    void open_video_plugin_dialog();
    void open_log_folder();
    void show_log_info_dialog();
    void load_saved_custom_prompts();
    void load_saved_storage_path();
    void setup_prompt_auto_save();
    void save_page1_prompt();
    void save_page2_prompt();
    void save_page3_prompt();
    void save_current_prompts_to_config();
    void setup_multimodal_config(); // the vision settings' part of show_page3: the hidden widget, once
    void create_multimodal_ai_button();
    void open_multimodal_settings();
    void on_multimodal_settings_saved(const QVariantMap& settings);
    void on_multimodal_config_changed(const QVariantMap& config);
    void _save_multimodal_config(const QVariantMap& config);
    QVariantMap _load_multimodal_config();
    QString multimodal_config_path() const; // multimodal_config.json in the home dot-folder

    // The window's own vision service and spending guard (nothing recognises through them) and the hidden
    // configuration form that feeds them.
    std::unique_ptr<MultimodalAIService> multimodal_service;
    std::shared_ptr<CostController> cost_controller;
    MultimodalConfigWidget* multimodal_config_widget = nullptr;

    void on_language_changed(int index);
    void save_language_preference(const QString& language);
    void update_ui_translations(const QString& unused_language = {});
    void refresh_item_widgets();

    QString _last_selected_model;               // the model value last accepted
    QPointer<TestConnectionThread> test_thread; // deletes itself when finished
    QPushButton* btn_test_local_model = nullptr;
    QPushButton* btn_multimodal_ai = nullptr;      // made by the vision settings
    QPushButton* btn_video_plugin = nullptr;
    QPushButton* btn_local_model_manage = nullptr; // made by the built-in model glue
    QPushButton* btn_view_log = nullptr;
    QPushButton* btn_credentials = nullptr;

    // ----- search page (search_page.cpp) -------------------------------------------------------------------
    void search_page_shown(); // the page's own work after the navigation switched to it
    void _init_search_page(); // connects the page's widgets, once
    void _on_search_select_dir();
    void _on_rescan();
    // Starts a scan of the folder with the configured model (after a box when it cannot).
    void _start_scan(const QString& directory);
    void _on_scan_progress_changed(int current, int total, const QString& current_file);
    void _on_scan_finished(bool success, const QString& message);
    void _on_scan_error(const QString& error_msg);
    void _on_cancel_scan();
    void _on_do_search();
    void _show_all_indexed();
    // Searches the index for `query` on the search thread (the page says a search runs); the answer of the
    // last search asked for is listed, a failure gets an error box.
    void _search_index(const QString& query);
    bool search_in_progress() const;
    void _on_search_failed(const QString& query, const QString& error);
    void _update_search_status();
    void _display_search_results(const QList<SearchResultRow>& results, const QString& query);
    void _on_search_result_double_click(QListWidgetItem* item);
    // The three-entry menu on a result, opened without blocking (object name "search_result_menu").
    void _on_search_result_context_menu(const QPoint& pos);
    static QString _format_file_size(qint64 size_bytes);
    void _open_search_result_folder(const QString& path);
    // Whether the index holds a file; a failing index reads as empty (logged).
    bool search_index_has_files();
    // The results view (2) when the index holds files, else the folder choice (0).
    void show_search_idle_view(bool refresh_status);
    void open_local_path(const QString& path);
    // The build of what an older store lacks for quick searches, on its own thread (search_index_build.h):
    // started with the window, stopped by its close. Until it ends, searches answer through the plain query
    // and the page says the index is being prepared, with the build's progress.
    void start_search_index_build();
    void _on_search_index_progress(qint64 done, qint64 total);
    void _on_search_index_built(bool built);
    // The page's line on the store, in the current language: that it cannot be written (then the scan
    // buttons are off), else the build's progress; hidden when neither.
    void retext_search_index_state();
    // Asks a running build to stop and waits up to `ms` for it: the step under way is undone, and the next
    // start goes on from the steps made.
    void stop_search_index_build(int ms);

    bool search_page_wired = false;
    SearchQueryRunner* search_runner = nullptr; // the window's child, made with the page's wiring
    QPointer<SearchIndexBuildThread> search_index_build_thread;
    qint64 search_index_done = 0;
    qint64 search_index_total = 0;

    // ----- text-extraction page (extract_page.cpp) ---------------------------------------------------------
    void extract_page_shown(); // after the navigation switched to the page: builds it on the first visit
    void _init_extract_page();
    static QStringList _get_extract_supported_extensions(); // 34 dotted lower-case extensions, sorted
    static QString _extract_file_dialog_filter();
    void _on_extract_select_files();
    void _add_extract_files(const QStringList& file_paths);
    void _refresh_extract_file_list();
    static QString _format_file_size_extract(qint64 size_bytes);
    void _on_extract_clear();
    void _on_extract_start();
    void _on_extract_progress(int current, int total, const QString& filename);
    void _on_extract_file_done(const QString& file_path, const QString& text);
    void _on_extract_all_done(int success_count, int fail_count);
    void _on_extract_export();
    void _on_extract_copy();

    bool _extract_page_built = false;
    QStringList _extract_files;                // chosen paths, in the order added, without repeats
    bool _extract_running = false;             // from Start until the thread's all_completed
    QPointer<TextExtractThread> _extract_thread; // the latest; it deletes itself once finished
    ExtractDropFilter* _extract_drop_filter = nullptr;
    // The loader the extraction threads use; empty: the installed one (tests put their own here).
    std::shared_ptr<DocumentLoader> extract_document_loader;

    // ----- prompt-based plan mode (prompt_mode.cpp) --------------------------------------------------------
    void _setup_procedural_mode_ui(); // `initial` step 19, last
    void _on_procedural_mode_toggled(bool procedural_checked);
    // The mode row and the rule box's placeholder in the current language (a language switch).
    void _retext_procedural_mode_ui();
    // Whether the options sub-page has the prompt-based mode chosen (Next then hands over to its flow).
    bool _is_procedural_mode_active() const;
    // The folders of the source list (a file stands for its folder, nested folders dropped); empty after a box.
    QStringList _resolve_procedural_sources();
    void _show_procedural_loading(const QString& text);
    void _set_procedural_loading_text(const QString& text);
    void _hide_procedural_loading();
    // Next on the options sub-page in this mode, and the preview's Regenerate: checks, questions, the
    // connection test, then the planner on its own thread behind the planning overlay.
    void _start_procedural_flow();
    void _on_procedural_plan_done(const std::shared_ptr<zev::Plan>& plan, const QString& error);
    void _show_procedural_preview(const Plan& plan, const QStringList& source_folders);

    QFrame* procedural_mode_frame = nullptr;
    QLabel* label_organize_mode = nullptr;
    QRadioButton* radio_classify_mode = nullptr;
    QRadioButton* radio_procedural_mode = nullptr;
    QButtonGroup* organize_mode_group = nullptr;
    QLabel* label_organize_mode_help = nullptr;
    QPointer<QFrame> procedural_loading_overlay;
    QPointer<QLabel> procedural_loading_label;
    QPointer<QLabel> procedural_loading_text;
    // Set while a planning run is in progress (the thread is not a child of the window: a window closed
    // during planning never destroys a running thread; the thread deletes itself when it ends).
    QPointer<QThread> _procedural_planner_thread;
    QPointer<ProceduralPlannerWorker> _procedural_planner_worker;
    std::optional<ProceduralPending> _procedural_pending;
    // Runs the preview dialog; default exec(). Tests drive the dialog instead of a modal loop.
    std::function<void(ProceduralPreviewDialog& dialog, const Plan& plan)> procedural_preview_runner;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build_spinner();
    void build_guide_button();
    void build_caption_fitter();
    void fit_to_screen();
    bool wait_for_thread(QThread* thread, int ms);
    void open_address(const QString& address);

    WindowOptions m_options;
    std::shared_ptr<ModalSeam> m_modal;
    CacheManager* m_cache = nullptr;
    bool m_closed = false;
    quint64 m_renameJobSequence = 0;
    quint64 m_activeRenameJob = 0; // the rename job the page waits for; 0 when none
    void on_rename_job_finished(quint64 job, bool gave_result);
    void leave_naming_without_result();
    void connect_page2_row(page2ItemWidget* row);
    void set_next_look(bool active, const QString& activeColour);
    void set_frame8_bordered(bool bordered);
    void set_step_bar(bool lit1, bool lit2, std::optional<bool> lit3);
    void release_rename_guard();
    void show_naming_view();
    struct DoneRowOutcome {
        QString text;
        bool renamed = false;
        bool unchanged = false; // the model kept the file's name
    };
    DoneRowOutcome done_row_outcome(const QString& path, const RenameApplyReport& report) const;
    QString done_title(int renamed, int failed, int unchanged) const;

    // The organise job: which one the page waits for (its reports pass only then), which one the guard
    // holds (only its end releases the guard), and the progress bar's done flag.
    OrganiseJobHandle launch_organise_job(const TaskOptions& task_options, bool lock_navigation);
    void on_organise_job_finished(quint64 job, bool gave_result);
    void show_connection_failure(const QString& address, const QString& detail);
    void leave_job_without_result();
    void show_confirm_button(bool restoring);
    void bind_file_button_to_next();
    void bind_file_button_to_confirm();
    void set_file_button_look(bool active);
    void set_organise_step_bar(bool lit1, bool lit2, bool lit3);
    void hide_result_overlays();
    void show_organise_stopping();
    void open_result_preview();
    AwaitedJob m_awaitedOrganiseJob;
    ProgressGate m_organiseProgress;
    quint64 m_organiseJobSequence = 0;
    quint64 m_guardedOrganiseJob = 0; // the organise job the guard holds; 0 when none
};

} // namespace zev
