#pragma once

#include "common/error.h"

#include <QString>

namespace zev {

// Why the document loader gives an Office file's name in place of its content.
enum class OfficeNameReason {
    NothingRead,       // no step read any text
    PasswordProtected, // the file was saved with a password to open it
};

// The body the document loader gives for an Office file whose content it has not got: the file's name and
// type, why, and the request to classify it by its name. `extension` is lower case with its dot.
QString officeFileNameText(const QString& fileName, const QString& extension, OfficeNameReason reason);

// The body for an Office file that a reader found nothing can read (ReaderResult::unreadable): the text of a
// password-protected file for a PermissionError, that of a file nothing read for any other failure (no reader
// could read it, the office application could not be started); a file whose reading ran out of time has none, its time-out is thrown instead.
QString unreadableOfficeText(const QString& fileName, const QString& extension, const Error& unreadable);

} // namespace zev
