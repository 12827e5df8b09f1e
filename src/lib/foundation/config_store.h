#pragma once

#include "common/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zev {

// Option names and values in a fixed order (what a save hands over, what a read gives).
using ConfigEntries = std::vector<std::pair<QString, QString>>;

// The eleven settings options of config.ini with their defaults, in file order.
const ConfigEntries& settingsOptionDefaults();
// The options of the provider credential record, in file order; written only when not empty.
const QStringList& credentialRecordOptions();
// Settings that only a user who needs them writes into the file (`image_max_pixels`, the pixel limit of
// an image that may be decoded): read when present, kept by every save, written after the record options
// and only when not empty.
const QStringList& optionalSettingOptions();
// Options kept protected in the file: localapikey and the record's key options.
bool isProtectedOption(const QString& name);

// Every reader's view of two options: "english" in any letter case means English; "local", "本地模型"
// and "Local model" all name the local model source.
bool isEnglishLanguage(const QString& language);
bool isLocalModelSource(const QString& onlinemodel);

// Creates a folder with its missing parents; the system's reason when it cannot.
Status makeFolder(const QString& path);

// One reading of config.ini: clear values (protected keys already opened).
class Config final {
public:
    // The stored value, else the option's default (the eleven) or empty (record options, unknown names).
    QString value(const QString& name) const;
    // Whether the file holds the option.
    bool contains(const QString& name) const;
    // The stored value, or nothing when the file lacks the option.
    std::optional<QString> stored(const QString& name) const;
    // The stored options in file order.
    const ConfigEntries& entries() const { return m_values; }
    // Protected options whose stored form could not be opened (master key lost): their value reads
    // empty here, and every save keeps the stored form byte for byte.
    QStringList unreadableKeys() const;

private:
    friend class ConfigStore;
    ConfigEntries m_values;
    ConfigEntries m_unreadableRaw; // option -> stored protected form
};

// Why the settings cannot be used as they stand on disk.
struct SettingsPathProblem {
    enum class Kind {
        FolderIsAFile, // the settings folder's path holds a file (or anything else that is not a folder)
        FolderUnreachable, // the settings folder's path cannot be looked at (permission of a folder above it)
        FileIsAFolder, // config.ini is a folder
        FileIsNotPlain, // config.ini is a FIFO, socket or device
        FileUnreadable, // config.ini cannot be read (permission, I/O error)
    };
    Kind kind = Kind::FileUnreadable;
    QString path; // the path that is wrong
    QString reason; // the system's reason, where there is one
};

// config.ini in one folder. Keeps nothing between calls: every read parses the file, every save rereads it
// and rewrites it whole through a temporary sibling and an atomic rename (mode 0600). Not locked: its
// writers run on the GUI thread; job threads only read.
class ConfigStore final {
public:
    explicit ConfigStore(QString folder);

    QString filePath() const;

    // Fails when the file is not INI text or not UTF-8 (the error names what is wrong); a missing file
    // is first written with every default.
    Result<Config> read() const;

    // Lays `changes` over what the file holds and rewrites it: the eleven options in order (stored value or
    // default), then the non-empty record options; protected options are protected on the way out. A
    // protected option whose stored form cannot be opened keeps it unless a new non-empty value is given.
    Status save(const ConfigEntries& changes) const;

    // Reads a whole file, answering 0 or the errno of the failure (a test seam).
    using FileReader = std::function<int(const QString& path)>;
    // What stands in the way of the folder and config.ini, found by looking and reading only: nothing is
    // created, moved or written, and a FIFO is never opened. Nothing when both are usable or do not exist yet.
    std::optional<SettingsPathProblem> pathProblem(const FileReader& read = {}) const;

    // When config.ini exists but cannot be parsed (not INI text, not UTF-8), moves it to
    // "config.ini.bad-<time>" so that the next read starts with the defaults, and answers the new path;
    // nothing when the file reads (or is missing). The damaged file is kept, never deleted.
    Result<std::optional<QString>> setAsideIfDamaged() const;

private:
    QString m_folder;
};

} // namespace zev
