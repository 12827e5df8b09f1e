/*
 * Moves and copies files, links and folder trees without replacing an existing target, apart from
 * copyFileReplacing, which is meant to. A move tries a no-replace rename, then emulates it where
 * the flag is refused, and copies and deletes across file systems. Copies run through Transfer,
 * which walks the tree, writes each regular file to a temporary sibling and renames it once
 * complete. Transfer also remembers whether it made the top-level target, and callers ask that
 * before they remove a failed copy. Temporaries left by ended processes are cleared separately, by
 * the pid in their names.
 */
#include "file_mover.h"

#include "common/process_liveness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zev {

namespace {

QString show(const char* path)
{
    return QFile::decodeName(path);
}

QString show(const QByteArray& path)
{
    return QFile::decodeName(path);
}

// Built by hand because Error::fromErrno would turn EEXIST into the general OSError, and callers
// could not tell a taken name from other failures.
Error takenError(const char* target)
{
    return Error(QString::fromLatin1(kFileExistsKind), QStringLiteral("the target already exists: %1").arg(show(target)));
}

Error systemError(int err, const QString& what)
{
    return Error::fromErrno(err, what);
}

// lstat makes a dangling link count as taken. A failed lstat reads as absent, so this is an early
// check; the exclusive create or no-replace rename that follows decides.
bool exists(const char* path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

// Copies are written under ".zevorurud-part-<pid>-<8 hex>" in the target's folder and renamed to their name
// only once whole, so a copy cut short (a crash, a kill, a full disk) never stands under the real name. The
// pid tells a stale sibling (its process is gone) from one another copy is still writing.
constexpr const char* kPartPrefix = ".zevorurud-part-";

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// Creates an exclusive temporary sibling of `target`; returns its descriptor (or -1, errno set) and path.
int openPartSibling(const QByteArray& target, QByteArray& partPath)
{
    const QByteArray folder = parentOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The number is padded to eight digits, so 0x1f becomes "0000001f"; isCopyTemporaryName
        // accepts exactly that length, and a shorter name would never be cleaned up.
        partPath = folder + '/' + kPartPrefix + QByteArray::number(::getpid()) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
        // Opened for reading as well as writing, because compareContent reads the copy back
        // through this descriptor.
        const int fd = ::open(partPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the finished temporary sibling its real name without ever replacing what stands there.
Status publishNoReplace(const QByteArray& part, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Status::success();
    // Saved before other calls can change errno, since it chooses between a taken name, a real
    // failure and the fallbacks below.
    const int err = errno;
    if (err == EEXIST || err == ENOTEMPTY)
        return takenError(to.constData());
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return systemError(err, QStringLiteral("cannot create %1").arg(show(to)));
    // The file system refuses the flag (NFS, older kernels): a hard link never replaces either.
    if (::link(part.constData(), to.constData()) == 0) {
        ::unlink(part.constData());
        // Both names meant the same inode after the link, so dropping the temporary one leaves the
        // data under the real name.
        return Status::success();
    }
    const int linkErr = errno;
    if (linkErr == EEXIST)
        return takenError(to.constData());
    // No hard links either: reserve the name exclusively, then rename over the placeholder.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the kernel refuse a name that already exists, so the file renamed over below is
    // the empty one made here.
    if (fd < 0)
        return errno == EEXIST ? Status(takenError(to.constData()))
                               : Status(systemError(errno, QStringLiteral("cannot create %1").arg(show(to))));
    ::close(fd);
    if (::rename(part.constData(), to.constData()) == 0)
        return Status::success();
    // Kept before the unlink that takes the placeholder away, so the caller sees why the rename
    // failed and no empty file stays behind.
    const int renameErr = errno;
    ::unlink(to.constData());
    return systemError(renameErr, QStringLiteral("cannot create %1").arg(show(to)));
}

enum class Publish { NoReplace, Replace };

using KeptLinkReport = std::function<void(const QString& link, KeptLink why)>;

class Transfer {
public:
    // The seams are held by reference, so they must outlive the transfer. verifyContent adds a
    // byte comparison after the size check; moves ask for it because they delete the source
    // afterwards.
    Transfer(const FileTransferSeams& seams, bool verifyContent)
        : m_seams(seams)
        , m_verifyContent(verifyContent)
    {
    }

    // Links inside copied folders are copied as what they point to, except those reported to `kept`.
    void followLinks(KeptLinkReport kept)
    {
        m_followLinks = true;
        m_keptLink = std::move(kept);
    }

    // Copies `from` (whose status is `st`) to `to`; links are copied as links when `st` is a link's.
    Status copyAny(const QByteArray& from, const QByteArray& to, const struct stat& st)
    {
        // The type comes from the caller's status: lstat keeps a link a link, stat leads to what
        // it points to. Sockets, devices and pipes are refused; opening a pipe for reading could
        // wait forever for a writer.
        if (S_ISLNK(st.st_mode))
            return copyLink(from, to, st);
        if (S_ISDIR(st.st_mode))
            return copyFolder(from, to, st);
        if (S_ISREG(st.st_mode))
            return copyFile(from, to, st);
        return Error(QStringLiteral("OSError"), QStringLiteral("cannot copy the special file %1").arg(show(from)));
    }

    // The caller must have checked that `st` describes a regular file, since the dispatch in
    // copyAny is bypassed.
    Status replaceFile(const QByteArray& from, const QByteArray& to, const struct stat& st)
    {
        return copyFile(from, to, st, Publish::Replace);
    }

    // Whether the top-level target was made by this transfer (so a failure may remove it).
    bool madeTarget() const { return m_madeTarget; }

private:
    // Deeper entries lie inside the top-level target, so removing that one tree also removes them.
    // It is called only after a creation succeeded, so an entry that was already there is not
    // marked as ours.
    void created()
    {
        if (m_depth == 0)
            m_madeTarget = true;
    }

    ssize_t writeSome(int fd, const char* data, size_t size) const
    {
        return m_seams.write ? m_seams.write(fd, data, size) : ::write(fd, data, size);
    }

    Status copyLink(const QByteArray& from, const QByteArray& to, const struct stat& st)
    {
        // The spare byte reveals a link that changed after lstat: a size of 5 gives a 6-byte
        // buffer, where 5 bytes read are complete but 6 may be cut off and are refused. A reported
        // size of 0 falls back to PATH_MAX.
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(from.constData(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size())
            return systemError(n < 0 ? errno : ENAMETOOLONG, QStringLiteral("cannot read the link %1").arg(show(from)));
        // readlink adds no terminating zero, so the length has to be passed on before c_str() can
        // be used.
        const std::string linkTarget(buffer.data(), static_cast<size_t>(n));
        if (::symlink(linkTarget.c_str(), to.constData()) != 0)
            return errno == EEXIST ? Status(takenError(to.constData()))
                                   : Status(systemError(errno, QStringLiteral("cannot create the link %1").arg(show(to))));
        created();
        // The flag puts the times on the link itself; without it they would land on the file it
        // points to.
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
        return Status::success();
    }

    Status copyFolder(const QByteArray& from, const QByteArray& to, const struct stat& st)
    {
        // The folder starts as 0700 and gets its real mode at the end. A read-only source folder,
        // say 0555, would otherwise refuse its own children during the copy.
        if (::mkdir(to.constData(), 0700) != 0)
            return errno == EEXIST ? Status(takenError(to.constData()))
                                   : Status(systemError(errno, QStringLiteral("cannot create %1").arg(show(to))));
        created();
        // Resolved only after mkdir, because realpath needs an existing path. folderLinkKept
        // compares links against it.
        if (m_depth == 0 && m_followLinks)
            m_copyRoot = realPath(to);
        // The folders being copied, outermost first: a followed link back to one of them would never end.
        m_openFolders.push_back({ st.st_dev, st.st_ino });
        // The destructor pops the entry on every way out, including the early error returns, so
        // m_openFolders matches the current recursion.
        struct Leave {
            std::vector<std::pair<dev_t, ino_t>>& folders;
            ~Leave() { folders.pop_back(); }
        } leave { m_openFolders };
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.constData()), ::closedir);
        if (!dir)
            return systemError(errno, QStringLiteral("cannot read the folder %1").arg(show(from)));
        while (true) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared each round because copying the previous child may have set it.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    return systemError(errno, QStringLiteral("cannot read the folder %1").arg(show(from)));
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const QByteArray childFrom = from + '/' + entry->d_name;
            const QByteArray childTo = to + '/' + entry->d_name;
            struct stat childStat {};
            if (::lstat(childFrom.constData(), &childStat) != 0)
                return systemError(errno, QStringLiteral("cannot read %1").arg(show(childFrom.constData())));
            // Raised around the child so that created() ignores it, and lowered again before the
            // error return below.
            ++m_depth;
            Status copied = S_ISLNK(childStat.st_mode) && m_followLinks ? copyLinked(childFrom, childTo, childStat)
                                                                         : copyAny(childFrom, childTo, childStat);
            --m_depth;
            // The first failure ends the walk and leaves a partial tree; copyWith or
            // crossDeviceMove removes it from the top.
            if (!copied.ok())
                return copied;
        }
        ::chmod(to.constData(), st.st_mode & 07777);
        // The times come last, since each child created in the folder would have moved its
        // modification time again.
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        ::utimensat(AT_FDCWD, to.constData(), times, 0);
        return Status::success();
    }

    // A link met inside a followed folder copy: what it points to, or the link itself where following it
    // would loop, read the copy being written, or find nothing to copy.
    Status copyLinked(const QByteArray& from, const QByteArray& to, const struct stat& linkStat)
    {
        // stat follows the link while `linkStat` describes the link itself. A followed link is
        // copied with the status of what it points to, a kept one with its own size and times.
        struct stat pointed {};
        std::optional<KeptLink> keep;
        if (::stat(from.constData(), &pointed) != 0)
            keep = KeptLink::Dangling;
        else if (S_ISDIR(pointed.st_mode))
            keep = folderLinkKept(from, pointed);
        else if (!S_ISREG(pointed.st_mode))
            keep = KeptLink::Special;
        if (!keep)
            return S_ISDIR(pointed.st_mode) ? copyFolder(from, to, pointed) : copyFile(from, to, pointed);
        // The report comes before the link is made, so a link can be reported even if creating it
        // then fails.
        if (m_keptLink)
            m_keptLink(show(from), *keep);
        return copyLink(from, to, linkStat);
    }

    // Why a link to the folder `pointed` stays a link, if it does.
    std::optional<KeptLink> folderLinkKept(const QByteArray& from, const struct stat& pointed) const
    {
        // Both paths are resolved so that a textual comparison is meaningful. For a link /a/b/up
        // to /a, `resolved` is /a and `holder` is /a/b, which lies within it, so following would
        // loop.
        const QByteArray resolved = realPath(from);
        const QByteArray holder = realPath(parentOf(from));
        if (resolved.isEmpty() || holder.isEmpty())
            return KeptLink::Dangling;
        // The added slash keeps "/ab" from counting as inside "/a"; the root already ends in one
        // and gets no second.
        const auto within = [](const QByteArray& inner, const QByteArray& outer) {
            return inner == outer || inner.startsWith(outer.endsWith('/') ? outer : outer + '/');
        };
        // A folder that holds the link on disk, or one this copy is walking through (reached by other links).
        if (within(holder, resolved))
            return KeptLink::Loop;
        // Catches loops that the paths don't show. If A holds a link to B and B one to A, the
        // first is followed, but at the second A is still open, so that link stays a link.
        for (const auto& [device, inode] : m_openFolders)
            if (device == pointed.st_dev && inode == pointed.st_ino)
                return KeptLink::Loop;
        // Both directions matter: a link into the new tree would read files this copy has just
        // written, and a link to a folder above it would reach them on the way down.
        if (!m_copyRoot.isEmpty() && (within(resolved, m_copyRoot) || within(m_copyRoot, resolved)))
            return KeptLink::IntoCopy;
        return std::nullopt;
    }

    static QByteArray realPath(const QByteArray& path)
    {
        // With a null buffer realpath allocates the result, so it must be released with free. An
        // empty result means that the path could not be resolved.
        std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.constData(), nullptr), std::free);
        return resolved ? QByteArray(resolved.get()) : QByteArray();
    }

    // Writes the file into a temporary sibling, flushes and checks it, then gives it the name `to`.
    Status copyFile(const QByteArray& from, const QByteArray& to, const struct stat& st, Publish publish = Publish::NoReplace)
    {
        const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return systemError(errno, QStringLiteral("cannot open %1").arg(show(from)));
        // Saves copying a large file only to find the name taken. The name can still be taken
        // meanwhile, which publishNoReplace detects.
        if (publish == Publish::NoReplace && exists(to.constData())) {
            ::close(in);
            return takenError(to.constData());
        }
        QByteArray part;
        // The sibling lies in the target's folder and so normally on the same file system, which
        // the final rename needs.
        const int out = openPartSibling(to, part);
        if (out < 0) {
            const int err = errno;
            ::close(in);
            return systemError(err, QStringLiteral("cannot create %1").arg(show(to)));
        }
        Status result = copyData(in, out, from, to, st);
        if (result.ok()) {
            ::fchmod(out, st.st_mode & 07777);
            // Mode and times are set through the descriptor before the rename, so the file has
            // them when its real name appears. They follow the data, since writing would change
            // the modification time.
            const struct timespec times[2] = { st.st_atim, st.st_mtim };
            ::futimens(out, times);
        }
        ::close(in);
        // close stands first in the condition so that it runs even after a failure; its own error
        // counts only if the copy was good so far.
        if (::close(out) != 0 && result.ok())
            result = systemError(errno, QStringLiteral("cannot write %1").arg(show(to)));
        if (result.ok()) {
            if (publish == Publish::NoReplace)
                result = publishNoReplace(part, to);
            else if (::rename(part.constData(), to.constData()) != 0)
                result = systemError(errno, QStringLiteral("cannot replace %1").arg(show(to)));
        }
        // On success the temporary name is already gone. On failure it is removed here, and
        // created() is skipped, so a target that someone else made is not taken for ours.
        if (!result.ok()) {
            ::unlink(part.constData());
            return result;
        }
        created();
        return result;
    }

    Status copyData(int in, int out, const QByteArray& from, const QByteArray& to, const struct stat& st)
    {
        std::vector<char> buffer(1 << 20);
        // Counts the bytes read and written, to be compared with both file sizes at the end.
        off_t copied = 0;
        while (true) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return systemError(errno, QStringLiteral("cannot read %1").arg(show(from)));
            }
            if (n == 0)
                break;
            // A write may take less than it was offered: of 1048576 bytes it may accept 1000000,
            // and the next round offers the remaining 48576. A zero return becomes EIO, since it
            // would otherwise repeat without end.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = writeSome(out, buffer.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return systemError(w < 0 ? errno : EIO, QStringLiteral("cannot write %1").arg(show(to)));
                done += w;
            }
            copied += n;
        }
        struct stat outStat {};
        if (::fsync(out) != 0)
            return systemError(errno, QStringLiteral("cannot write %1").arg(show(to)));
        // Bytes copied, size of the copy and size of the source when its status was taken must all
        // agree. A source that grew from 100 to 120 bytes meanwhile is thus refused instead of
        // being kept as a mixed state.
        if (::fstat(out, &outStat) != 0 || outStat.st_size != copied || copied != st.st_size)
            return Error(QStringLiteral("OSError"),
                         QStringLiteral("the copy %1 does not have the size of %2").arg(show(to), show(from)));
        if (!m_verifyContent)
            return Status::success();
        return compareContent(in, out, from, to);
    }

    // pread takes explicit offsets, so it doesn't matter that copying left both descriptors at
    // their ends. The loop stops at the end of the source; a longer copy was already ruled out by
    // the size check in copyData.
    static Status compareContent(int in, int out, const QByteArray& from, const QByteArray& to)
    {
        std::vector<char> a(1 << 20);
        std::vector<char> b(1 << 20);
        for (off_t offset = 0;;) {
            const ssize_t na = ::pread(in, a.data(), a.size(), offset);
            const ssize_t nb = na > 0 ? ::pread(out, b.data(), static_cast<size_t>(na), offset) : 0;
            if (na < 0 || nb < 0)
                return systemError(errno, QStringLiteral("cannot check the copy %1").arg(show(to)));
            if (na == 0)
                return Status::success();
            // A short read of the copy also counts as a difference, so memcmp sees only bytes that
            // both reads delivered.
            if (nb != na || std::memcmp(a.data(), b.data(), static_cast<size_t>(na)) != 0)
                return Error(QStringLiteral("OSError"),
                             QStringLiteral("the copy %1 differs from %2").arg(show(to), show(from)));
            offset += na;
        }
    }

    const FileTransferSeams& m_seams;
    bool m_verifyContent;
    // 0 while the top-level entry itself is handled, one more for each folder level below it.
    int m_depth = 0;
    bool m_madeTarget = false;
    bool m_followLinks = false;
    KeptLinkReport m_keptLink;
    QByteArray m_copyRoot; // the resolved top-level target, with m_followLinks
    // Device and inode of the folders on the current path of the recursion, not of all folders
    // visited, so two links to the same folder side by side are both followed.
    std::vector<std::pair<dev_t, ino_t>> m_openFolders;
};

// Called by nftw for each entry. remove() handles files and empty folders alike, and a nonzero
// return stops the walk with errno still set.
int removeOne(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path) == 0 ? 0 : -1;
}

// Removes a file, a link (not what it points to) or a whole folder tree without following links.
Status removeTree(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return Status::success();
    // FTW_DEPTH delivers the contents before their folder, which must be empty to be removed.
    // FTW_PHYS reports links instead of following them, so nothing outside the tree is touched.
    const int rc = S_ISDIR(st.st_mode) ? ::nftw(path.constData(), removeOne, 32, FTW_DEPTH | FTW_PHYS)
                                       : ::unlink(path.constData());
    if (rc != 0)
        return systemError(errno, QStringLiteral("cannot remove %1").arg(show(path)));
    return Status::success();
}

Status crossDeviceMove(const QByteArray& from, const QByteArray& to, const struct stat& st, const FileTransferSeams& seams)
{
    Transfer transfer(seams, true);
    if (Status copied = transfer.copyAny(from, to, st); !copied.ok()) {
        // The copy may have failed because the name was taken; then the target isn't ours and must
        // stay.
        if (transfer.madeTarget())
            (void)removeTree(to);
        return copied;
    }
    // The source goes only after the whole copy succeeded and its files were compared. If removing
    // it fails, the copy is kept, because part of the source may already be gone.
    if (Status removed = removeTree(from); !removed.ok())
        return Error(removed.error().kind(),
                     QStringLiteral("copied to %1, but the source stays: %2").arg(show(to), removed.error().text()));
    return Status::success();
}

// The no-replace rename where renameat2 is refused (NFS, older kernels).
Status fallbackRename(const QByteArray& from, const QByteArray& to, const struct stat& st, const FileTransferSeams& seams)
{
    // mkdir reserves the name exclusively, and rename may replace an empty folder with a folder,
    // so the move lands on the placeholder.
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.constData(), 0700) != 0)
            return errno == EEXIST ? Status(takenError(to.constData()))
                                   : Status(systemError(errno, QStringLiteral("cannot create %1").arg(show(to))));
        if (::rename(from.constData(), to.constData()) == 0)
            return Status::success();
        const int err = errno;
        ::rmdir(to.constData());
        // The placeholder has been removed by now, as it must be: copyFolder makes the target
        // itself and would report it as taken.
        if (err == EXDEV)
            return crossDeviceMove(from, to, st, seams);
        return systemError(err, QStringLiteral("cannot move %1").arg(show(from)));
    }
    // link fails on an existing name, which gives the no-replace rule. For a short while the file
    // has both names; if the old one can't be removed, the new one is taken back.
    if (::link(from.constData(), to.constData()) == 0) {
        if (::unlink(from.constData()) == 0)
            return Status::success();
        const int err = errno;
        ::unlink(to.constData());
        return systemError(err, QStringLiteral("cannot move %1").arg(show(from)));
    }
    const int linkErr = errno;
    if (linkErr == EEXIST)
        return takenError(to.constData());
    if (linkErr == EXDEV)
        return crossDeviceMove(from, to, st, seams);
    // No hard links here: reserve the name exclusively, then rename over the placeholder.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? Status(takenError(to.constData()))
                               : Status(systemError(errno, QStringLiteral("cannot create %1").arg(show(to))));
    ::close(fd);
    if (::rename(from.constData(), to.constData()) == 0)
        return Status::success();
    const int err = errno;
    ::unlink(to.constData());
    // As with folders, the placeholder is gone before the copy starts, since the copy refuses an
    // existing target.
    if (err == EXDEV)
        return crossDeviceMove(from, to, st, seams);
    return systemError(err, QStringLiteral("cannot move %1").arg(show(from)));
}

bool isInside(const QString& folder, const QString& path)
{
    const QString base = QFileInfo(folder).canonicalFilePath();
    // The target doesn't exist yet and so has no canonical path; its parent folder is resolved
    // instead. For folder /a/b, a target /a/b/c/x has the parent /a/b/c and counts as inside,
    // while the slash below keeps /a/bc out.
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (base.isEmpty() || parent.isEmpty())
        return false;
    return parent == base || parent.startsWith(base + QLatin1Char('/'));
}

} // namespace

Status moveEntry(const QString& source, const QString& target, const FileTransferSeams& seams)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    struct stat st {};
    // lstat, so that a link is moved as a link, even a dangling one.
    if (::lstat(from.constData(), &st) != 0)
        return systemError(errno, QStringLiteral("cannot move %1").arg(source));
    if (exists(to.constData()))
        return takenError(to.constData());
    // This has to come before the rename: the kernel answers a move into the folder itself with
    // EINVAL, which the switch below would take for a refused flag.
    if (S_ISDIR(st.st_mode) && isInside(source, target))
        return Error(QStringLiteral("OSError"), QStringLiteral("the target %1 lies inside the folder %2").arg(target, source));

    // A replacement must behave like the system call, returning 0 or setting errno, because the
    // switch picks the next route from errno.
    const int rc = seams.renameNoReplace ? seams.renameNoReplace(from.constData(), to.constData())
                                         : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc == 0)
        return Status::success();
    switch (errno) {
    case EEXIST:
    case ENOTEMPTY:
        return takenError(to.constData());
    case EXDEV:
        return crossDeviceMove(from, to, st, seams);
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        return fallbackRename(from, to, st, seams);
    default:
        return systemError(errno, QStringLiteral("cannot move %1").arg(source));
    }
}

namespace {

Status copyWith(Transfer& transfer, const QString& source, const QString& target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    struct stat st {};
    // stat follows the source, so a link given as the source is copied as the file or folder it
    // points to, unlike in moveEntry.
    if (::stat(from.constData(), &st) != 0)
        return systemError(errno, QStringLiteral("cannot copy %1").arg(source));
    if (exists(to.constData()))
        return takenError(to.constData());
    if (S_ISDIR(st.st_mode) && isInside(source, target))
        return Error(QStringLiteral("OSError"), QStringLiteral("the target %1 lies inside the folder %2").arg(target, source));
    Status copied = transfer.copyAny(from, to, st);
    // A failure before the target was made, such as a taken name, must not delete what stands
    // there.
    if (!copied.ok() && transfer.madeTarget())
        (void)removeTree(to);
    return copied;
}

} // namespace

Status copyEntry(const QString& source, const QString& target, const FileTransferSeams& seams)
{
    // No content comparison here: the source stays, and copyData still checks the sizes.
    Transfer transfer(seams, false);
    return copyWith(transfer, source, target);
}

Status copyEntryFollowingLinks(const QString& source, const QString& target,
    const std::function<void(const QString& link, KeptLink why)>& keptLink, const FileTransferSeams& seams)
{
    // An empty `keptLink` is fine: copyLinked tests it before the call and keeps the link without
    // a report.
    Transfer transfer(seams, false);
    transfer.followLinks(keptLink);
    return copyWith(transfer, source, target);
}

// The old target stays in place until the finished copy is renamed over it, so a failed copy
// leaves it as it was. If the target is a link, the rename replaces the link, not the file it
// points to.
Status copyFileReplacing(const QString& source, const QString& target, const FileTransferSeams& seams)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    struct stat st {};
    if (::stat(from.constData(), &st) != 0)
        return systemError(errno, QStringLiteral("cannot copy %1").arg(source));
    if (!S_ISREG(st.st_mode))
        return Error(QStringLiteral("OSError"), QStringLiteral("not a regular file: %1").arg(source));
    Transfer transfer(seams, false);
    return transfer.replaceFile(from, to, st);
}

bool isCopyTemporaryName(const QString& name)
{
    // Must match the names openPartSibling builds; a change to kPartPrefix or to the digits has to
    // be made here too. The expression is compiled once and reused.
    static const QRegularExpression pattern(QStringLiteral("^\\.zevorurud-part-[0-9]+-[0-9a-f]{8}$"));
    return pattern.match(name).hasMatch();
}

int removeStaleCopyTemporaries(const QString& folder)
{
    int removed = 0;
    const QByteArray dirPath = QFile::encodeName(folder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirPath.constData()), ::closedir);
    if (!dir)
        return 0;
    const QByteArray prefix(kPartPrefix);
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        // The plain prefix test spares most names the decoding and the pattern match.
        if (!name.startsWith(prefix) || !isCopyTemporaryName(QFile::decodeName(name)))
            continue;
        bool ok = false;
        // Takes the digits between the prefix and the next dash: in
        // ".zevorurud-part-4711-0000001f" the prefix has 16 characters and the dash is at 20, so 4
        // characters give 4711. A number too large for long clears `ok`, and the file is left
        // alone.
        const long pid = name.mid(prefix.size(), name.indexOf('-', prefix.size()) - prefix.size()).toLong(&ok);
        // A live process may still be writing it (another job of this program, or another instance).
        if (!ok || pid <= 0 || processIsRunning(pid))
            continue;
        const QByteArray path = dirPath + '/' + name;
        struct stat st {};
        // Only regular files are deleted, so a link or folder with such a name stays. An entry
        // that can't be removed is skipped and not counted.
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace zev
