#pragma once

#include <QtGlobal>

namespace zev::test {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:" ...); -1 when it cannot be read.
qint64 procStatusKiB(const char* field);

} // namespace zev::test
