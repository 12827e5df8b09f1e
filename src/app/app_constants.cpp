/*
 * Turns a relative resource name into a path based on the executable's folder, which needs the
 * application object to exist.
 */
#include "app/app_constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace zev {

QString get_resource_path(const QString& relative_path)
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString installed = programDir.absoluteFilePath(QStringLiteral("../share/zevorurud/") + relative_path);
    if (QFileInfo::exists(installed))
        return QDir::cleanPath(installed);
    // Returned without an existence check, so callers test it.
    return programDir.absoluteFilePath(relative_path);
}

} // namespace zev
