/*
 * Creates a folder under a random name and ties its life to an object. A non-empty m_path marks
 * ownership: whoever holds it deletes the tree, and moving empties the source so that two objects
 * never delete the same folder. The destructor and move assignment both go through remove().
 */
#include "private_folder.h"

#include "tree_removal.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <sys/stat.h>

namespace zev {

QString unguessableHex()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString hex;
    // Padding each word to 8 digits keeps the length at 32: 0x1f becomes "0000001f".
    for (const quint32 word : words)
        hex += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return hex;
}

Result<PrivateFolder> PrivateFolder::create(const QString& parent, const QString& prefix)
{
    if (parent.isEmpty())
        return Error(QStringLiteral("OSError"), QStringLiteral("no folder to make a private folder in"));
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Made absolute so that a later change of the working directory cannot point the removal
        // at another folder.
        const QString path = QDir::cleanPath(QDir(parent).absoluteFilePath(prefix + unguessableHex()));
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
            return PrivateFolder(path);
        // Only a taken name is worth another try with new digits; other errors end the loop.
        if (errno != EEXIST)
            return Error::fromErrno(errno, QStringLiteral("cannot make a private folder in ") + parent);
    }
    return Error(QStringLiteral("OSError"), QStringLiteral("no free private folder name in ") + parent);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, QString()))
{
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept
{
    // Without this check, assigning an object to itself would delete the folder it still holds.
    if (this != &other) {
        (void)remove();
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

PrivateFolder::~PrivateFolder()
{
    (void)remove();
}

Status PrivateFolder::remove()
{
    if (m_path.isEmpty())
        return Status::success();
    const Status removed = removeTree(m_path);
    // The path is kept after a failure, so a later remove() or the destructor tries again.
    if (removed)
        m_path.clear();
    return removed;
}

} // namespace zev
