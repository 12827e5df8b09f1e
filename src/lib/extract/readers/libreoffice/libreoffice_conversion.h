#pragma once

#include <QString>

#include <chrono>

namespace zev {

// Reads `source` as text through a LibreOffice process of its own that converts it and ends (the way a file that
// ends the kept LibreOffice is still read). `program` is LibreOffice as the session takes it (empty: found on
// PATH); `privateTmpView` whether it may run in a private view of /tmp where the system allows one. It runs in a
// run folder of its own in the private temporary folder (profile, copy, temporary files and text), removed
// afterwards; past `deadline` the process is ended and Error("Timeout") thrown, as at the calling work's stop.
// Throws FileNotFoundError when LibreOffice is missing, OSError when it could not convert the file. A kept
// LibreOffice is left as it is. May be called from any thread.
QString convertToTextWithLibreOffice(
    const QString& source, std::chrono::steady_clock::time_point deadline, const QString& program = {}, bool privateTmpView = true);

} // namespace zev
