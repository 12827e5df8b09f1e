/*
 * Helpers for file names and types, configuration access, and running Tesseract and ollama as
 * external programs. Configuration methods go through getConfigPath(), which makes the folder, and
 * then a ConfigStore on it; failures travel back as Result or Status values. Type tests look at
 * the name alone, through file_extension(), while getPicText() checks the file's content and size
 * before starting Tesseract under the image lock. What is remembered between calls is whether
 * libvips started and which Tesseract programs have the needed languages.
 */
#include "common.h"

#include "common/file_mover.h"
#include "common/name_characters.h"
#include "common/text_cut.h"
#include "foundation/image_limits.h"
#include "foundation/image_lock.h"
#include "foundation/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <vips/vips.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace zev {

namespace {

// Works on the text alone: "/a/b.txt" gives "b.txt", "/a/" gives an empty name and a bare "b.txt"
// comes back unchanged.
QString baseName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The folder part of a path as the system's dirname gives it ("" for a bare name).
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    QString head = path.left(slash + 1);
    // Trailing slashes are cut unless the head is nothing but slashes, so the root survives:
    // "/x//b" gives "/x", while "/b" gives "/".
    if (head.count(QLatin1Char('/')) != head.size()) {
        while (head.endsWith(QLatin1Char('/')))
            head.chop(1);
    }
    return head;
}

bool runsTesseractLanguages(const QString& program)
{
    static std::mutex mutex;
    // Both answers, yes and no, are kept per program path for the life of the process, so a change
    // to the installation shows after a restart.
    static std::map<QString, bool> known;
    // Held during the probe as well: threads that ask at the same time wait for one answer instead
    // of each starting the program, for up to 15 s.
    std::lock_guard lock(mutex);
    if (auto it = known.find(program); it != known.end())
        return it->second;
    QProcess process;
    process.start(program, { QStringLiteral("--list-langs") });
    // waitForFinished() is also false when the program cannot be started, so a wrong path ends up
    // as a plain no.
    bool ok = process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit;
    // Both streams are joined, so the language list is found whichever one the program prints it
    // on.
    const QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    ok = ok && out.contains(QStringLiteral("chi_sim")) && out.contains(QStringLiteral("eng"));
    known[program] = ok;
    return ok;
}

bool isImageForVips(const QString& path)
{
    static std::once_flag once;
    static bool ready = false;
    // Runs once per process; if libvips fails to start, ready stays false and every path is
    // refused from then on.
    std::call_once(once, [] {
        ready = VIPS_INIT("zevorurud") == 0;
        // The operation cache would hand back old pixels for a file rewritten under the same name.
        vips_cache_set_max(0);
    });
    // libvips picks a loader by looking into the file, so a text file named .png is refused and an
    // image with a wrong extension is accepted.
    return ready && vips_foreign_find_load(QFile::encodeName(path).constData()) != nullptr;
}

// Reads only the header: an image that names more pixels than the process's limit is refused undecoded.
Status withinPixelLimit(const QString& path)
{
    VipsImage* header = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!header) {
        // libvips collects its messages in a shared buffer; emptying it keeps this failure out of
        // later error texts.
        vips_error_clear();
        return Error(QStringLiteral("ValueError"), QStringLiteral("not an image: %1").arg(path));
    }
    // The result is computed before the unref below, because the width and height are read from
    // the header object. Both outcomes then release it.
    const Status within = checkImagePixels(vips_image_get_width(header), vips_image_get_height(header), imageLimits().maxPixels);
    g_object_unref(header);
    return within;
}

} // namespace

// Entries are in lower case with the leading dot, the form file_extension() gives after toLower();
// a new entry must keep to it or it will not match.
const QSet<QString>& supported_extensions()
{
    static const QSet<QString> set {
        QStringLiteral(".md"), QStringLiteral(".avi"), QStringLiteral(".bmp"), QStringLiteral(".csv"),
        QStringLiteral(".doc"), QStringLiteral(".flv"), QStringLiteral(".gif"), QStringLiteral(".ini"),
        QStringLiteral(".jpg"), QStringLiteral(".log"), QStringLiteral(".m4v"), QStringLiteral(".mkv"),
        QStringLiteral(".mov"), QStringLiteral(".mp4"), QStringLiteral(".mpg"), QStringLiteral(".pdf"),
        QStringLiteral(".png"), QStringLiteral(".ppt"), QStringLiteral(".rtf"), QStringLiteral(".svg"),
        QStringLiteral(".txt"), QStringLiteral(".wmv"), QStringLiteral(".xls"), QStringLiteral(".xml"),
        QStringLiteral(".yml"), QStringLiteral(".azw3"), QStringLiteral(".docx"), QStringLiteral(".epub"),
        QStringLiteral(".html"), QStringLiteral(".jpeg"), QStringLiteral(".json"), QStringLiteral(".mobi"),
        QStringLiteral(".mpeg"), QStringLiteral(".pptx"), QStringLiteral(".tiff"), QStringLiteral(".webm"),
        QStringLiteral(".webp"), QStringLiteral(".xlsx"), QStringLiteral(".yaml"),
    };
    return set;
}

// Gives the last extension with its dot and its case kept: "a.tar.gz" gives ".gz", ".a.txt" gives
// ".txt" and ".bashrc" gives nothing. A name that ends in a dot, such as "name.", gives just ".".
QString file_extension(const QString& path)
{
    const QString name = baseName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both a name without a dot (-1) and one whose only dot comes first (0).
    if (dot <= 0)
        return {};
    // Leading dots belong to the name (".bashrc", "..hidden").
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return name.mid(dot);
    }
    return {};
}

bool is_supported_file(const QString& path)
{
    return supported_extensions().contains(file_extension(path).toLower());
}

// The folder's location depends on the platform; this only builds the path, and getConfigPath()
// creates the folder.
QString Common::configFolder()
{
#if defined(Q_OS_WIN)
    // Without APPDATA the home folder serves as the base.
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(QStringLiteral("zevorurud"));
#elif defined(Q_OS_MACOS)
    return QDir(QDir::homePath()).filePath(QStringLiteral("Library/Application Support/zevorurud"));
#else
    // Taken from the current directory at each call, so the same program started elsewhere, or
    // after a change of directory, uses another configuration.
    return QDir::current().filePath(QStringLiteral("zevorurud"));
#endif
}

Result<QString> Common::getConfigPath()
{
    const QString folder = configFolder();
    // Done on each call, so reading the configuration can also create the folder, or fail because
    // it cannot be made.
    if (Status made = makeFolder(folder); !made.ok())
        return made.error();
    return folder;
}

// Reads through a new ConfigStore each time and keeps no copy here, so callers that need several
// values should take them from one result.
Result<Config> Common::getConfig()
{
    auto folder = getConfigPath();
    if (!folder.ok())
        return folder.error();
    return ConfigStore(folder.value()).read();
}

Status Common::configset(const ConfigEntries& config)
{
    auto folder = getConfigPath();
    if (!folder.ok())
        return folder.error();
    return ConfigStore(folder.value()).save(config);
}

Status Common::save_custom_prompts(const QString& page1_prompt, const QString& page2_prompt, const QString& page3_prompt)
{
    // The three prompts go in one save, so a single status covers them all.
    return configset({ { QStringLiteral("page1_custom_prompt"), page1_prompt },
                       { QStringLiteral("page2_custom_prompt"), page2_prompt },
                       { QStringLiteral("page3_custom_prompt"), page3_prompt } });
}

Result<QMap<QString, QString>> Common::load_custom_prompts()
{
    auto config = getConfig();
    if (!config.ok())
        return config.error();
    // On success the map holds exactly these three keys, so callers can look each one up without
    // testing for it.
    QMap<QString, QString> prompts;
    for (const char* name : { "page1_custom_prompt", "page2_custom_prompt", "page3_custom_prompt" })
        prompts.insert(QString::fromLatin1(name), config.value().value(QString::fromLatin1(name)));
    return prompts;
}

Status Common::save_storage_path(const QString& storage_path)
{
    return configset({ { QStringLiteral("storage_path"), storage_path } });
}

Result<QString> Common::load_storage_path()
{
    auto config = getConfig();
    if (!config.ok())
        return config.error();
    return config.value().value(QStringLiteral("storage_path"));
}

// Builds the options of a task from the stored configuration, the file list and a set of fixed
// values. It fails when the configuration cannot be read or the list is empty; a missing key is
// only logged.
Result<TaskOptions> Common::getOptionData(const QStringList& filelist, bool basenow, bool folder_classify_mode)
{
    auto read = getConfig();
    if (!read.ok())
        return read.error();
    const Config& config = read.value();
    const QString onlinemodel = config.value(QStringLiteral("onlinemodel"));
    const bool islocal = isLocalModelSource(onlinemodel);
    // Comes after the read because the message depends on the configured language. It also
    // protects filelist.first() further down, which needs at least one entry.
    if (filelist.isEmpty()) {
        const bool chinese = config.value(QStringLiteral("language")) == QStringLiteral("chinese");
        return Error(QStringLiteral("ValueError"), chinese ? QStringLiteral("文件数量不能低于1")
                                                           : QStringLiteral("The number of files cannot be less than 1"));
    }

    QString key;
    if (islocal) {
        // A local model source needs no configured key, so this fixed text fills the field.
        key = QStringLiteral("ollama");
    } else {
        QString own;
        if (onlinemodel == QStringLiteral("deepseek"))
            own = config.value(QStringLiteral("deepseekkey"));
        else if (onlinemodel == QStringLiteral("chatgpt"))
            own = config.value(QStringLiteral("chatgptkey"));
        else if (onlinemodel == QStringLiteral("qwen"))
            own = config.value(QStringLiteral("qwenkey"));
        // A provider's own key wins over the shared one. With "qwen" chosen, an empty qwenkey and
        // a shared key K, the result is K; a provider not named above goes straight to the shared
        // key.
        key = own.isEmpty() ? config.value(QStringLiteral("key")) : own;
        if (key.isEmpty()) {
            QStringList present;
            // Collects the names of the configured credential entries for the log; their values
            // are not written there.
            for (const QString& name : credentialRecordOptions()) {
                if (config.contains(name))
                    present << name;
            }
            logger().warning(QStringLiteral("⚠️ [Config] 在线模型 %1 没有配置密钥").arg(onlinemodel));
            logger().warning(QStringLiteral("⚠️ [Config] 已配置的凭据项: %1")
                                 .arg(present.isEmpty() ? QStringLiteral("无") : present.join(QStringLiteral(", "))));
        }
    }

    TaskOptions options = TaskOptions::object();
    // Only the first file decides the folder: for /d/a.pdf and /e/b.pdf it is /d, and for a bare
    // file name it is empty.
    options["userpath"] = toJson(parentOf(filelist.first()));
    options["filelist"] = toJson(filelist);
    options["key"] = toJson(key);
    // From here on fixed values are mixed with arguments and configured ones; the settings written
    // as literals cannot be changed through the configuration.
    options["mode"] = "copy";
    options["rename"] = false;
    options["basenow"] = basenow;
    options["islocal"] = islocal;
    for (const char* name : { "localapiserver", "localapikey", "localmodel", "onlinemodel", "language" })
        options[name] = toJson(config.value(QString::fromLatin1(name)));
    options["tesseract_path"] = "";
    options["pic_mode"] = "ai";
    options["enable_aggregation"] = true;
    options["max_categories"] = 8;
    options["folder_classify_mode"] = folder_classify_mode;
    // Uses stored() to tell a missing entry from a present one; only a missing one becomes "4".
    // The count is handled as text, not as a number.
    const auto threadCount = config.stored(QStringLiteral("thread_count"));
    options["thread_count"] = toJson(threadCount ? *threadCount : QStringLiteral("4"));
    return options;
}

int Common::get_max_chars_for_user(bool is_local)
{
    return is_local ? 5000 : 3000;
}

// Turns any text into a single file name: "[[report]]" becomes "__report__", then "_report_", then
// "report". Slashes are replaced too, so a path such as "a/b" becomes the one name "a_b".
QString Common::sanitize_filename(const QString& filename)
{
    const QString unnamed = QStringLiteral("未命名");
    if (filename.isEmpty())
        return unnamed;
    // Full-width punctuation is listed beside the ASCII signs. The entry of comma and space is
    // replaced as a pair, so "a, b" becomes "a_b" while a comma without a space stays.
    static const QStringList replaced {
        QStringLiteral("/"), QStringLiteral("\\"), QStringLiteral(":"), QStringLiteral("*"), QStringLiteral("?"),
        QStringLiteral("\""), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("|"), QStringLiteral("，"),
        QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？"), QStringLiteral("；"), QStringLiteral("："),
        QStringLiteral(", "), QStringLiteral("【"), QStringLiteral("】"), QStringLiteral("、"), QStringLiteral("["),
        QStringLiteral("]"), QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("("), QStringLiteral(")"),
        QStringLiteral("&"), QStringLiteral("%"), QStringLiteral("$"), QStringLiteral("#"), QStringLiteral("@"),
        QStringLiteral("!"), QStringLiteral("^"), QStringLiteral("~"), QStringLiteral("`"),
    };
    // Control characters cut or break a path (a NUL ends it early) and the reordering marks make a name show
    // as another: they go before anything else.
    QString name = withoutNameBreakingCharacters(filename);
    for (const QString& s : replaced)
        name.replace(s, QStringLiteral("_"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    // Neighbouring replaced characters would leave rows of underscores; each row shrinks to one.
    name.replace(underscores, QStringLiteral("_"));

    // Trims both ends of name in place. The begin < end tests let a name made up of nothing but
    // stripped characters end as an empty string.
    auto strip = [&name](auto isStripped) {
        qsizetype begin = 0;
        qsizetype end = name.size();
        while (begin < end && isStripped(name.at(begin)))
            ++begin;
        while (end > begin && isStripped(name.at(end - 1)))
            --end;
        name = name.mid(begin, end - begin);
    };
    // Underscores go first, then spaces and dots, each in one pass: "_ x" becomes "x", but " _x"
    // keeps the underscore that the second pass uncovers.
    strip([](QChar c) { return c == QLatin1Char('_'); });
    strip([](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.'); });
    // Characters and bytes are limited separately, since 100 Chinese characters take 300 bytes in
    // UTF-8 and common Linux file systems allow 255 for a name.
    name = fitFileNameBytes(leftCodePoints(name, 100));
    // Input such as "***" is stripped down to nothing and gets the same substitute as empty input.
    return name.isEmpty() ? unnamed : name;
}

// Judges by the name alone, so the file need not exist. The suffix tests come before the
// exceptions for dot files: ".env.bak" counts as temporary, ".env.local" does not.
bool Common::is_temp_file(const QString& file_path)
{
    const QString name = baseName(file_path);
    const QString lower = name.toLower();
    if (name.startsWith(QLatin1Char('~')))
        return true;
    for (const char* suffix : { ".tmp", ".temp", ".bak", ".backup", ".swp", ".swo" }) {
        if (lower.endsWith(QLatin1String(suffix)))
            return true;
    }
    if (name.startsWith(QStringLiteral(".~")))
        return true;
    if (name.startsWith(QLatin1Char('.')) && name != QStringLiteral(".") && name != QStringLiteral("..")) {
        bool allowed = false;
        // These are prefixes, so longer names such as ".gitignore_global" are let through as well;
        // other dot files count as temporary.
        for (const char* prefix : { ".gitignore", ".env", ".config", ".htaccess" })
            allowed = allowed || lower.startsWith(QLatin1String(prefix));
        if (!allowed)
            return true;
    }
    if (lower == QStringLiteral("thumbs.db") || lower == QStringLiteral("desktop.ini") || lower == QStringLiteral(".ds_store"))
        return true;
    return lower.endsWith(QStringLiteral(".dwl")) || lower.endsWith(QStringLiteral(".dwl2"))
        || lower.endsWith(QStringLiteral(".ffs_tmp"));
}

// Keeps the paths that have an extension, in their order and with duplicates. It does not ask
// whether the file exists or the type is supported, so "x.foo" stays in.
QStringList Common::getValidFileList(const QStringList& filelist)
{
    QStringList valid;
    for (const QString& path : filelist) {
        if (assetIdentify(path).first)
            valid << path;
    }
    return valid;
}

Result<QString> Common::getctime(const QString& filepath)
{
    struct statx stx {};
    // With flags 0 a symbolic link is followed, so the times are those of its target.
    if (::statx(AT_FDCWD, QFile::encodeName(filepath).constData(), 0, STATX_BTIME | STATX_CTIME, &stx) != 0)
        return Error::fromErrno(errno, filepath);
    // Not every file system records a birth time. The returned mask says whether it was filled in;
    // otherwise the time of the last status change stands in.
    const auto& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(t.tv_sec);
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

Result<QString> Common::getfilesize(const QString& filepath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(filepath).constData(), &st) != 0)
        return Error::fromErrno(errno, filepath);
    // Megabytes of 1024 * 1024 bytes with two decimals: 1572864 bytes give "1.50MB", and a file of
    // 1000 bytes shows as "0.00MB".
    return QString(QString::number(static_cast<double>(st.st_size) / 1048576.0, 'f', 2) + QStringLiteral("MB"));
}

// Copies the files directly inside the source, hidden ones included, and does not go into
// subfolders. The first failure ends the copy, and files copied before it stay in the destination.
Status Common::copy_files(const QString& src_dir, const QString& dst_dir)
{
    if (Status made = makeFolder(dst_dir); !made.ok())
        return made;
    QDir source(src_dir);
    if (!source.exists())
        return Error::fromErrno(ENOENT, src_dir);
    const QFileInfoList files = source.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        // The System filter also lists entries such as pipes and broken links, which are not files
        // to copy.
        if (!file.isFile())
            continue;
        if (Status copied = copyEntry(file.absoluteFilePath(), QDir(dst_dir).filePath(file.fileName())); !copied.ok())
            return copied;
    }
    return Status::success();
}

QString Common::getfilesuffix(const QString& filepath)
{
    // mid(1) drops the dot and gives an empty string for an empty extension. The case is kept,
    // unlike in assetIdentify().
    return file_extension(filepath).mid(1);
}

// Draws distinct letters, so 26 is the largest possible length; 0 gives an empty string and 27 an
// error.
Result<QString> Common::getRandomStr(int length)
{
    if (length > 26 || length < 0)
        return Error(QStringLiteral("ValueError"), QStringLiteral("sample larger than population or is negative"));
    QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    auto* random = QRandomGenerator::global();
    // Shuffles from the end: position i swaps with a random one from 0 to i. bounded() excludes
    // its argument, so i + 1 lets a letter stay where it is, which an even shuffle needs.
    for (qsizetype i = letters.size() - 1; i > 0; --i)
        std::swap(letters[i], letters[static_cast<qsizetype>(random->bounded(static_cast<quint32>(i + 1)))]);
    return letters.left(length);
}

// Removes every keyword found in any of the lists and keeps the order of the rest: a, b, a, c
// against a list holding a leaves b, c. The keywords come by value, so the caller's list is
// unchanged.
QStringList Common::getLeftKeywords(const QMap<QString, QStringList>& data, QStringList keyword)
{
    for (const QStringList& values : data) {
        for (const QString& value : values)
            keyword.removeAll(value);
    }
    return keyword;
}

// The second value depends on the first: the lower-case extension without its dot on true ("A.PDF"
// gives "pdf"), a message with the name as given on false. "name." gives true with an empty
// extension.
std::pair<bool, QString> Common::assetIdentify(const QString& filename)
{
    const QString extension = file_extension(filename.toLower());
    if (extension.isEmpty())
        return { false, QStringLiteral("没有后缀名 ") + filename };
    return { true, extension.mid(1) };
}

// Runs Tesseract on one image and returns the recognised text. The cheap checks come first, so the
// program is started only for an existing image within the pixel limit and with both languages
// installed.
Result<QString> Common::getPicText(const QString& tess_path, const QString& path)
{
    // An absolute path cannot be mistaken for a command-line option, even if the file's name
    // begins with a dash.
    const QString image = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(image).isFile())
        return Error::fromErrno(ENOENT, image);
    // Held until the function returns, so other users of this lock wait for the whole recognition,
    // which may last two minutes.
    std::lock_guard lock(image_lock());
    // Tesseract reads a file it cannot decode as a list of image paths: only images go to it.
    if (!isImageForVips(image))
        return Error(QStringLiteral("ValueError"), QStringLiteral("not an image: %1").arg(image));
    if (const Status within = withinPixelLimit(image); !within)
        return within.error();
    if (!runsTesseractLanguages(tess_path))
        return Error(QStringLiteral("OSError"),
                     QStringLiteral("Tesseract at %1 does not run or lacks the languages chi_sim and eng").arg(tess_path));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps Tesseract to one OpenMP thread, so a single recognition does not occupy every core.
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // The arguments go to the program as a list without a shell, so spaces and quotes in the path
    // need no escaping. "stdout" takes the place of an output file name and makes Tesseract print
    // the text.
    process.start(tess_path, { image, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("chi_sim+eng") });
    if (!process.waitForStarted(10000))
        return Error(QStringLiteral("OSError"), QStringLiteral("cannot start %1").arg(tess_path));
    if (!process.waitForFinished(120000)) {
        // The short wait after the kill lets the process be collected before the QProcess object
        // is destroyed.
        process.kill();
        process.waitForFinished(2000);
        return Error(QStringLiteral("Timeout"), QStringLiteral("Tesseract did not finish: %1").arg(image));
    }
    // NormalExit only rules out a crash, so the exit code is tested too; the program's own error
    // output becomes the message.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return Error(QStringLiteral("OSError"),
                     QStringLiteral("Tesseract failed: %1").arg(QString::fromUtf8(process.readAllStandardError()).trimmed()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Decides by whether the flag text occurs in the program's output and does not look at the exit
// code. A program that cannot be started makes waitForFinished() return false, and so counts as
// absent.
bool Common::checkcommand(const QString& program, const QStringList& arguments, const QString& flag)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QProcess process;
    // Puts standard error into the same output, so the flag is found on either stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    return QString::fromUtf8(process.readAll()).contains(flag);
#else
    Q_UNUSED(program);
    Q_UNUSED(arguments);
    Q_UNUSED(flag);
    // On other platforms nothing is started and the answer is yes, so the three checks below say
    // nothing about the installation there.
    return true;
#endif
}

bool Common::checkollama()
{
    return checkcommand(QStringLiteral("ollama"), { QStringLiteral("-v") }, QStringLiteral("ollama version"));
}

bool Common::checkllava()
{
    // Searches the list of installed models, so any tag of llava counts.
    return checkcommand(QStringLiteral("ollama"), { QStringLiteral("list") }, QStringLiteral("llava"));
}

bool Common::checktessact(const QString& path)
{
    // Tesseract names the image libraries it was built with in its version output, and libjpeg is
    // the one looked for.
    return checkcommand(path, { QStringLiteral("-v") }, QStringLiteral("libjpeg"));
}

void Common::installllava()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // Returns at once with the process running on its own, and its result is not looked at;
    // checkllava() can tell later whether the model has arrived. ollama fetches a model that is
    // missing before it runs it.
    QProcess::startDetached(QStringLiteral("ollama"), { QStringLiteral("run"), QStringLiteral("llava:latest") });
#endif
}

} // namespace zev
