#pragma once

#include <QByteArray>

namespace zev::test {

// `size` bytes that follow no format, the same ones for the same seed at every run.
QByteArray randomBytes(qsizetype size, unsigned seed);

} // namespace zev::test
