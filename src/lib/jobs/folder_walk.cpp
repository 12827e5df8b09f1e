/*
 * Walks a folder tree depth first, handing each folder's listing to a visitor before going into
 * the subfolders. The listing is a local object that the visitor may edit, and the descent uses
 * whatever subfolder names remain. One set of device and inode pairs lasts for the whole walk, and
 * a Stop from the visitor unwinds all levels of the recursion.
 */
#include "jobs/folder_walk.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

namespace zev {

namespace {

using FileIdentity = std::pair<dev_t, ino_t>;

enum class EntryKind { Folder, FolderLink, Other };

// Trusts the type from readdir where it settles the matter and queries the file system only for
// links and unknown types. lstat tells a link from a real folder, then stat looks at the link's
// target. A broken link, or an entry whose lstat fails, ends up as Other and is therefore listed
// as a file.
EntryKind classify(const QByteArray& fullPath, unsigned char direntType)
{
    if (direntType == DT_DIR)
        return EntryKind::Folder;
    if (direntType != DT_LNK && direntType != DT_UNKNOWN)
        return EntryKind::Other;
    struct stat st {};
    if (::lstat(fullPath.constData(), &st) != 0)
        return EntryKind::Other;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    if (!S_ISLNK(st.st_mode))
        return EntryKind::Other;
    struct stat target {};
    if (::stat(fullPath.constData(), &target) == 0 && S_ISDIR(target.st_mode))
        return EntryKind::FolderLink;
    return EntryKind::Other;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Lists one folder; false when it cannot be opened.
bool listFolder(const QString& path, WalkedFolder& out)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(encoded.constData()));
    if (!dir)
        return false;
    out.path = path;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* raw = entry->d_name;
        if ((raw[0] == '.' && raw[1] == '\0') || (raw[0] == '.' && raw[1] == '.' && raw[2] == '\0'))
            continue;
        const QString name = QFile::decodeName(raw);
        QByteArray full = encoded;
        if (!full.endsWith('/'))
            full.append('/');
        // Uses the raw bytes from readdir, not the decoded name, so the lookup does not depend on
        // the name surviving a round trip through QString.
        full.append(raw);
        switch (classify(full, entry->d_type)) {
        case EntryKind::Folder:
            out.subfolderNames.append(name);
            break;
        case EntryKind::FolderLink:
            break;
        case EntryKind::Other:
            out.fileNames.append(name);
            break;
        }
    }
    return true;
}

class TopDownWalk {
public:
    explicit TopDownWalk(const std::function<WalkStep(WalkedFolder&)>& visitor) : m_visitor(visitor) {}

    // False once the visitor asked to stop.
    bool walk(const QString& path)
    {
        struct stat st {};
        // True here means carry on: a missing or unreadable folder must not end the walk of its
        // siblings.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return true;
        // Recorded before listing and never removed, so a loop ends at its second arrival and a
        // folder reachable by two paths is reported only under the first.
        if (!m_visited.insert({st.st_dev, st.st_ino}).second)
            return true;
        WalkedFolder folder;
        if (!listFolder(path, folder))
            return true;
        if (m_visitor(folder) == WalkStep::Stop)
            return false;
        for (const QString& name : std::as_const(folder.subfolderNames)) {
            if (!walk(joinPath(path, name)))
                return false;
        }
        return true;
    }

private:
    // A reference, so the visitor must outlive the walk; walkTopDown keeps both within one call.
    const std::function<WalkStep(WalkedFolder&)>& m_visitor;
    std::set<FileIdentity> m_visited;
};

} // namespace

QString joinPath(const QString& folder, const QString& name)
{
    // Keeps the root folder right: "/" and "etc" give "/etc", not "//etc".
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

bool isOutputFolderPath(const QString& folderPath)
{
    return folderPath.contains(QLatin1String("output"), Qt::CaseSensitive);
}

void walkTopDown(const QString& root, const std::function<WalkStep(WalkedFolder&)>& visitor)
{
    TopDownWalk walk(visitor);
    walk.walk(root);
}

} // namespace zev
