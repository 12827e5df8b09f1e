#pragma once

#include "common/result.h"
#include "foundation/config_store.h"
#include "foundation/task_options.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace zev {

// The 39 dotted, lower-case extensions the program processes (".md", ".pdf", ".jpg", ...).
const QSet<QString>& supported_extensions();
// The dotted extension of a path as written (".tar.gz" gives ".gz"; ".bashrc" and "README" have none).
QString file_extension(const QString& path);
// Whether the lower-cased extension of the path is supported (photo.JPG is).
bool is_supported_file(const QString& path);

// The configuration store, the task-options builder and the shared file and name helpers. No instances
// and no state: every call reads what it needs anew. Any thread may call the readers; the savers run on
// the GUI thread.
class Common final {
public:
    Common() = delete;

    // --- configuration store (config.ini) ---
    // The configuration folder ("zevorurud" in the working directory on Linux), created when missing.
    static Result<QString> getConfigPath();
    // The same folder's path, without creating anything.
    static QString configFolder();
    static Result<Config> getConfig();
    // Rewrites config.ini with `config` laid over what it holds (see ConfigStore::save).
    static Status configset(const ConfigEntries& config);
    static Status save_custom_prompts(const QString& page1_prompt = {}, const QString& page2_prompt = {},
                                      const QString& page3_prompt = {});
    // page1_custom_prompt, page2_custom_prompt, page3_custom_prompt (empty when missing).
    static Result<QMap<QString, QString>> load_custom_prompts();
    static Status save_storage_path(const QString& storage_path = {});
    static Result<QString> load_storage_path();

    // --- task options ---
    // The task options of a job over `filelist`, or an error whose text is the message for the user
    // ("文件数量不能低于1" / "The number of files cannot be less than 1") or the store's error.
    static Result<TaskOptions> getOptionData(const QStringList& filelist, bool basenow = false,
                                             bool folder_classify_mode = false);
    // Content characters a rename job reads per file: 5000 local, 3000 online.
    static int get_max_chars_for_user(bool is_local);

    // --- names and files ---
    // A name safe as a file or folder name: at most 100 characters and 255 bytes of UTF-8, never empty.
    static QString sanitize_filename(const QString& filename);
    // Whether intake skips the file (temporary, lock, backup or system file), by its base name.
    static bool is_temp_file(const QString& file_path);
    // The paths whose name has an extension, in their order.
    static QStringList getValidFileList(const QStringList& filelist);
    // Creation time (birth time where the file system keeps one, else status-change time), local,
    // "yyyy-MM-dd HH:mm:ss".
    static Result<QString> getctime(const QString& filepath);
    // The size in MiB with two decimals and "MB" ("1.50MB").
    static Result<QString> getfilesize(const QString& filepath);
    // Copies the plain files (not subfolders) of src_dir into dst_dir (created when missing), keeping
    // times and permissions; a name already taken in dst_dir is an error, never overwritten.
    static Status copy_files(const QString& src_dir, const QString& dst_dir);
    // The extension without its dot, or empty.
    static QString getfilesuffix(const QString& filepath);
    // `length` different lower-case letters in random order; more than 26 is an error.
    static Result<QString> getRandomStr(int length);
    // `keyword` without every value found in the lists of `data`.
    static QStringList getLeftKeywords(const QMap<QString, QStringList>& data, QStringList keyword);
    // (true, extension without dot) for a name with an extension (its kind is "text"), else
    // (false, "没有后缀名 " + name).
    static std::pair<bool, QString> assetIdentify(const QString& filename);
    // The text Tesseract (at tess_path) recognises in an image, languages chi_sim+eng, under the image lock.
    static Result<QString> getPicText(const QString& tess_path, const QString& path);
    // Runs the program and tells whether `flag` occurs in its output (Windows and macOS); true elsewhere.
    static bool checkcommand(const QString& program, const QStringList& arguments, const QString& flag);
    static bool checkollama();
    static bool checkllava();
    static bool checktessact(const QString& path);
    // Starts "ollama run llava:latest" (Windows, macOS); nothing elsewhere.
    static void installllava();
};

} // namespace zev
