/*
 * Works out the models folder anew on each call, ignoring mkpath's result.
 */
#include "model_folder.h"

#include "foundation/folders.h"

#include <QDir>

namespace zev {

QString model_dir()
{
    const QString folder = QDir(home_dot_dir()).filePath(QStringLiteral("models"));
    QDir().mkpath(folder);
    return folder;
}

} // namespace zev
