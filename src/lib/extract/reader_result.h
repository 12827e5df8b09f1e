#pragma once

#include <QString>

namespace zev {

// What every per-format reader and the image-text pipeline return: the text read and a label naming the step
// that produced it. An empty text means nothing was read; the caller goes on with its own fallbacks.
// Nobody branches on the label: it is passed on or logged.
struct ReaderResult {
    QString text;
    QString method;

    bool empty() const { return text.isEmpty(); }
    bool blank() const { return text.trimmed().isEmpty(); }
};

} // namespace zev
