#pragma once

#include <QString>

namespace zev {

// The application data folder: "~/.local/share/zevorurud" (Windows: %APPDATA%\zevorurud, macOS:
// ~/Library/Application Support/zevorurud) when it can be created and written, else the per-user folder
// "zevorurud-<uid>" in the system's temporary folder (mode 0700, refused when it is a link or belongs to
// someone else), else the temporary folder itself. Tested anew on every call; never fails.
QString user_data_dir();

// "logs" in the application data folder, else the per-user temporary folder, else the temporary folder.
// Never fails.
QString user_log_dir();

// The per-user private folder in the system's temporary folder, created with mode 0700 when missing;
// empty when it cannot be made safe (a link, another owner, not a folder).
QString private_temp_dir();

// The home dot-folder ".zevorurud" (cache, models, model and vision settings); not created here.
QString home_dot_dir();

// The paths the settings page shows.
struct LogPaths {
    QString app_log;
    QString crash_log;
    QString log_dir;
};
LogPaths get_log_paths();

} // namespace zev
