#include "search/search_index_folders.h"

#include "common/error.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>
#include <sys/stat.h>

namespace zev {

namespace {

// The configuration folder: "zevorurud" under the working directory, created when missing.
QString standardConfigFolder()
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("zevorurud"));
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("OSError"), QStringLiteral("无法创建配置目录: ") + folder);
    return folder;
}

// "zevorurud-<uid>" in the system temporary folder, mode 0700, refused when it is a link or someone else's.
QString standardPerUserTempFolder()
{
    const QString folder = QDir::temp().absoluteFilePath(QStringLiteral("zevorurud-%1").arg(::getuid()));
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return folder;
}

} // namespace

SearchIndexFolders SearchIndexFolders::standard()
{
    return SearchIndexFolders { &standardConfigFolder, &standardPerUserTempFolder };
}

} // namespace zev
