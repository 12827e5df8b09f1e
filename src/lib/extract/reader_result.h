#pragma once

#include "common/error.h"

#include <QString>

#include <optional>

namespace zev {

// What every per-format reader and the image-text pipeline return: the text read and a label naming the step
// that produced it. An empty text means nothing was read; the caller goes on with its own fallbacks.
// Nobody branches on the label: it is passed on or logged.
struct ReaderResult {
    QString text;
    QString method;
    // Set when the reader found that nothing can read the file (one saved with a password to open it, kind
    // "PermissionError"; one no step could read, "ValueError"), or that its reading ran out of time (kind
    // "Timeout"): the text is empty and the caller neither uploads the file nor stands a substitute text in for
    // its content.
    std::optional<Error> unreadable = std::nullopt;

    bool empty() const { return text.isEmpty(); }
    bool blank() const { return text.trimmed().isEmpty(); }
};

} // namespace zev
