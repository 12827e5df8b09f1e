/*
 * Turns a sorting rule in plain language and a set of source folders into a checked plan of folder
 * and copy operations proposed by a language model. Files are collected, put in natural order and
 * capped, images are read for their content, and ranges of the list then go to the model one after
 * another. Each accepted batch shapes the next: its destinations become off limits, and its
 * folders and latest copies are quoted as context, so batches have to run in order. A cut-off
 * answer halves its range, a rejected one is asked for again with its errors, and the joined
 * operations are validated once more at the end.
 */
#include "engine/procedural/procedural_planner.h"

#include "common/file_identity.h"
#include "engine/worker_pool.h"
#include "extract/content_extractor.h"
#include "foundation/logger.h"
#include "models/ai_client_factory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <deque>
#include <utility>

#include <dirent.h>

namespace zev {

namespace {

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Purely textual: a relative path is resolved against the current directory and "." and ".." are
// folded, but links are not resolved and the path need not exist. The component-wise comparison in
// compute_source_base relies on this form.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

Qt::CaseSensitivity platformCase()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

// Without a callback a run cannot be cancelled. The callback is polled at several points of one
// run, so it has to keep answering true once the user has cancelled.
bool isCancelled(const PlanRunOptions& options)
{
    return options.cancel_check && options.cancel_check();
}

void report(const PlanRunOptions& options, const char* stage, const QString& detail)
{
    if (options.progress_callback)
        options.progress_callback(QString::fromLatin1(stage), detail);
}

// One piece of a natural-order key: text (lower case) or a number (ASCII digits without leading zeros).
struct KeyPart {
    bool number = false;
    QString text;
};

// "img007.png" becomes "img", 7, ".png", and "2020" becomes "", 2020, "". Because the first part
// is text and the kinds alternate, parts at the same index of two keys are of the same kind, which
// comparePart depends on.
std::vector<KeyPart> naturalKey(const QString& name)
{
    // Text and digit runs alternate, beginning and ending with a (possibly empty) text run.
    std::vector<KeyPart> parts;
    KeyPart current;
    for (const QChar c : name) {
        const bool digit = c.isDigit();
        // A change of kind closes the current run. A name that begins with a digit closes the
        // initial empty text run here, which keeps the alternation intact.
        if (digit != current.number) {
            parts.push_back(std::move(current));
            current = KeyPart{digit, QString()};
        }
        // Decimal digits of other scripts are mapped to ASCII, so that numbers can later be
        // compared by length and then character by character.
        current.text += digit ? QChar(u'0' + c.digitValue()) : c;
    }
    parts.push_back(std::move(current));
    // A name ending in digits gets an empty text part, so "a1" yields three parts: "a", 1 and "".
    if (parts.back().number)
        parts.push_back(KeyPart{});
    for (KeyPart& part : parts) {
        if (part.number) {
            int zeros = 0;
            // The bound leaves the last digit alone: "000" becomes "0", not an empty number.
            while (zeros + 1 < part.text.size() && part.text.at(zeros) == u'0')
                ++zeros;
            part.text.remove(0, zeros);
        } else {
            part.text = part.text.toLower();
        }
    }
    return parts;
}

int comparePart(const KeyPart& a, const KeyPart& b)
{
    // Looking at one side is enough, since both parts come from the same index of two alternating
    // keys.
    if (a.number) {
        // Without leading zeros the longer number is the larger one, so 9 sorts before 10 by
        // length alone. Numbers are never converted to an integer type, so a digit run of any
        // length cannot overflow.
        if (a.text.size() != b.text.size())
            return a.text.size() < b.text.size() ? -1 : 1;
        return a.text.compare(b.text);
    }
    if (codePointLess(a.text, b.text))
        return -1;
    return codePointLess(b.text, a.text) ? 1 : 0;
}

void sortNaturally(std::vector<FileEntry>& files)
{
    // Names such as "a1" and "a01", or "A" and "a", have equal keys and count as ties; the stable
    // sort leaves them in the order in which they were found.
    std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return naturalLess(a.name, b.name); });
}

// The entry for a file found at `info`, or nothing when it is not a regular file whose status can be read.
// The name is the relative path exactly as the file system spells it: on this platform "\\" is an ordinary
// character of a name, never a separator.
std::optional<FileEntry> entryFor(const QFileInfo& info, const QString& absPath, const QDir& base)
{
    // isFile() follows links, so a link to a regular file is accepted and listed under the link's
    // own path, while sockets, pipes and broken links drop out.
    if (!info.isFile())
        return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    // The relative name is what the model sees and what the validator is given as the list of
    // known sources, so it must be derived from the same base for the whole run.
    const QString name = base.relativeFilePath(absPath);
    if (name.isEmpty() || name == QLatin1String("..") || name.startsWith(QLatin1String("../")))
        return std::nullopt; // outside the source root: never listed
    // The modification time is kept in seconds with a fraction, and mtime_str multiplies it back
    // to milliseconds.
    return FileEntry{name, absPath, info.size(), modified.toMSecsSinceEpoch() / 1000.0};
}

// Whether a name can stand in the listing as it is: the prompt lists one file per line, so a control
// character (a line break among them) would break the listing's form.
bool isRepresentable(const QFileInfo& info)
{
    const QString name = info.fileName();
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// How many entries of `folder` have names that are not UTF-8 and would be listed otherwise. No text can
// name such a file (the folder listing leaves them out for that reason), so they can only be counted.
int countNonUtf8Names(const QString& folder)
{
    // A folder that cannot be opened counts as zero; it does not stop the collection.
    int count = 0;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            // Names with these prefixes are skipped by rule anyway, so they must not appear in the
            // warning's count. The same test also drops "." and "..".
            if (name.startsWith('.') || name.startsWith("~$"))
                continue;
            // Decoding replaces invalid bytes with U+FFFD, so encoding again gives other bytes
            // than the original. A valid UTF-8 name survives the round trip unchanged.
            if (QString::fromUtf8(name).toUtf8() != name)
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// The folders a collection never enters: the output folder and the timestamped siblings that the
// "suffix" policy writes beside it ("<output>_YYYYmmdd_HHMMSS"), so that copies of earlier runs are never
// listed as sources when the output lies inside a source folder.
std::vector<FileIdentity> outputFolders(const QString& outputRoot)
{
    std::vector<FileIdentity> folders;
    if (outputRoot.isEmpty())
        return folders;
    const QString output = cleanAbsolute(outputRoot);
    // Folders are remembered by identity and not by path text. The siblings are searched even when
    // the output folder itself yields no identity.
    if (const auto identity = fileIdentity(output))
        folders.push_back(*identity);
    const QFileInfo outputInfo(output);
    static const QRegularExpression stamp(QStringLiteral("^_\\d{8}_\\d{6}$"));
    for (const QFileInfo& sibling : QDir(outputInfo.path()).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString name = sibling.fileName();
        // The stamp is matched only against what follows the output's own name: for "sorted",
        // "sorted_20240102_030405" leaves "_20240102_030405" and is excluded, while "sorted_old"
        // remains an ordinary source folder.
        if (name.startsWith(outputInfo.fileName()) && stamp.match(name.mid(outputInfo.fileName().size())).hasMatch())
            if (const auto identity = fileIdentity(sibling.absoluteFilePath()))
                folders.push_back(*identity);
    }
    return folders;
}

// A folder whose identity cannot be determined counts as not excluded.
bool isOneOf(const QString& folder, const std::vector<FileIdentity>& folders)
{
    const auto identity = fileIdentity(folder);
    return identity && std::find(folders.begin(), folders.end(), *identity) != folders.end();
}

QFileInfoList listEntries(const QString& folder)
{
    // Hidden and system entries are requested so that the caller decides what to skip and can
    // count it. Sorting here would be wasted, since the collected files are sorted as a whole at
    // the end.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

QString firstErrors(const QStringList& errors, int count, const QString& separator)
{
    QStringList lines;
    for (int i = 0; i < std::min<int>(count, errors.size()); ++i)
        lines << QStringLiteral("- ") + errors.at(i);
    return lines.join(separator);
}

} // namespace

// ----- file entries --------------------------------------------------------------------------------------

QString FileEntry::size_human() const
{
    // Each unit starts at its exact power of 1024, and the value is rounded only afterwards: 1536
    // bytes give "2KB", 1572864 give "1.5MB", and 1048575, one byte short of a megabyte, gives
    // "1024KB".
    const double bytes = static_cast<double>(size);
    if (size < 1024)
        return QString::number(size) + QStringLiteral("B");
    if (size < 1048576)
        return QString::number(bytes / 1024.0, 'f', 0) + QStringLiteral("KB");
    if (size < 1073741824)
        return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral("MB");
    return QString::number(bytes / 1073741824.0, 'f', 2) + QStringLiteral("GB");
}

QString FileEntry::mtime_str() const
{
    // The text is in local time to the minute. An invalid time gives an empty string, which the
    // prompt leaves out.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(mtime * 1000.0));
    if (!time.isValid())
        return QString();
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

PromptFileEntry FileEntry::to_prompt_entry() const
{
    return PromptFileEntry{name, size_human(), mtime_str(), QString()};
}

// The base class takes the kind first and the message second, the reverse of this constructor.
PlannerError::PlannerError(const QString& message, const QString& kind)
    : Error(kind, message)
{
}

// Being a PlannerError too, a cancellation also lands in handlers for that type; a caller that
// wants to tell the two apart must catch this one first or look at the kind.
PlannerCancelled::PlannerCancelled()
    : PlannerError(u("用户取消了规划。"), QStringLiteral("PlannerCancelled"))
{
}

// ----- source files --------------------------------------------------------------------------------------

bool naturalLess(const QString& a, const QString& b)
{
    // The first differing part decides: "img2" comes before "img10" because 2 is less than 10.
    // When all common parts are equal the shorter key wins, which puts "a" before "a1".
    const std::vector<KeyPart> ka = naturalKey(a);
    const std::vector<KeyPart> kb = naturalKey(b);
    const std::size_t common = std::min(ka.size(), kb.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int order = comparePart(ka[i], kb[i]);
        if (order != 0)
            return order < 0;
    }
    return ka.size() < kb.size();
}

bool _is_skippable_name(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("~$"));
}

// Finds the deepest folder that contains all the given ones by comparing whole path components.
// "/data/a" and "/data/ab" therefore share "/data", although their text agrees for longer.
Result<QString> compute_source_base(const QStringList& folders)
{
    if (folders.isEmpty())
        return Error(QStringLiteral("PlannerError"), u("没有可用的源文件夹"));
    QStringList absolute;
    for (const QString& folder : folders)
        absolute << cleanAbsolute(folder);
    // A single folder is its own base, so its files are named without the folder's name in front.
    if (absolute.size() == 1)
        return absolute.first();

    const QString& first = absolute.first();
    const bool fromRoot = first.startsWith(QLatin1Char('/'));
    const QStringList firstParts = first.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // This count can only shrink: each further folder is compared up to the components that all
    // earlier ones share.
    qsizetype common = firstParts.size();
    for (const QString& other : absolute.mid(1)) {
        if (other.startsWith(QLatin1Char('/')) != fromRoot)
            return Error(QStringLiteral("PlannerError"), u("源文件夹没有共同的上级目录"));
        const QStringList parts = other.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        qsizetype same = 0;
        while (same < common && same < parts.size() && QString::compare(firstParts.at(same), parts.at(same), platformCase()) == 0)
            ++same;
        common = same;
    }
    // Paths that begin with "/" always share at least the root, so no common component is an error
    // only for drive paths.
    if (common == 0 && !fromRoot) // different drives
        return Error(QStringLiteral("PlannerError"), u("源文件夹没有共同的上级目录"));
    QString base = (fromRoot ? QStringLiteral("/") : QString()) + firstParts.mid(0, common).join(QLatin1Char('/'));
    // "D:/a" and "D:/b" share just "D:", which without the slash would mean the current folder of
    // that drive and not its root.
    if (!fromRoot && common == 1)
        base += QLatin1Char('/'); // a drive root
    return base;
}

// Walks the chosen folders and returns their files in natural order, named relative to one base.
// Folders that are missing or belong to the output are passed over without an error, so an empty
// result is possible and left to the caller to judge.
std::vector<FileEntry> collect_source_files_multi(const QStringList& folders, bool recursive, const std::optional<QString>& base,
                                                  const QString& output_root)
{
    QString root;
    if (base) {
        root = cleanAbsolute(*base);
    } else {
        Result<QString> computed = compute_source_base(folders);
        if (!computed.ok())
            throw PlannerError(computed.error().text());
        root = computed.value();
    }
    const QDir baseDir(root);

    const std::vector<FileIdentity> excluded = outputFolders(output_root);
    std::vector<FileEntry> files;
    // Chosen folders may overlap, as when "/data" and "/data/a" are both selected. The absolute
    // path decides, so a file reached twice is listed once.
    QSet<QString> taken;
    int unrepresentable = 0;
    const auto take = [&](const QFileInfo& info) {
        if (_is_skippable_name(info.fileName()))
            return;
        if (!isRepresentable(info)) {
            ++unrepresentable;
            return;
        }
        const QString absPath = QDir::cleanPath(info.absoluteFilePath());
        if (taken.contains(absPath))
            return;
        // The path is marked as taken only when an entry was made.
        if (std::optional<FileEntry> entry = entryFor(info, absPath, baseDir)) {
            taken.insert(absPath);
            files.push_back(std::move(*entry));
        }
    };

    for (const QString& folder : folders) {
        const QString start = cleanAbsolute(folder);
        if (!QFileInfo(start).isDir() || isOneOf(start, excluded))
            continue;
        // An explicit stack replaces recursion, so a deep tree cannot exhaust the call stack. The
        // visiting order affects only the order of ties in the final sort.
        std::vector<QString> pending{start};
        while (!pending.empty()) {
            const QString current = pending.back();
            pending.pop_back();
            unrepresentable += countNonUtf8Names(current);
            for (const QFileInfo& info : listEntries(current)) {
                if (info.isDir()) {
                    // Links to folders are not followed (no loops, nothing from outside the chosen trees).
                    if (!recursive || info.isSymLink() || info.fileName().startsWith(QLatin1Char('.')))
                        continue;
                    if (!isRepresentable(info))
                        ++unrepresentable;
                    else if (!isOneOf(info.absoluteFilePath(), excluded))
                        pending.push_back(QDir::cleanPath(info.absoluteFilePath()));
                    continue;
                }
                // Names that are not UTF-8 are counted per folder above; control characters are
                // checked here per file and per subfolder. Both go into a single warning.
                take(info);
            }
            if (!recursive)
                break;
        }
    }
    if (unrepresentable > 0)
        logger().warning(u("[ProcedurePlanner] 已跳过 ") + QString::number(unrepresentable)
                         + u(" 个名称含控制字符或非 UTF-8 字节的文件或文件夹（无法在清单中准确表示）"));
    sortNaturally(files);
    return files;
}

// Takes only the files directly inside one folder. The checks come first because the shared
// collector skips an unusable folder silently, whereas here the user should learn why nothing was
// found.
std::vector<FileEntry> collect_source_files(const QString& source_root)
{
    const QString root = cleanAbsolute(source_root);
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir())
        throw PlannerError(u("源文件夹不存在或不是目录: ") + source_root);
    // On Unix a folder needs read permission to be listed and execute permission for its entries
    // to be examined.
    if (!rootInfo.isReadable() || !rootInfo.isExecutable())
        throw PlannerError(u("无法读取源文件夹: ") + QStringLiteral("Permission denied: ") + source_root);
    return collect_source_files_multi({root}, false, root);
}

// ----- the planner ---------------------------------------------------------------------------------------

ProcedurePlanner::ProcedurePlanner(std::shared_ptr<AIClientFactory> client_factory, QString language, int max_retries,
                                   double llm_timeout, std::shared_ptr<ContentExtractor> content_extractor,
                                   int extract_workers, int extract_max_chars)
    : m_factory(std::move(client_factory))
    , m_language(std::move(language))
    , m_maxRetries(std::max(1, max_retries))
    , m_llmTimeout(llm_timeout)
    , m_extractor(std::move(content_extractor))
    , m_extractWorkers(std::max(1, extract_workers))
    , m_extractMaxChars(extract_max_chars)
{
}

// Gives the model a short memory of earlier batches so that numbering and grouping continue. The
// first batch has none and gets an empty string, and the limits of 40 folders and 8 copies keep
// the prompt from growing with the plan.
QString ProcedurePlanner::_build_carry_context(int placed, int total, const QStringList& created_folders,
                                              const QStringList& recent_copies)
{
    if (placed <= 0)
        return QString();
    QStringList lines;
    lines << u("已规划 ") + QString::number(placed) + QLatin1Char('/') + QString::number(total) + u(" 个文件。");
    if (!created_folders.isEmpty())
        lines << u("已创建的部分目录：") + created_folders.mid(0, 40).join(u("、"));
    if (!recent_copies.isEmpty())
        lines << u("最近几条放置示例：") + recent_copies.mid(std::max<qsizetype>(0, recent_copies.size() - 8)).join(u("；"));
    lines << u("请接续上面的分组/编号/序号继续（例如组号、序号、年份分类要连贯），且不要让新的目标路径与已用过的重复。");
    return lines.join(QLatin1Char('\n'));
}

// With 11 errors the model sees the first 8 and one line saying that 3 more must be fixed, so it
// does not take the shown ones for the full list.
QString ProcedurePlanner::_build_retry_feedback(const QStringList& errors)
{
    QString feedback = firstErrors(errors, 8, QStringLiteral("\n"));
    if (errors.size() > 8)
        feedback += QStringLiteral("\n- ") + u("...（还有 ") + QString::number(errors.size() - 8) + u(" 个类似错误，全部都要修复）");
    return feedback;
}

// Maps the absolute path of each image to its recognised text. An image that fails, times out or
// yields nothing is simply absent, and the file is then planned by name, size and date alone.
QHash<QString, QString> ProcedurePlanner::_extract_image_contents(const std::vector<FileEntry>& files,
                                                                  const PlanRunOptions& options) const
{
    QHash<QString, QString> contents;
    if (!m_extractor)
        return contents;
    const QSet<QString>& imageExtensions = ContentExtractor::imageExtensions();
    std::vector<QString> images;
    for (const FileEntry& file : files) {
        // suffix() comes without the dot and the extension set is queried with it: "Photo.JPG" is
        // looked up as ".jpg".
        const QString suffix = QFileInfo(file.abs_path).suffix().toLower();
        if (!suffix.isEmpty() && imageExtensions.contains(QLatin1Char('.') + suffix))
            images.push_back(file.abs_path);
    }
    if (images.empty())
        return contents;
    if (isCancelled(options))
        throw PlannerCancelled();

    // The count is taken now because the list itself is moved into the pool below.
    const int total = static_cast<int>(images.size());
    report(options, "extracting", u("正在识别图片内容... 0/") + QString::number(total));

    WorkerPool pool(m_extractWorkers, QStringLiteral("proc_extract"));
    // The operation owns what it touches: a timed-out image keeps its worker (and the extractor) alive.
    const std::shared_ptr<ContentExtractor> extractor = m_extractor;
    const int maxChars = m_extractMaxChars;
    int done = 0;
    pool.map(
        [extractor, maxChars](const QString& path) -> QString {
            const ExtractionResult result = extractor->extract(path, maxChars);
            return result.ok() ? result.text.trimmed() : QString();
        },
        std::move(images), std::chrono::milliseconds(120'000),
        [&](const QString& path, const WorkerResult<QString, QString>& result) {
            ++done;
            if (result.success() && result.result && !result.result->isEmpty())
                contents.insert(path, *result.result);
            report(options, "extracting", u("正在识别图片内容... ") + QString::number(done) + QLatin1Char('/') + QString::number(total));
            // This only asks the pool to stop. The exception is thrown by the check after map()
            // returns, and the texts gathered so far are dropped with it.
            if (isCancelled(options))
                pool.request_stop();
        });

    if (isCancelled(options))
        throw PlannerCancelled();
    logger().info(u("[ProcedurePlanner] 图片内容识别完成 ") + QString::number(contents.size()) + QLatin1Char('/') + QString::number(total));
    return contents;
}

// Runs the whole planning. With source_folders set, their common base replaces the source_root
// argument for names, prompts and the resulting plan; otherwise source_root is used and its
// subfolders are not entered.
Plan ProcedurePlanner::plan(const QString& user_rule, const QString& source_root, const QString& output_root,
                            const PlanRunOptions& options) const
{
    if (user_rule.trimmed().isEmpty())
        throw PlannerError(u("整理规则不能为空。请在提示词框里描述你想要的整理方式。"));
    if (options.mode != QLatin1String("copy") && options.mode != QLatin1String("move"))
        throw PlannerError(u("非法的 mode: '") + options.mode + QLatin1Char('\''));

    report(options, "scanning", u("正在扫描源文件..."));
    QString root = source_root;
    std::vector<FileEntry> files;
    if (!options.source_folders.isEmpty()) {
        Result<QString> base = compute_source_base(options.source_folders);
        if (!base.ok())
            throw PlannerError(u("选中的文件夹分布在不同磁盘，无法一起整理。请把它们放到同一磁盘下再试。"));
        root = base.value();
        files = collect_source_files_multi(options.source_folders, options.recursive, root, output_root);
    } else {
        files = collect_source_files(source_root);
    }
    if (files.empty())
        throw PlannerError(u("源文件夹是空的或没有可处理的文件: ") + root);

    if (!options.exclude.isEmpty()) {
        // Compared by name relative to the base, so the excluded names must come from a run with
        // the same base. Excluding before the cap lets a follow-up run reach files that an earlier
        // one cut off.
        std::erase_if(files, [&](const FileEntry& file) { return options.exclude.contains(file.name); });
        if (files.empty())
            throw PlannerError(u("这些源文件夹的文件都已整理完成，没有需要继续处理的了。"));
    }

    // A missing, zero or negative limit means MAX_FILES_V1, and a larger one is lowered to it.
    const int cap = options.max_files && *options.max_files > 0 ? std::min(*options.max_files, MAX_FILES_V1) : MAX_FILES_V1;
    const int found = static_cast<int>(files.size());
    if (found > cap) {
        if (!options.truncate)
            throw PlannerError(u("单次最多处理 ") + QString::number(cap) + u(" 个文件，当前文件夹有 ") + QString::number(found)
                               + u(" 个。请分多次处理，或缩小选择范围。"));
        logger().warning(u("[ProcedurePlanner] 文件数 ") + QString::number(found) + u(" 超过本次上限 ") + QString::number(cap)
                         + u("，按用户确认只处理前 ") + QString::number(cap) + u(" 个。"));
        // The list is already sorted, so the first files in natural order are the ones kept.
        files.resize(static_cast<std::size_t>(cap));
    }

    const int total = static_cast<int>(files.size());
    const QHash<QString, QString> contents = _extract_image_contents(files, options);

    const QString systemPrompt = build_system_prompt(m_language);
    std::deque<std::pair<int, int>> queue;
    // Ranges are half-open: with a chunk size of 50, 120 files would give [0,50), [50,100) and
    // [100,120).
    for (int start = 0; start < total; start += PLAN_CHUNK_SIZE)
        queue.emplace_back(start, std::min(start + PLAN_CHUNK_SIZE, total));

    std::vector<PlanOp> accepted;
    QSet<QString> claimed;
    QStringList createdFolders;
    QStringList recentCopies;
    int placed = 0;

    while (!queue.empty()) {
        if (isCancelled(options))
            throw PlannerCancelled();
        const auto [start, end] = queue.front();
        queue.pop_front();
        const int count = end - start;
        const std::vector<FileEntry> batch(files.begin() + start, files.begin() + end);

        report(options, "planning", u("AI 正在分批规划... 已完成 ") + QString::number(placed) + QLatin1Char('/')
                                        + QString::number(total) + u(" 个文件 (") + QString::number(placed * 100 / total)
                                        + u("%)"));
        const QString carry = _build_carry_context(placed, total, createdFolders, recentCopies);
        const QString note = u("整体共 ") + QString::number(total) + u(" 个文件，分多批规划；本批 ") + QString::number(count)
            + u(" 个，之前已规划 ") + QString::number(placed) + u(" 个。只规划本批清单内的文件，不要引用其它批次的文件名。");

        ChunkAnswer answer = _plan_one_chunk(user_rule, root, output_root, options.mode, batch, contents, systemPrompt,
                                             note, carry, claimed);
        if (answer.truncated) {
            // This limit is what ends the halving; a range this small that still does not fit
            // makes the whole run fail.
            if (count <= MIN_CHUNK_SIZE)
                throw PlannerError(u("AI 输出超出长度上限被截断：即使每批只规划 ") + QString::number(count)
                                   + u(" 个文件仍然装不下。请缩短整理规则、减少单次文件数量，或更换支持更长输出的模型。"));
            const int mid = start + count / 2;
            logger().warning(QStringLiteral("[ProcedurePlanner] ") + u("批次截断，二分重试: [") + QString::number(start)
                             + QLatin1Char(',') + QString::number(end) + u(") -> [") + QString::number(start) + QLatin1Char(',')
                             + QString::number(mid) + u(") + [") + QString::number(mid) + QLatin1Char(',') + QString::number(end)
                             + QLatin1Char(')'));
            // The second half is pushed first so that the first half ends up in front and the
            // files keep their order. For [0,25) the queue then starts with [0,12) and [12,25).
            // Nothing of the cut answer is kept, and placed stays unchanged.
            queue.emplace_front(mid, end);
            queue.emplace_front(start, mid);
            continue;
        }

        for (PlanOp& op : answer.operations) {
            if (const auto* copy = std::get_if<CopyOp>(&op)) {
                // Later batches are validated against these destinations. The operation has to be
                // read before it is moved into accepted below, because copy and folder point into
                // it.
                claimed.insert(copy->dst);
                recentCopies << copy->src + QStringLiteral(" -> ") + copy->dst;
                if (recentCopies.size() > 8)
                    recentCopies.removeFirst();
            } else if (const auto* folder = std::get_if<MkdirOp>(&op)) {
                if (createdFolders.size() < 40 && !createdFolders.contains(folder->path))
                    createdFolders << folder->path;
            }
            accepted.push_back(std::move(op));
        }
        // Counts the files of the batch, not its copy operations.
        placed += count;
    }

    if (accepted.empty())
        throw PlannerError(u("AI 没有生成任何整理操作。请检查整理规则是否清晰。"));

    // The whole plan passes the validator once more (every batch was checked on its own) and gets its folders
    // completed there: what leaves the planner is always a checked plan.
    Plan draft;
    draft.mode = options.mode;
    draft.source_root = root;
    draft.output_root = output_root;
    draft.operations = std::move(accepted);
    QStringList allNames;
    for (const FileEntry& file : files)
        allNames << file.name;
    Plan result;
    try {
        // The claimed set stays empty here, as it holds the very destinations that this draft
        // contains. The names now cover all batches, not just one.
        result = parse_and_validate(draft.to_json(), allNames, root, output_root, options.mode, {}, true);
    } catch (const PlanValidationError& error) {
        throw PlannerError(u("AI 多次未能生成符合规则的整理方案。") + u("\n最后一次错误：\n")
                           + firstErrors(error.errors(), 5, QStringLiteral("\n")));
    }
    result.source_root = root;
    result.output_root = output_root;
    logger().info(u("[ProcedurePlanner] 规划成功 (分批) mkdir=") + QString::number(result.mkdir_count()) + u(" copy=")
                  + QString::number(result.copy_count()) + u(" referenced_sources=")
                  + QString::number(result.referenced_sources().size()) + QLatin1Char('/') + QString::number(total));
    return result;
}

// Asks for one batch until an answer passes, at most m_maxRetries times. It changes nothing
// outside itself: a truncated answer is only reported back, and plan() decides about splitting and
// records what was accepted.
ProcedurePlanner::ChunkAnswer ProcedurePlanner::_plan_one_chunk(const QString& user_rule, const QString& source_root,
                                                                const QString& output_root, const QString& mode,
                                                                const std::vector<FileEntry>& batch,
                                                                const QHash<QString, QString>& contents,
                                                                const QString& system_prompt, const QString& chunk_info,
                                                                const QString& carry_context,
                                                                const QSet<QString>& claimed_dsts) const
{
    QStringList listed;
    std::vector<PromptFileEntry> entries;
    for (const FileEntry& file : batch) {
        listed << file.name;
        PromptFileEntry entry = file.to_prompt_entry();
        // Files without recognised content get an empty string here, which the prompt leaves out.
        entry.content = contents.value(file.abs_path);
        entries.push_back(std::move(entry));
    }

    QString feedback;
    QStringList lastErrors;
    for (int attempt = 1; attempt <= m_maxRetries; ++attempt) {
        const QString userPrompt = build_user_prompt(user_rule, source_root, output_root, entries, m_language, feedback,
                                                     chunk_info, carry_context);
        const ChatMessages messages{ChatMessage::system(system_prompt), ChatMessage::user(userPrompt)};
        ReplyWithMeta reply;
        try {
            reply = m_factory->call_with_retry(messages, 1, m_llmTimeout, return_meta);
        } catch (...) {
            // Has to be called inside the handler, where the exception is still current.
            const Error error = Error::fromCurrentException();
            logger().error(u("[ProcedurePlanner] LLM 调用失败 (batch attempt ") + QString::number(attempt) + u("): ")
                           + error.describe());
            lastErrors = QStringList{u("LLM 调用失败: ") + error.text()};
            // A failed call uses up one attempt. The feedback is left as it was, so errors from an
            // earlier rejected answer are still sent with the next prompt.
            continue;
        }

        // Tested before parsing, so that a cut-off answer is not accepted even if its text happens
        // to parse.
        if (reply.finish_reason && *reply.finish_reason == QLatin1String("length")) {
            logger().warning(u("[ProcedurePlanner] 批次输出被截断 (finish_reason=length, batch=") + QString::number(batch.size())
                             + u(" 个文件)"));
            return ChunkAnswer{true, {}};
        }

        try {
            // Only this batch's names are given as known sources, although the model is told of
            // earlier files in the carried context.
            Plan checked = parse_and_validate(reply.text, listed, source_root, output_root, mode, claimed_dsts, false);
            return ChunkAnswer{false, std::move(checked.operations)};
        } catch (const PlanJSONDecodeError& error) {
            logger().warning(u("[ProcedurePlanner] 批次 JSON 解析失败，按截断处理并二分: ") + error.text());
            // Broken JSON is not retried at the same size, whatever attempts remain: the smaller
            // batches need shorter answers.
            return ChunkAnswer{true, {}};
        } catch (const PlanValidationError& error) {
            const QStringList& errors = error.errors();
            logger().warning(u("[ProcedurePlanner] 批次校验失败 attempt=") + QString::number(attempt) + u(" errors=")
                             + QString::number(errors.size()) + u(": ") + errors.mid(0, 3).join(QStringLiteral("; ")));
            lastErrors = errors;
            // Replaces the previous feedback, so the next prompt names only the errors of the
            // latest validated answer.
            feedback = _build_retry_feedback(errors);
        }
    }

    // Reached when every attempt failed by a call error or a rejected answer; the errors shown are
    // those of the last attempt.
    QString message = u("AI 多次未能生成符合规则的整理方案。");
    if (!lastErrors.isEmpty())
        message += u("\n最后一次错误：\n") + firstErrors(lastErrors, 5, QStringLiteral("\n"));
    throw PlannerError(message);
}

} // namespace zev
