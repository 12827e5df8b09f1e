#pragma once

#include "jobs/file_info.h"

#include <QSet>
#include <QString>

namespace zev {

// The scanner's view of the shared file helpers: the temporary-file test and the supported extensions.
TempFileTest standardTempFileTest();
QSet<QString> standardSupportedExtensions();

} // namespace zev
