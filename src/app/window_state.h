#pragma once

#include "engine/organized_result_map.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>

namespace zev {

// The state records the window's pages share. All of them live on the window and are read and written on
// the GUI thread only.

// The job guard: at most one organise or rename job at a time. The thread is owned by Qt (deleted on its
// `finished`), so the guard only watches it and never destroys a running thread.
struct ThreadStatus {
    bool file_organization_running = false;
    bool file_rename_running = false;
    QPointer<QThread> current_scanner_thread;
    QPointer<QObject> current_scanner; // a StoppableJob when it offers a stop request

    bool busy() const { return file_organization_running || file_rename_running; }
};

// The organise page's remembered state.
struct Page1State {
    bool has_files = false;
    QString current_step = QStringLiteral("initial"); // "initial", "files_selected", "processing", "results"
    QStringList files_list;
    std::optional<OrganizedFiles> organized_files_result;
    // The held result has been applied: Confirm stays off until a new job's result, so one result is
    // never copied (or moved) twice.
    bool result_applied = false;
    int progress = 0;
};

// The rename page's remembered state.
struct Page2State {
    bool has_files = false;
    int current_step = 1; // 1 choose files, 2 naming runs, 3 naming done (the show routine also accepts 4)
    QStringList files_list;
    int progress = 0;
};

// The page inputs that are also kept in config.ini.
struct CachedValues {
    QString storage_path;
    QString page1_custom_prompt;
    QString page2_custom_prompt;
    QString page3_custom_prompt;
};

// The search page's scan.
struct FileSearchState {
    bool scanning = false;
    QPointer<QThread> scan_thread;
    QPointer<QObject> scanner; // a StoppableJob
};

} // namespace zev
