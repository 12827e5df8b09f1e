#pragma once

#include "result.h"

#include <QString>

#include <sys/types.h>

namespace zev {

// The permission bits a file made now gets under the process's umask: 0666 without the umask's bits (0644
// under umask 022). Read from /proc/self/status, never by setting the umask, which would change it for every
// thread meanwhile; where the kernel does not show it there, 0600. Never throws.
mode_t newFileMode();

// Gives the file at `path` (not a link) the mode of a file made now: for a file written in the private
// temporary folder (0600) that is then moved to the user's own files beside others the user made.
Status giveNewFileMode(const QString& path);

} // namespace zev
