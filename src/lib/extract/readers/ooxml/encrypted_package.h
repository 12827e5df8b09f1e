#pragma once

#include <QString>

namespace zev {

// Whether `path` is an Office Open XML file (.docx, .xlsx, .pptx) saved with a password to open it. Such a
// file is no ZIP package but a compound file that holds the encrypted package ("EncryptedPackage") and how
// it was encrypted ("EncryptionInfo"): without the password no step can read its content. A file that is not
// a compound file is ruled out from its first eight bytes. Thread-safe; never throws.
bool isPasswordEncryptedPackage(const QString& path);

} // namespace zev
