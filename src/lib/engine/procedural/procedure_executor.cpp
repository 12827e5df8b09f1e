/*
 * Carries out a plan on disk: it settles the output folder, creates the plan's folders, copies the
 * files and, in move mode, deletes the sources last. One ExecutionResult collects counts and
 * messages through all of these phases. An unusable output folder or a folder that cannot be
 * created ends the run, whereas a copy that fails is recorded and the next one is tried. The copy
 * loop hands its successes to the delete phase, which removes a source only when it still finds
 * one of its copies. Cancelling is polled between steps, so a copy under way is finished first.
 */
#include "procedure_executor.h"

#include "common/file_identity.h"
#include "common/file_mover.h"
#include "foundation/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace zev {

namespace {

// Thrown inside output-root preparation for the cancel policy.
struct PrepareCancelled {};
// Thrown inside output-root preparation with the failure's text.
struct PrepareFailed {
    QString text;
};

// Gives texts such as "[Errno 20] Not a directory: '/out/a'". The error text and the path go into
// one arg() call, which replaces both in a single pass; chained calls would take a "%3" inside a
// path for a placeholder.
QString systemError(int errnoValue, const QString& path)
{
    return QStringLiteral("[Errno %1] %2: '%3'").arg(errnoValue).arg(QString::fromLocal8Bit(std::strerror(errnoValue)), path);
}

// Uses lstat, so a link is reported as a link and a dangling one still counts as present. nullopt
// stands for every failure of the call, not only for a name that does not exist.
std::optional<struct stat> linkStatus(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// The path, cleaned, when it lies at or below root (lexically); nullopt otherwise.
std::optional<QString> insideRoot(const QString& root, const QString& path)
{
    // Cleaning comes first, so "/out/a/../../x" turns into "/x" and is refused. The slash appended
    // to the root keeps "/out2/f" from passing as part of "/out"; a root of "/" already ends in
    // one. Links are not resolved here, which is why run() also calls passesThroughLink.
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (cleanPath == cleanRoot || cleanPath.startsWith(cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/')))
        return cleanPath;
    return std::nullopt;
}

// Creates every missing folder of `rel` below `root`, one component at a time, refusing a component that is
// a symbolic link or not a folder. Returns an error text, empty on success.
QString makeFoldersBelow(const QString& root, const QString& rel)
{
    QString current = QDir::cleanPath(root);
    for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The components are appended without cleaning, so a ".." let through here would climb out
        // of root one mkdir at a time.
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return QStringLiteral("路径跳出输出文件夹: ") + rel;
        current += QLatin1Char('/') + part;
        if (const auto st = linkStatus(current)) {
            if (S_ISLNK(st->st_mode))
                return QStringLiteral("路径中含有符号链接，拒绝跟随: '") + current + QLatin1Char('\'');
            if (!S_ISDIR(st->st_mode))
                return systemError(ENOTDIR, current);
            continue;
        }
        // Another process may create the folder between the lstat above and this call, so EEXIST
        // is no failure yet. The second lstat decides: what now has the name must be a real
        // folder, not a link or a file.
        if (::mkdir(QFile::encodeName(current).constData(), 0777) != 0 && errno != EEXIST)
            return systemError(errno, current);
        const auto made = linkStatus(current);
        if (!made || !S_ISDIR(made->st_mode))
            return systemError(ENOTDIR, current);
    }
    return {};
}

// Whether any component strictly below root up to `path` is a symbolic link.
bool passesThroughLink(const QString& root, const QString& path)
{
    // Expects path to lie at or below root, since the root's length is simply cut off the front.
    // For root "/out" and path "/out/a/b" it looks at "/out/a" and then "/out/a/b"; links in the
    // root itself or above it are accepted. The walk ends at the first missing component, because
    // nothing can exist below it.
    const QString cleanRoot = QDir::cleanPath(root);
    const QString rest = QDir::cleanPath(path).mid(cleanRoot.size());
    QString current = cleanRoot;
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        const auto st = linkStatus(current);
        if (!st)
            return false;
        if (S_ISLNK(st->st_mode))
            return true;
    }
    return false;
}

// Copies source to target, replacing a regular file there (the copy is finished in a hidden sibling and
// renamed over the name, which replaces the name itself and never follows a link). Returns an error text,
// empty on success.
QString copyReplacing(const QString& source, const QString& target)
{
    // Three cases follow from what has the name now: nothing means a plain copy, a regular file is
    // replaced, and a link, a folder or any other kind of entry is refused and left as it is.
    const auto existing = linkStatus(target);
    if (!existing) {
        const Status copied = copyEntry(source, target);
        return copied.ok() ? QString() : copied.error().text();
    }
    if (S_ISLNK(existing->st_mode))
        return QStringLiteral("目标是符号链接，拒绝覆盖: '") + target + QLatin1Char('\'');
    if (!S_ISREG(existing->st_mode))
        return systemError(EISDIR, target);
    const Status copied = copyFileReplacing(source, target);
    return copied.ok() ? QString() : copied.error().text();
}

// The source file a plan's `src` names below root: the name exactly as written. Only when no such entry
// exists is a "\\" in it read as a separator, and only when exactly one of the readings (each "\\" kept
// or taken as "/") exists; "\\" is an ordinary character of a name on this platform.
QString resolveSource(const QString& root, const QString& src)
{
    const QString exact = QDir::cleanPath(root + QLatin1Char('/') + src);
    const qsizetype backslashes = src.count(QLatin1Char('\\'));
    // An entry with the literal name wins, even when another reading exists too. The limit of 10
    // backslashes bounds the search below to 1023 lookups; beyond it the name is used as written.
    if (linkStatus(exact) || backslashes == 0 || backslashes > 10)
        return exact;
    std::vector<qsizetype> positions;
    for (qsizetype i = 0; i < src.size(); ++i)
        if (src.at(i) == QLatin1Char('\\'))
            positions.push_back(i);
    std::optional<QString> found;
    // Each bit of pattern stands for one backslash, and a set bit turns it into "/". For "a\b\c"
    // the patterns 1, 2 and 3 give "a/b\c", "a\b/c" and "a/b/c". Pattern 0 would be the literal
    // name, which was already looked up above.
    for (quint32 pattern = 1; pattern < (1u << positions.size()); ++pattern) {
        QString reading = src;
        for (std::size_t bit = 0; bit < positions.size(); ++bit)
            if (pattern & (1u << bit))
                reading[positions[bit]] = QLatin1Char('/');
        const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + reading);
        if (!linkStatus(candidate))
            continue;
        if (found)
            return exact; // two readings exist: ambiguous, so the name stays as written (and is not found)
        found = candidate;
    }
    return found.value_or(exact);
}

// Compares device and inode after following links, so it also recognises one file under two
// hard-linked names. A target that does not exist yet makes stat fail and gives false, which is
// the usual case for a new copy.
bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

// Skipped copies do not count against success. Neither does mkdir_failed by itself: a plan made
// only of folders reports its failure through the word "致命" in the error text, so the fatal
// messages in run() must keep that word.
bool ExecutionResult::success() const
{
    if (cancelled || copy_failed > 0)
        return false;
    return std::none_of(errors.begin(), errors.end(), [](const QString& e) {
        return e.contains(QStringLiteral("致命")) || e.contains(QLatin1String("FATAL"));
    });
}

ProcedureExecutor::ProcedureExecutor(ProgressCallback progress_callback, LogCallback log_callback)
    : m_progress(std::move(progress_callback))
    , m_log(std::move(log_callback))
{
}

// The callback is optional. Calling an empty std::function throws std::bad_function_call, which
// run() would report as a fatal error.
void ProcedureExecutor::progress(int current, int total, const QString& description) const
{
    if (m_progress)
        m_progress(current, total, description);
}

void ProcedureExecutor::log(const QString& message) const
{
    if (m_log)
        m_log(message);
}

// Records the cancellation in the result, after which the caller must return at once. The counts
// stay as they were reached: work not started is not counted as failed on this way out, unlike
// after a fatal error.
bool ProcedureExecutor::_check_cancel(ExecutionResult& result) const
{
    if (!m_cancelled.load())
        return false;
    result.cancelled = true;
    return true;
}

QString ProcedureExecutor::_join_native(const QString& root, const QString& rel)
{
    return _join_relative(root, rel);
}

namespace {

// Returns the folder to write to; throws PrepareCancelled for the cancel policy and PrepareFailed on failure.
QString prepareOutputRoot(const QString& outputRoot, const QString& policy, const ProcedureExecutor::LogCallback& log)
{
    if (outputRoot.isEmpty())
        throw PrepareFailed{QStringLiteral("output_root 为空")};
    const QFileInfo info(outputRoot);
    if (!info.exists()) {
        if (!QDir().mkpath(outputRoot))
            throw PrepareFailed{systemError(errno ? errno : EACCES, outputRoot)};
        return outputRoot;
    }
    if (!info.isDir())
        throw PrepareFailed{QStringLiteral("输出路径已存在且不是目录: ") + outputRoot};
    QDir dir(outputRoot);
    // Must come before the listing: entryList returns an empty list for a folder that cannot be
    // read, and the folder would then pass as empty below.
    if (!dir.isReadable())
        throw PrepareFailed{QStringLiteral("无法读取输出目录: ") + systemError(EACCES, outputRoot)};
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Names beginning with "." are not counted, so a folder holding only ".DS_Store" is used
    // directly and the policy is not consulted at all.
    const qsizetype visible = std::count_if(entries.begin(), entries.end(), [](const QString& n) { return !n.startsWith(QLatin1Char('.')); });
    if (visible == 0)
        return outputRoot;
    if (policy == QLatin1String(CONFLICT_OVERWRITE)) {
        if (log)
            log(QStringLiteral("输出文件夹已存在 %1 项，按【覆盖】策略继续。").arg(visible));
        return outputRoot;
    }
    if (policy == QLatin1String(CONFLICT_SUFFIX)) {
        QString base = outputRoot;
        // Without this, "/out/" would put the new folder inside the old one as "/out/_<time>"
        // instead of beside it as "/out_<time>".
        while (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))
            base.chop(1);
        // The collector in procedural_planner.h passes over siblings named in exactly this
        // pattern. A different format here would let a later run collect its own earlier output as
        // source files.
        const QString redirected = base + QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMdd_HHmmss"));
        if (!QDir().mkpath(redirected))
            throw PrepareFailed{systemError(errno ? errno : EACCES, redirected)};
        if (log)
            log(QStringLiteral("输出文件夹已存在内容，自动重定向到: ") + redirected);
        return redirected;
    }
    if (policy == QLatin1String(CONFLICT_CANCEL))
        throw PrepareCancelled{};
    throw PrepareFailed{QStringLiteral("未知的 conflict_policy: '") + policy + QLatin1Char('\'')};
}

} // namespace

// The phases depend on their order. All copies are finished before the first deletion because one
// source may go to several destinations, and each of its copies needs the file in place.
ExecutionResult ProcedureExecutor::run(const Plan& plan, const QString& conflict_policy, const QStringList& source_folders)
{
    ExecutionResult result;
    result.total_ops = static_cast<int>(plan.operations.size());
    result.output_root_used = plan.output_root;

    std::vector<MkdirOp> folders;
    std::vector<CopyOp> copies;
    for (const PlanOp& op : plan.operations) {
        if (const auto* m = std::get_if<MkdirOp>(&op))
            folders.push_back(*m);
        else
            copies.push_back(std::get<CopyOp>(op));
    }
    // A run that ends on a fatal error leaves the folders and copies it had not reached undone: they count as
    // failed, so the summary never reads "0 failed" for a plan of which nothing was carried out.
    std::size_t foldersReached = 0;
    // Called on the fatal exits only. With 3 folders of which the second fails, mkdir_failed is 1
    // and foldersReached is 2, so one more is added and it ends at 2. copy_failed is assigned
    // rather than added to, so failures already counted are not counted twice: 5 copies with 2
    // done and 1 skipped give 2.
    const auto countUnreachedAsFailed = [&] {
        result.mkdir_failed += static_cast<int>(folders.size() - foldersReached);
        // Every copy reached ends as copied, skipped or failed; one an exception broke off counts as failed too.
        result.copy_failed = static_cast<int>(copies.size()) - result.copy_success - result.copy_skipped;
    };
    try {
        QString output;
        try {
            output = prepareOutputRoot(plan.output_root, conflict_policy, m_log);
        } catch (const PrepareCancelled&) {
            result.cancelled = true;
            return result;
        } catch (const PrepareFailed& failure) {
            const QString text = QStringLiteral("致命错误：无法准备输出文件夹 '") + plan.output_root + QStringLiteral("': ") + failure.text;
            result.errors << text;
            log(text);
            logger().error(QStringLiteral("[ProcedureExecutor] ") + text);
            countUnreachedAsFailed();
            return result;
        }
        // The plan keeps its original path, so from here on only output and root are used for
        // writing, and the caller learns the real folder from output_root_used.
        if (output != plan.output_root) {
            result.output_root_used = output;
            log(QStringLiteral("输出路径已重定向到: ") + output);
        }
        const QString root = QDir::cleanPath(QFileInfo(output).absoluteFilePath());

        // The folders this run reads from, by identity, then the output root: a destination whose nearest
        // enclosing one of them is a source would write into a source (and could replace a file not yet
        // copied). An output inside a source is fine: nothing below it is ever a source.
        std::vector<FileIdentity> roots;
        QStringList sourceRoots = source_folders;
        sourceRoots << plan.source_root;
        // A folder without an identity, such as a missing one, is left out, so sourceCount is
        // taken from roots and not from the list of paths. The output root comes after the sources
        // and therefore has the index sourceCount.
        for (const QString& folder : sourceRoots)
            if (const auto identity = fileIdentity(folder))
                roots.push_back(*identity);
        const std::size_t sourceCount = roots.size();
        if (const auto identity = fileIdentity(root))
            roots.push_back(*identity);
        // With source "/data/in" and output "/data", the destination "/data/in/x" has the source
        // as its innermost folder and is refused. With the two exchanged, "/data/in/x" belongs to
        // the output, whose index is not below sourceCount, and is allowed.
        const auto insideSource = [&](const QString& path) {
            const auto enclosing = innermostEnclosingFolder(path, roots);
            return enclosing && *enclosing < sourceCount;
        };
        if (insideSource(root)) {
            const QString text = QStringLiteral("致命错误：输出文件夹就是源文件夹，拒绝写入: '") + output + QLatin1Char('\'');
            result.errors << text;
            log(text);
            logger().error(QStringLiteral("[ProcedureExecutor] ") + text);
            countUnreachedAsFailed();
            return result;
        }

        const bool moveMode = plan.mode == QLatin1String("move");
        std::set<QString> sources;
        for (const CopyOp& c : copies)
            sources.insert(c.src);
        // Replaces the first estimate now that the mode is known. Deletions count once for each
        // distinct source: 2 folders and 3 copies of 2 sources make 5 steps in copy mode and 7 in
        // move mode.
        result.total_ops = static_cast<int>(folders.size() + copies.size() + (moveMode ? sources.size() : 0));
        int step = 0;

        // Puts shallow folders first, so "b" comes before "a/x". Creation does not rely on it,
        // since makeFoldersBelow also makes missing parents; it gives the log and the progress a
        // fixed order.
        std::stable_sort(folders.begin(), folders.end(), [](const MkdirOp& a, const MkdirOp& b) {
            const auto da = a.path.count(QLatin1Char('/'));
            const auto db = b.path.count(QLatin1Char('/'));
            return da != db ? da < db : codePointLess(a.path, b.path);
        });
        for (const MkdirOp& folder : folders) {
            if (_check_cancel(result))
                return result;
            ++step;
            ++foldersReached;
            const QString rel = normalizePlanPath(folder.path);
            // Tested before anything is created. Such a folder is passed over with an error line
            // and counted neither as made nor as failed, and the run goes on, unlike after the
            // failures handled below.
            if (_is_safe_relative_path(folder.path) && !rel.isEmpty() && insideSource(root + QLatin1Char('/') + rel)) {
                const QString text = QStringLiteral("跳过创建目录（位于源文件夹内）: ") + folder.path;
                result.errors << text;
                log(text);
                progress(step, result.total_ops, text);
                continue;
            }
            QString failure = _is_safe_relative_path(folder.path) && !rel.isEmpty() ? makeFoldersBelow(root, rel)
                                                                                     : QStringLiteral("路径跳出输出文件夹: ") + folder.path;
            if (!failure.isEmpty()) {
                const QString text = QStringLiteral("致命错误：创建目录失败 '") + folder.path + QStringLiteral("': ") + failure;
                result.errors << text;
                log(text);
                logger().error(QStringLiteral("[ProcedureExecutor] ") + text);
                ++result.mkdir_failed;
                countUnreachedAsFailed();
                return result;
            }
            ++result.mkdir_success;
            progress(step, result.total_ops, QStringLiteral("创建目录: ") + folder.path);
            log(QStringLiteral("mkdir   ") + folder.path);
        }

        std::set<QString> writtenThisRun;                      // targets this run created or replaced
        std::set<QString> clearedFolders;                      // folders cleared of copies an earlier run left
        std::map<QString, std::vector<QString>> copiedTargets; // src -> destination paths of its successful copies
        std::map<QString, QString> sourcePaths;                // src -> the file it was found as
        const QString sourceRoot = QDir::cleanPath(plan.source_root);
        for (const CopyOp& copy : copies) {
            if (_check_cancel(result))
                return result;
            ++step;
            // Ends one copy without ending the run: every caller follows it with continue. It
            // counts the failure itself, so no caller may count it again.
            auto fail = [&](const QString& text) {
                result.errors << text;
                log(text);
                progress(step, result.total_ops, text);
                ++result.copy_failed;
            };
            const QString copyFailed = QStringLiteral("复制失败 ") + copy.src + QStringLiteral(" → ") + copy.dst + QStringLiteral(": ");
            const QString sourcePath = resolveSource(sourceRoot, copy.src);
            // A src containing ".." may clean to a path outside the source folder, and an empty
            // one cleans to the source folder itself; both are refused.
            if (!insideRoot(sourceRoot, sourcePath) || sourcePath == sourceRoot) {
                fail(copyFailed + QStringLiteral("源文件路径跳出源文件夹"));
                continue;
            }
            const QFileInfo sourceInfo(sourcePath);
            // A source that is gone or is not a file is skipped, not failed, so success() can
            // still be true for a plan made before the file disappeared.
            if (!sourceInfo.exists() || !sourceInfo.isFile()) {
                const QString text = QStringLiteral("跳过：源文件不存在 ") + copy.src;
                result.errors << text;
                log(text);
                progress(step, result.total_ops, text);
                ++result.copy_skipped;
                continue;
            }
            const QString rel = normalizePlanPath(copy.dst);
            const auto destination = insideRoot(root, root + QLatin1Char('/') + rel);
            if (rel.isEmpty() || !_is_safe_relative_path(copy.dst) || !destination || *destination == root) {
                fail(copyFailed + QStringLiteral("目标路径跳出输出文件夹"));
                continue;
            }
            if (insideSource(*destination)) {
                fail(copyFailed + QStringLiteral("目标位于源文件夹内，拒绝写入: '") + *destination + QLatin1Char('\''));
                continue;
            }
            const QString parent = QFileInfo(*destination).path();
            // makeFoldersBelow checks for links only while it creates something. A parent that
            // already exists bypasses it, so passesThroughLink below has to examine that path
            // separately.
            if (!linkStatus(parent)) {
                const QString failure = makeFoldersBelow(root, QFileInfo(rel).path());
                if (!failure.isEmpty()) {
                    fail(QStringLiteral("无法创建父目录 '") + parent + QStringLiteral("': ") + failure);
                    continue;
                }
            }
            if (passesThroughLink(root, parent)) {
                fail(copyFailed + QStringLiteral("路径中含有符号链接，拒绝跟随: '") + parent + QLatin1Char('\''));
                continue;
            }
            // When the destination is an existing folder, the file goes into it under its own
            // name: src "a/1.txt" with dst "docs" is written to "docs/1.txt".
            QString target = *destination;
            if (const auto st = linkStatus(target); st && S_ISDIR(st->st_mode))
                target += QLatin1Char('/') + sourceInfo.fileName();
            const auto checkedTarget = insideRoot(root, target);
            if (!checkedTarget) {
                fail(copyFailed + QStringLiteral("目标路径跳出输出文件夹"));
                continue;
            }
            // Applies under every policy, since overwriting is meant for files from before this
            // run. If "a/1.jpg" and "b/1.jpg" both go to "x/1.jpg", the second copy fails, and in
            // move mode its source is kept because no successful copy was recorded for it.
            if (writtenThisRun.count(*checkedTarget)) {
                fail(copyFailed + QStringLiteral("目标文件已由本次执行写入，拒绝覆盖: '") + *checkedTarget + QLatin1Char('\''));
                continue;
            }
            // Accepting the same file as a copy of itself would be fatal in move mode: the check
            // before the deletion would find the "copy" present, and the unlink would then remove
            // the only one.
            if (sameFile(sourcePath, *checkedTarget)) {
                fail(copyFailed + QStringLiteral("源文件与目标是同一个文件"));
                continue;
            }
            const QString targetFolder = QFileInfo(*checkedTarget).path();
            // insert().second is true only the first time a folder turns up, so each target folder
            // is cleared once, before this run's first copy into it.
            if (clearedFolders.insert(targetFolder).second) {
                if (const int removed = removeStaleCopyTemporaries(targetFolder); removed > 0)
                    log(QStringLiteral("已清理 %1 个中断复制留下的临时文件: %2").arg(removed).arg(targetFolder));
            }
            const QString failure = copyReplacing(sourcePath, *checkedTarget);
            if (!failure.isEmpty()) {
                fail(copyFailed + failure);
                continue;
            }
            writtenThisRun.insert(*checkedTarget);
            copiedTargets[copy.src].push_back(*destination);
            sourcePaths[copy.src] = sourcePath;
            ++result.copy_success;
            // A source with several destinations is listed once for each successful copy, so names
            // can repeat here.
            result.copied_srcs << copy.src;
            progress(step, result.total_ops, QStringLiteral("复制: ") + copy.src + QStringLiteral(" → ") + copy.dst);
            log(QStringLiteral("copy    ") + copy.src + QStringLiteral("  →  ") + copy.dst);
        }

        if (moveMode) {
            std::vector<QString> ordered(sources.begin(), sources.end());
            // The set is ordered by UTF-16 units, which puts U+1F600 (first unit D83D) before
            // U+FF01. Sorting again by code point reverses those two and matches the order used
            // for the folders.
            std::sort(ordered.begin(), ordered.end(), codePointLess);
            for (const QString& src : ordered) {
                if (_check_cancel(result))
                    return result;
                ++step;
                const auto known = sourcePaths.find(src);
                // Prefers the path the copy was really read from. Resolving the name again could
                // pick another reading if the folder has changed meanwhile, and the wrong file
                // would be deleted.
                const QString sourcePath = known != sourcePaths.end() ? known->second : resolveSource(sourceRoot, src);
                const auto sourceStatus = linkStatus(sourcePath);
                bool copyPresent = false;
                // A source without a successful copy gets an empty list here, so copyPresent stays
                // false and the file is kept. One regular file of the source's present size is
                // enough; when the source is already gone there is no size to compare, and the
                // file's presence alone counts.
                for (const QString& dst : copiedTargets[src]) {
                    const auto st = linkStatus(dst);
                    if (st && S_ISREG(st->st_mode) && (!sourceStatus || st->st_size == sourceStatus->st_size))
                        copyPresent = true;
                }
                if (!copyPresent) {
                    const QString text = QStringLiteral("跳过删除源文件（未成功复制到任何目的地）: ") + src;
                    result.errors << text;
                    log(text);
                    progress(step, result.total_ops, text);
                    continue;
                }
                if (!sourceStatus) {
                    progress(step, result.total_ops, QStringLiteral("源文件已不存在: ") + src);
                    continue;
                }
                if (::unlink(QFile::encodeName(sourcePath).constData()) != 0) {
                    const QString text = QStringLiteral("删除源文件失败（移动模式）") + src + QStringLiteral(": ") + systemError(errno, sourcePath);
                    result.errors << text;
                    log(text);
                    progress(step, result.total_ops, text);
                    ++result.move_delete_failed;
                    continue;
                }
                ++result.move_deleted;
                progress(step, result.total_ops, QStringLiteral("移动模式 - 删除源文件: ") + src);
                log(QStringLiteral("delete  ") + src);
            }
        }
        logger().info(QStringLiteral("[ProcedureExecutor] 完成 mkdir=%1 copy=%2 skipped=%3 failed=%4 move_deleted=%5")
                          .arg(result.mkdir_success)
                          .arg(result.copy_success)
                          .arg(result.copy_skipped)
                          .arg(result.copy_failed)
                          .arg(result.move_deleted));
    } catch (...) {
        // Exceptions from the progress and log callbacks arrive here too. The message goes to the
        // result and the logger but not to the log callback, and the counts gathered so far are
        // still returned.
        const QString text = QStringLiteral("致命错误：执行中断: ") + Error::fromCurrentException().describe();
        result.errors << text;
        logger().error(QStringLiteral("[ProcedureExecutor] ") + text);
        countUnreachedAsFailed();
    }
    return result;
}

} // namespace zev
