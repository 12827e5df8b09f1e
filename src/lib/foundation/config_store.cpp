/*
 * Keeps the [global] options of config.ini and checks that the paths behind them can be used. A
 * read opens the protected values into a Config, and a missing file is first created by saving no
 * changes. A save starts from the stored text instead of a Config, so protected forms it need not
 * change pass through unopened. It builds the complete document in memory before the atomic write,
 * so an option that fails leaves the old file in place. Text that cannot be parsed stops both
 * reading and saving until setAsideIfDamaged() has moved the file away.
 */
#include "config_store.h"

#include "common/atomic_file.h"
#include "foundation/ini_document.h"
#include "foundation/key_protector.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace zev {

namespace {

// A save builds a new document with this section alone, so other sections of an existing file are
// not carried over.
const QString kSection = QStringLiteral("global");

// Compares names exactly and gives the first match, so callers pass lower-case names. The pointer
// leads into `entries` and is good until that list changes.
const QString* findIn(const ConfigEntries& entries, const QString& name)
{
    for (const auto& [key, value] : entries) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

// A repeated name keeps its first position and takes the last value: a=1, b=2, a=3 becomes a=3,
// b=2.
void setIn(ConfigEntries& entries, const QString& name, const QString& value)
{
    for (auto& [key, old] : entries) {
        if (key == name) {
            old = value;
            return;
        }
    }
    entries.emplace_back(name, value);
}

// An option missing from all three lists is skipped by read() and left out by the next save, so a
// new option must be added to one of them.
bool isKnownOption(const QString& name)
{
    const auto& defaults = settingsOptionDefaults();
    return std::any_of(defaults.begin(), defaults.end(), [&](const auto& d) { return d.first == name; })
        || credentialRecordOptions().contains(name) || optionalSettingOptions().contains(name);
}

// The [global] options of the file as stored (protected forms unopened); an empty list for a missing file.
Result<ConfigEntries> readStoredOptions(const QString& path)
{
    // A missing file counts as empty, not as an error, which lets save() create the first one.
    if (!QFileInfo::exists(path))
        return ConfigEntries {};
    auto bytes = readWholeFile(path);
    if (!bytes.ok())
        return bytes.error();
    auto doc = IniDocument::parse(bytes.value());
    // The error's kind is passed on unchanged because setAsideIfDamaged() decides by it; the text
    // alone gains the path.
    if (!doc.ok())
        return Error(doc.error().kind(), QStringLiteral("%1: %2").arg(path, doc.error().text()));
    const auto* section = doc.value().section(kSection);
    return section ? section->options : ConfigEntries {};
}

// Reads the whole file through the system without waiting on a FIFO or device: 0, or the errno.
int readThroughSystem(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[16384];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has not failed, so it is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        // End of file leaves err at 0. An error was copied from errno above, before close() could
        // change it.
        if (n <= 0)
            break;
    }
    ::close(fd);
    return err;
}

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

Status makeFolder(const QString& path)
{
    if (QDir().mkpath(path))
        return Status::success();
    // mkpath gives no reason: ask the system for it on the folder itself.
    errno = 0;
    // Success here means the folder could be made after all, and EEXIST on a folder means it has
    // appeared meanwhile. EEXIST on anything else is reported as ENOTDIR, which names the real
    // obstacle.
    const int err = ::mkdir(QFile::encodeName(path).constData(), 0777) == 0 ? 0 : errno;
    if (err == 0 || (err == EEXIST && QFileInfo(path).isDir()))
        return Status::success();
    return Error::fromErrno(err == EEXIST ? ENOTDIR : err, QStringLiteral("cannot create the folder %1").arg(path));
}

// save() writes these options in this order, even when they are empty.
const ConfigEntries& settingsOptionDefaults()
{
    static const ConfigEntries defaults {
        { QStringLiteral("localapiserver"), QString() },
        { QStringLiteral("localapikey"), QString() },
        { QStringLiteral("localmodel"), QString() },
        { QStringLiteral("onlinemodel"), QStringLiteral("deepseek") },
        { QStringLiteral("language"), QString() },
        { QStringLiteral("tesseract"), QString() },
        { QStringLiteral("storage_path"), QString() },
        { QStringLiteral("page1_custom_prompt"), QString() },
        { QStringLiteral("page2_custom_prompt"), QString() },
        { QStringLiteral("page3_custom_prompt"), QString() },
        { QStringLiteral("thread_count"), QStringLiteral("4") },
    };
    return defaults;
}

// Names must be lower case, since lookups lower-case the requested name and then compare exactly.
const QStringList& credentialRecordOptions()
{
    static const QStringList names {
        QStringLiteral("chatgpturl"), QStringLiteral("chatgptkey"), QStringLiteral("chatgptmodel"),
        QStringLiteral("deepseekurl"), QStringLiteral("deepseekkey"), QStringLiteral("deepseekmodel"),
        QStringLiteral("qwenurl"), QStringLiteral("qwenkey"), QStringLiteral("qwenmodel"),
        QStringLiteral("moonshoturl"), QStringLiteral("moonshotkey"), QStringLiteral("moonshotmodel"),
        QStringLiteral("doubaourl"), QStringLiteral("doubaokey"), QStringLiteral("doubaomodel"),
        QStringLiteral("url"), QStringLiteral("key"),
    };
    return names;
}

const QStringList& optionalSettingOptions()
{
    static const QStringList names { QStringLiteral("image_max_pixels") };
    return names;
}

// Each name here must also stand in one of the option lists, or neither read() nor save() would
// handle it.
bool isProtectedOption(const QString& name)
{
    static const QStringList names {
        QStringLiteral("localapikey"), QStringLiteral("chatgptkey"), QStringLiteral("deepseekkey"),
        QStringLiteral("qwenkey"), QStringLiteral("moonshotkey"), QStringLiteral("doubaokey"), QStringLiteral("key"),
    };
    return names.contains(name);
}

bool isEnglishLanguage(const QString& language)
{
    return language.compare(QStringLiteral("english"), Qt::CaseInsensitive) == 0;
}

// The comparison is exact, unlike the one for the language: "LOCAL" gives false.
bool isLocalModelSource(const QString& onlinemodel)
{
    return onlinemodel == QStringLiteral("local") || onlinemodel == QStringLiteral("本地模型")
        || onlinemodel == QStringLiteral("Local model");
}

// The default replaces a missing option, not an empty one: a file that holds thread_count without
// a value gives an empty string, not "4".
QString Config::value(const QString& name) const
{
    const QString key = name.toLower();
    if (const QString* v = findIn(m_values, key))
        return *v;
    if (const QString* d = findIn(settingsOptionDefaults(), key))
        return *d;
    return {};
}

// True also for an option stored empty and for a key that could not be opened, since read() enters
// both in m_values.
bool Config::contains(const QString& name) const
{
    return findIn(m_values, name.toLower()) != nullptr;
}

std::optional<QString> Config::stored(const QString& name) const
{
    if (const QString* v = findIn(m_values, name.toLower()))
        return *v;
    return std::nullopt;
}

QStringList Config::unreadableKeys() const
{
    QStringList names;
    for (const auto& entry : m_unreadableRaw)
        names << entry.first;
    return names;
}

ConfigStore::ConfigStore(QString folder)
    : m_folder(std::move(folder))
{
}

QString ConfigStore::filePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("config.ini"));
}

// Values are clear in the result, so a Config should not be written out or logged as it stands.
Result<Config> ConfigStore::read() const
{
    if (!QFileInfo::exists(filePath())) {
        if (Status written = save({}); !written.ok())
            return written.error();
    }
    auto stored = readStoredOptions(filePath());
    if (!stored.ok())
        return stored.error();
    Config config;
    for (const auto& [name, value] : stored.value()) {
        if (!isKnownOption(name))
            continue;
        // A key option stored as clear text does not pass this test and is taken over as it is
        // below.
        if (isProtectedOption(name) && KeyProtector::isProtected(value)) {
            auto clear = KeyProtector::unprotect(value);
            if (!clear.ok()) {
                // One key that does not open must not fail the whole read: its name is noted for
                // unreadableKeys() and its value reads empty.
                config.m_unreadableRaw.emplace_back(name, value);
                config.m_values.emplace_back(name, QString());
                continue;
            }
            config.m_values.emplace_back(name, clear.value());
            continue;
        }
        config.m_values.emplace_back(name, value);
    }
    return config;
}

// Options absent from `changes` keep their stored value, so a caller hands over just what it wants
// to alter.
Status ConfigStore::save(const ConfigEntries& changes) const
{
    if (Status made = makeFolder(m_folder); !made.ok())
        return made;
    // An unreadable or damaged file ends the save here; going on would replace its options with
    // defaults.
    auto stored = readStoredOptions(filePath());
    if (!stored.ok())
        return stored.error();

    ConfigEntries merged;
    for (const auto& [name, value] : stored.value())
        setIn(merged, name, value);
    // Names are lower-cased before merging, so "Language" and "language" in one call are the same
    // option and the later value wins.
    ConfigEntries given;
    for (const auto& [name, value] : changes)
        setIn(given, name.toLower(), value);

    // The value to write for one option, or nothing to leave it out.
    auto outgoing = [&](const QString& name, const QString& fallback, bool keepEmpty) -> Result<std::optional<QString>> {
        const QString* storedValue = findIn(merged, name);
        const QString* givenValue = findIn(given, name);
        const bool storedProtected = storedValue && KeyProtector::isProtected(*storedValue);
        // An empty value given on purpose clears a key that still opens: deepseekkey given as ""
        // falls through and is left out of the file, while localapikey is written empty. With no
        // value given, the stored form is kept without trying to open it.
        if (isProtectedOption(name) && storedProtected && (!givenValue || givenValue->isEmpty())) {
            // Kept as stored unless it no longer opens and nothing new was given: then it is kept byte
            // for byte, so one start without the master key never erases the stored keys.
            if (!givenValue || !KeyProtector::unprotect(*storedValue).ok())
                return std::optional<QString>(*storedValue);
        }
        const QString value = givenValue ? *givenValue : (storedValue ? *storedValue : fallback);
        if (value.isEmpty())
            return keepEmpty ? std::optional<QString>(QString()) : std::nullopt;
        // A value already in protected form is written unchanged, since protecting it again would
        // wrap it twice.
        if (!isProtectedOption(name) || KeyProtector::isProtected(value))
            return std::optional<QString>(value);
        auto protectedValue = KeyProtector::protect(value);
        if (protectedValue.ok())
            return std::optional<QString>(protectedValue.value());
        if (!givenValue)
            return std::optional<QString>(value); // a clear key of an older file stays as it was
        // A newly given key is never written in clear when protection fails; the whole save fails
        // instead.
        return Error(protectedValue.error().kind(),
                     QStringLiteral("cannot store the key option %1 protected: %2").arg(name, protectedValue.error().text()));
    };

    IniDocument doc;
    auto& section = doc.ensureSection(kSection);
    for (const auto& [name, fallback] : settingsOptionDefaults()) {
        auto v = outgoing(name, fallback, true);
        if (!v.ok())
            return v.error();
        section.options.emplace_back(name, v.value().value_or(QString()));
    }
    // The order of the two lists fixes the file order: record options first, then the optional
    // settings.
    for (const QStringList* names : { &credentialRecordOptions(), &optionalSettingOptions() }) {
        for (const QString& name : *names) {
            auto v = outgoing(name, QString(), false);
            if (!v.ok())
                return v.error();
            if (v.value())
                section.options.emplace_back(name, *v.value());
        }
    }
    AtomicWriteOptions options;
    // The file can hold keys, so the owner alone may read and write it.
    options.permissions = 0600;
    return writeFileAtomically(filePath(), doc.serialize(), options);
}

// Checks go from the outside in: folder, then file type, then a trial read. The first obstacle
// found is the one reported.
std::optional<SettingsPathProblem> ConfigStore::pathProblem(const FileReader& read) const
{
    using Kind = SettingsPathProblem::Kind;
    struct stat st {};
    if (::stat(QFile::encodeName(m_folder).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt; // made at the first read
        // ENOTDIR means that a parent in the path is not a folder; the problem still names the
        // settings folder.
        if (errno == ENOTDIR)
            return SettingsPathProblem { Kind::FolderIsAFile, m_folder, systemReason(ENOTDIR) };
        return SettingsPathProblem { Kind::FolderUnreachable, m_folder, systemReason(errno) };
    }
    if (!S_ISDIR(st.st_mode))
        return SettingsPathProblem { Kind::FolderIsAFile, m_folder, systemReason(ENOTDIR) };
    const QString file = filePath();
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt; // written with the defaults at the first read
        return SettingsPathProblem { Kind::FileUnreadable, file, systemReason(errno) };
    }
    if (S_ISDIR(st.st_mode))
        return SettingsPathProblem { Kind::FileIsAFolder, file, systemReason(EISDIR) };
    // Must come before the trial read, so that a FIFO or device is not opened.
    if (!S_ISREG(st.st_mode))
        return SettingsPathProblem { Kind::FileIsNotPlain, file, QString() };
    // stat() does not show whether the content can be read, so the file is read to its end. A
    // given reader takes the place of the system one.
    if (const int err = read ? read(file) : readThroughSystem(file); err != 0)
        return SettingsPathProblem { Kind::FileUnreadable, file, systemReason(err) };
    return std::nullopt;
}

// Has three outcomes: an empty optional when nothing was moved, the new path after a move, or the
// error of a move that failed.
Result<std::optional<QString>> ConfigStore::setAsideIfDamaged() const
{
    if (!QFileInfo::exists(filePath()))
        return std::optional<QString>();
    auto stored = readStoredOptions(filePath());
    // Just a parse error justifies moving the file. One that cannot be read for lack of permission
    // may be intact, so it stays, and the next read() reports the reason.
    if (stored.ok() || stored.error().kind() != QLatin1String("ConfigParseError"))
        return std::optional<QString>();
    auto aside = setDamagedFileAside(filePath());
    if (!aside.ok())
        return aside.error();
    logger().warning(QStringLiteral("⚠️ [Config] 配置文件已损坏 (%1)，已移至 %2，使用默认设置启动").arg(stored.error().text(), aside.value()));
    return std::optional<QString>(aside.value());
}

} // namespace zev
