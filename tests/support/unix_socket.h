#pragma once

#include <QString>

namespace zev::test {

// A Unix stream socket bound at `path` (listening and non-blocking with `listen`), its descriptor; -1 when it
// cannot be made. The socket's file stays at `path` after the descriptor is closed, as a killed process leaves it.
int bindUnixSocket(const QString& path, bool listen);

} // namespace zev::test
