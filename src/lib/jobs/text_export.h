#pragma once

#include "common/result.h"

#include <QString>

namespace zev {

// Writes `text` to the file the user chose, as UTF-8 without a byte-order mark and with the platform's line
// ends for text files, replacing that file when it exists. The data goes to a new, uniquely named sibling
// first (created exclusively, so no other file in the folder is ever touched) and is renamed over the target
// once it is on disk: a failed export leaves an existing file as it was. A folder at the path is refused.
// Never throws; the error's text is the reason shown to the user.
Status export_text_file(const QString& path, const QString& text);

} // namespace zev
