/*
 * Turns proposed file names into renames on disk, and prepares the texts and lists around them.
 * apply_renames takes the proposals one at a time: it rejects a name that would leave the file's
 * folder, lets resolve_unique_target pick a free path, then moves the file and records the
 * outcome. A path is free when no earlier move of the same call took it and the occupied check, by
 * default targetOccupiedOnDisk, agrees. The order of the map matters, since of two files wanting
 * one name the earlier gets it and the later gets a number.
 */
#include "jobs/rename_targets.h"

#include "common/error.h"
#include "common/file_mover.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace zev {

namespace {

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
QString baseNameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    // For "/a" the slash is at 0, and left(0) would give an empty folder, so the root has its own
    // case.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Lets unique_ptr close the directory on every return path. A unique_ptr skips its deleter for
// null, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether the folder lists an entry with exactly this name (byte for byte).
bool folderListsName(const QString& folder, const QString& name, bool& error)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir) {
        // A plain false would read as "not listed" and let targetOccupiedOnDisk treat the name as
        // free; the flag makes it count as taken.
        error = true;
        return false;
    }
    // Compared as encoded bytes, the form d_name has, so names that differ only in letter case
    // stay different.
    const QByteArray wanted = QFile::encodeName(name);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (wanted == entry->d_name)
            return true;
    }
    return false;
}

// The extension part of a base name as the numbering keeps it: from the last dot, when the dot is not first.
qsizetype extensionStart(const QString& baseName)
{
    // "a.tar.gz" gives 5, so only ".gz" is the extension; ".bashrc" gives its size, 7, so it has
    // none and a number goes at its end.
    const qsizetype dot = baseName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : baseName.size();
}

} // namespace

QString normalTargetForm(const QString& path)
{
    if (path.isEmpty())
        return path;
    // A relative path is resolved against the current directory, and "/a//b/../c" becomes "/a/c".
    // This works on the text, so the file need not exist, and symbolic links are not followed.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return absolute.isEmpty() ? path : absolute;
}

bool targetOccupiedOnDisk(const QString& src, const QString& candidate)
{
    struct stat target {};
    // lstat looks at a link itself, so a dangling symbolic link still occupies its name. Only
    // ENOENT means free; another error, such as a denied permission, counts as taken.
    if (::lstat(QFile::encodeName(candidate).constData(), &target) != 0)
        return errno != ENOENT;
    struct stat source {};
    if (::lstat(QFile::encodeName(src).constData(), &source) != 0)
        return true;
    // Inode numbers are unique only within one device, so both must match before the two names can
    // mean the same file.
    if (target.st_dev != source.st_dev || target.st_ino != source.st_ino)
        return true;
    // Two spellings of one path, such as /d/./a and /d/a, are the source's own entry.
    if (normalTargetForm(candidate) == normalTargetForm(src))
        return false;
    // The same file under another name: its own entry only when the folder does not list that exact name
    // (a case-insensitive file system resolving a case variant); a listed name is another hard link.
    bool error = false;
    // With Readme.txt on a file system that ignores case, lstat also finds readme.txt, but the
    // folder lists only Readme.txt, so the candidate is free.
    const bool listed = folderListsName(folderOf(candidate), baseNameOf(candidate), error);
    return listed || error;
}

Result<QString> resolve_unique_target(const QString& src, const QString& desired, const QSet<QString>& claimed,
                                      const TargetOccupiedCheck& occupied)
{
    // The claimed set is asked first, in normal form, so a claimed path costs no disk access.
    auto isFree = [&](const QString& candidate) {
        try {
            return !claimed.contains(normalTargetForm(candidate)) && !occupied(src, candidate);
        } catch (...) {
            // A check that throws counts as taken: the search moves on to the next number instead
            // of ending the rename.
            return false;
        }
    };
    if (isFree(desired))
        return desired;
    const QString base = baseNameOf(desired);
    const qsizetype extStart = extensionStart(base);
    // "/d/v1.tar.gz" splits into the prefix "/d/", the stem "v1.tar" and the extension ".gz", so
    // its first numbered candidate is "/d/v1.tar2.gz".
    const QString stem = base.left(extStart);
    const QString extension = base.mid(extStart);
    const QString prefix = desired.left(desired.size() - base.size());
    // The unnumbered name stands for the first, so numbering starts at 2. Digits already in the
    // stem are not counted up: "图1.png" becomes "图12.png".
    for (int n = 2; n <= 9999; ++n) {
        const QString candidate = prefix + stem + QString::number(n) + extension;
        if (isFree(candidate))
            return candidate;
    }
    return Error(QStringLiteral("FileExistsError"),
                 QStringLiteral("无法为 ") + desired + QStringLiteral(" 找到唯一文件名（超过 9999 次尝试）"));
}

bool isPlainFileName(const QString& name)
{
    // A slash would lead into another folder, a NUL would cut the path short in the system calls,
    // and "." and ".." name folders.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0')) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

QString clean_display_name(const QString& text)
{
    QString result = text;
    for (const QString& label : {QStringLiteral("文件名"), QStringLiteral("新文件名"), QStringLiteral("Filename")}) {
        const QRegularExpression leading(QStringLiteral("^") + QRegularExpression::escape(label) +
                                             QStringLiteral("[：:]\\s*"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
        result.remove(leading);
    }
    // Catches a label that is not at the start. In "结果 文件名：a.pdf" it is found at 3, and its four
    // characters are skipped, so the text from 7 on, "a.pdf", remains. With both colon forms
    // present the later one wins.
    const qsizetype full = result.lastIndexOf(QStringLiteral("文件名："));
    const qsizetype ascii = result.lastIndexOf(QStringLiteral("文件名:"));
    const qsizetype last = std::max(full, ascii);
    if (last >= 0)
        result = result.mid(last + 4);
    return result.trimmed();
}

QStringList names_to_avoid(const QStringList& triedTexts)
{
    // These are placeholders shown while a row is waiting, not names that were tried.
    static const QStringList busyTexts = {QStringLiteral("重试中!..."), QStringLiteral("文件加载中..."),
                                          QStringLiteral("File loading...")};
    QStringList names;
    for (const QString& text : triedTexts) {
        if (text.isEmpty() || busyTexts.contains(text))
            continue;
        // Only a dot in the last path component can start an extension: "v1.2/报告" stays whole,
        // while "v1.2/报告.pdf" becomes "v1.2/报告".
        const qsizetype componentStart = text.lastIndexOf(QLatin1Char('/')) + 1;
        const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
        bool onlyDotsBefore = true;
        if (dot >= componentStart) {
            // A name with nothing but dots before its last dot, such as ".bashrc", would shrink to
            // nothing useful, so it is kept whole.
            for (qsizetype i = componentStart; i < dot && onlyDotsBefore; ++i)
                onlyDotsBefore = text.at(i) == QLatin1Char('.');
        }
        if (dot >= componentStart && !onlyDotsBefore)
            names.append(text.left(dot));
        else
            names.append(text);
    }
    return names;
}

QString retry_custom_prompt(const QString& boxText, const QStringList& avoid)
{
    // With nothing to avoid, the box text goes back unchanged, even when it is empty; the default
    // sentence is used only in front of the retry block.
    if (avoid.isEmpty())
        return boxText;
    const QString base = boxText.isEmpty() ? QStringLiteral("请为文件生成一个专业的、有信息量的文件名。") : boxText;
    return base + QStringLiteral("\n\n[重试要求]\n- 请生成一个语义清晰、有信息量的新文件名，描述文件的内容、主题或用途。\n- 必须与以下已尝试过的名字不同：") +
           avoid.join(QStringLiteral(", ")) +
           QStringLiteral("\n- 严禁返回纯数字名（如 1、2、3、1.jpg）、单字母名、空名或与原文件名相同。\n- 至少包含 2 个有意义的中文词或 3 个有意义的英文词。\n- 从文件内容的不同角度（主题/类别/时间/场景/对象）切入，确保命名差异化。");
}

QStringList merge_chosen_paths(const QStringList& current, const QStringList& newPaths)
{
    // Linux keeps letter case and "/" as they are: the normal form of a path is the path itself.
    QSet<QString> seen(current.cbegin(), current.cend());
    // Repeats already in the current list stay: [a, a] merged with [b, a, b] gives [a, a, b].
    QStringList merged = current;
    for (const QString& path : newPaths) {
        if (seen.contains(path))
            continue;
        seen.insert(path);
        merged.append(path);
    }
    return merged;
}

RenameApplyReport apply_renames(const InsertionOrderedMap<QString>& proposals, const TargetOccupiedCheck& occupied)
{
    RenameApplyReport report;
    QSet<QString> claimed;
    for (const auto& [path, newName] : proposals) {
        // The try is inside the loop, so an exception becomes the failure of one file and the
        // others still get their turn.
        try {
            const QString base = baseNameOf(path);
            // No name came back, or the model kept the file's own name: nothing to move.
            if (newName.isEmpty() || newName == kRenameFailureMarker || newName == base)
                continue;
            // Must come before the path is built, because a name like "../x" would otherwise move
            // the file out of its folder.
            if (!isPlainFileName(newName)) {
                const QString reason = QStringLiteral("无效的文件名: ") + newName;
                logger().error(QStringLiteral("📝 [文件重命名-失败] ") + path + QStringLiteral(" -> ") + newName +
                               QStringLiteral(", 错误: ") + reason);
                report.failures.append(base + QStringLiteral(": ") + reason);
                continue;
            }
            const QString desired = folderOf(path) + QLatin1Char('/') + newName;
            Result<QString> resolved = resolve_unique_target(path, desired, claimed, occupied);
            if (!resolved) {
                logger().error(QStringLiteral("📝 [重命名-唯一名解析失败] ") + path + QStringLiteral(": ") +
                               resolved.error().text());
                report.failures.append(base + QStringLiteral(": ") + resolved.error().text());
                continue;
            }
            const QString target = resolved.value();
            if (target != desired)
                logger().info(QStringLiteral("📝 [重命名-自动避重] 目标 ") + baseNameOf(desired) +
                              QStringLiteral(" 已被占用，改用 ") + baseNameOf(target));
            // This result is also the source's identity for the own-entry test below, so it has to
            // be read before the move.
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue; // gone from disk: passed over without a failure
            logger().info(QStringLiteral("📝 [文件重命名-开始] ") + base + QStringLiteral(" -> ") + baseNameOf(target));
            Status moved = Status::success();
            struct stat existing {};
            const bool ontoOwnEntry = target != path &&
                                      ::lstat(QFile::encodeName(target).constData(), &existing) == 0 &&
                                      existing.st_dev == st.st_dev && existing.st_ino == st.st_ino;
            if (ontoOwnEntry) {
                // A case-only change on a file system that ignores case: the no-replace rename would refuse it.
                if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
                    moved = Error::fromErrno(errno, QStringLiteral("rename"));
            } else {
                // The target was only checked earlier, so another program may have created it
                // since; a refused move is then reported as a failure.
                moved = moveEntry(path, target);
            }
            if (!moved) {
                logger().error(QStringLiteral("📝 [文件重命名-失败] ") + path + QStringLiteral(" -> ") + target +
                               QStringLiteral(", 错误: ") + moved.error().text());
                report.failures.append(base + QStringLiteral(": ") + moved.error().text());
                continue;
            }
            // Claimed only after the move succeeded, so a failed file leaves its name to a later
            // one. Stored in the normal form that resolve_unique_target looks up.
            claimed.insert(normalTargetForm(target));
            ++report.renamed;
            report.final_names.insert_or_assign(path, baseNameOf(target));
            logger().info(QStringLiteral("📝 [文件重命名-成功] ") + base + QStringLiteral(" -> ") + baseNameOf(target));
        } catch (...) {
            const Error e = Error::fromCurrentException();
            report.failures.append(baseNameOf(path) + QStringLiteral(": ") + e.text());
        }
    }
    return report;
}

} // namespace zev
