#include "dialogs/dialog_folders.h"

#include <QDir>
#include <QFileInfo>

namespace zev {

QString DialogFolders::start(Purpose purpose) const
{
    const QString folder = m_folders.value(static_cast<int>(purpose));
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

QString DialogFolders::start_file(Purpose purpose, const QString& startFile) const
{
    return QDir(start(purpose)).filePath(startFile);
}

void DialogFolders::remember(Purpose purpose, const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    m_folders.insert(static_cast<int>(purpose), QDir::cleanPath(folder));
}

} // namespace zev
