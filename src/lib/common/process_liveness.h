#pragma once

#include <QtGlobal>

namespace zev {

// Whether a process with this id exists and has not ended: a zombie (ended, not yet reaped by its parent)
// does not count; a process of another user does. False for ids of 0 or below.
bool processIsRunning(qint64 pid);

} // namespace zev
