/*
 * Deletes a file, link or folder tree by walking it through folder descriptors rather than full
 * paths. removeTree splits a path into its parent folder and last name, removeTreeAt checks that
 * name, and removeEntry does the recursive work, listing a folder, removing its entries and then
 * the folder itself. An entry that has vanished in the meantime counts as removed. The first real
 * failure ends the walk, and what was deleted before it stays deleted.
 */
#include "tree_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zev {

namespace {

// Deeper than any folder the program makes; it keeps a tree built to exhaust descriptors from doing so.
constexpr int kMaxDepth = 256;

// Owns a file descriptor and closes it on every way out of a scope; a negative value stands for a
// failed open and is not closed. Copying is disabled because two owners would close the same
// number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString nameText(const QByteArray& name)
{
    return QFile::decodeName(name);
}

// The names in the open folder `fd`, without "." and "..".
bool entryNames(int fd, std::vector<QByteArray>& names)
{
    // fdopendir takes over the descriptor it gets and closedir closes it, so it is given a
    // duplicate and the caller's `fd` stays open. The duplicate shares its read position with
    // `fd`, hence the rewind.
    const int own = ::dup(fd);
    if (own < 0)
        return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    ::rewinddir(dir);
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

Status removeEntry(int parentFd, const QByteArray& name, int depth)
{
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a link to a folder takes the unlink branch
    // below.
    struct stat info {};
    if (::fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status::success() : Status(Error::fromErrno(errno, QStringLiteral("cannot examine ") + nameText(name)));
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parentFd, name.constData(), 0) != 0 && errno != ENOENT)
            return Error::fromErrno(errno, QStringLiteral("cannot remove ") + nameText(name));
        return Status::success();
    }
    if (depth >= kMaxDepth)
        return Error(QStringLiteral("OSError"), QStringLiteral("folders nested too deeply to remove: ") + nameText(name));
    const Descriptor folder(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The retry counts as one level deeper, so an entry that keeps changing runs into kMaxDepth
    // instead of recursing without end.
    if (folder.get() < 0) {
        // Swapped for something else since it was examined: that is removed as it is, never entered.
        if (errno == ELOOP || errno == ENOTDIR)
            return removeEntry(parentFd, name, depth + 1);
        return errno == ENOENT ? Status::success() : Status(Error::fromErrno(errno, QStringLiteral("cannot open ") + nameText(name)));
    }
    // The names are gathered before anything is deleted, so the listing is not read while the
    // folder changes, and its stream is closed before the recursion.
    std::vector<QByteArray> names;
    if (!entryNames(folder.get(), names))
        return Error::fromErrno(errno, QStringLiteral("cannot list ") + nameText(name));
    for (const QByteArray& entry : names) {
        if (const Status removed = removeEntry(folder.get(), entry, depth + 1); !removed)
            return removed;
    }
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return Error::fromErrno(errno, QStringLiteral("cannot remove the folder ") + nameText(name));
    return Status::success();
}

} // namespace

Status removeTreeAt(int folderFd, const QByteArray& name)
{
    // A slash or ".." would let the calls below reach outside `folderFd`.
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return Error(QStringLiteral("ValueError"), QStringLiteral("not a single name: ") + nameText(name));
    return removeEntry(folderFd, name, 0);
}

Status removeTree(const QString& path)
{
    // Cleaning drops a trailing slash, which would leave an empty file name: "/tmp/a/" becomes
    // "/tmp/a" with the name "a". The root has no name and is refused below.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo info(clean);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty())
        return Error(QStringLiteral("ValueError"), QStringLiteral("refusing to remove ") + path);
    const Descriptor parent(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return errno == ENOENT ? Status::success() : Status(Error::fromErrno(errno, QStringLiteral("cannot open the folder of ") + path));
    return removeTreeAt(parent.get(), name);
}

} // namespace zev
