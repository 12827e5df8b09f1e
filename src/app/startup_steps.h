#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QWidget;

namespace zev {

class ModalSeam;

// The steps of the program's start-up that can be checked on their own. All run on the GUI thread.

// One variable that start-up sets before the application object exists.
struct EnvironmentSetting {
    const char* name;
    QByteArray value;
};
enum class StartupPlatform { Linux, Other };

// The variables start-up sets, in order. On Linux: the X11 variables, and no scale factor at all (Qt's
// own high-DPI handling and the user's own factor stay). Elsewhere: the reduced scale, unless `userHas`
// says the user's environment already names a scale of its own.
QList<EnvironmentSetting> startup_environment(StartupPlatform platform,
                                              const std::function<bool(const char* name)>& userHas);

// Before the application object: applies startup_environment for this platform to the process.
// Only the program's main calls this; tests run offscreen and never do.
void set_startup_environment();

// Before everything else: starts the crash handler; when it cannot start, says so on standard error and
// runs on without it.
void prepare_process();

// How the last-resort handler names a failure.
struct FatalErrorReport {
    QString message;
    QString suggestion;
};
FatalErrorReport classify_fatal_error(const QString& typeName, const QString& text);

// The last-resort handler: logs, writes a crash record, shows the critical box "程序错误" through `modal`
// (or prints when there is none) and answers the exit code 1. Never throws.
int handle_fatal_error(const QString& typeName, const QString& text, const QStringList& stack, ModalSeam* modal);

// Before any file is read: runs the image compressor's crash check, installs the vision model's image decoder,
// the image-text pipeline (with the built-in vision model and the vision settings) and the vision service as
// the process-wide one, so image files and the images inside documents reach the recognisers.
void install_image_services();

// Before anything reads or writes the settings: when the settings folder or config.ini cannot be used (the
// folder is a file, config.ini is a folder or no plain file, or cannot be read), logs it and shows a
// critical box in both languages (the language is part of the settings) that names the path and says what
// to do. Touches nothing on disk. Answers whether the start must end. `read` is the settings store's test
// seam. Never throws.
bool stop_on_unusable_settings(ModalSeam& modal, const std::function<int(const QString& path)>& read = {});

// Before the configuration is first read: a config.ini that cannot be parsed is set aside as
// "config.ini.bad-<time>" (kept, never deleted), the start goes on with the defaults, and a warning box
// through `modal` names the set-aside file. Answers the set-aside path, if any. Never throws.
std::optional<QString> recover_damaged_config(ModalSeam& modal);

// Asks for the language when the configuration has none (`ask` gives the chosen value, or nothing when the
// question was cancelled) and stores the answer ("chinese" on cancel). Answers whether it asked.
// A configuration that cannot be read is an error for the last-resort handler (thrown as zev::Error).
bool ensure_language_chosen(const std::function<std::optional<QString>()>& ask);

// Once the configuration reads: the image limits of the process take the settings' pixel limit
// (`image_max_pixels`), or the default when the configuration cannot be read. Never throws.
void apply_image_limits_setting();

// When the key file of the stored keys stands but cannot be read: logs it and shows a warning box (in
// `language`, modal on `window`) that names the file and the reason and says that the stored keys and the
// file are kept as they are. Answers whether it warned. Never throws.
bool report_unreadable_key_file(QWidget* window, const QString& language, ModalSeam& modal);

// The crash-resume checkpoint as the start-up question sees it.
struct CheckpointAccess {
    std::function<bool()> has_checkpoint;
    std::function<std::optional<nlohmann::ordered_json>()> load;
    std::function<void()> clear;

    static CheckpointAccess standard();
};

// When an interrupted organise job's record exists, asks whether to resume it (in `language`, modal on
// `window`). Resume: `resume(record)` runs 500 ms later on the event loop; any other answer, closing the box
// included, deletes the record. A record that cannot be read asks nothing and stays. Never throws.
void offer_checkpoint_resume(QWidget* window, const QString& language, ModalSeam& modal, const CheckpointAccess& access,
                             std::function<void(const nlohmann::ordered_json&)> resume, int resumeDelayMs = 500);

} // namespace zev
