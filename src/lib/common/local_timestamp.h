#pragma once

#include <QString>

#include <chrono>

namespace zev {

// The local date and time as "yyyy-MM-ddTHH:mm:ss", followed by ".ffffff" (six digits of microseconds)
// only when the microseconds are not zero; no zone. Any thread.
QString localIsoTimestamp(std::chrono::system_clock::time_point when);
QString localIsoTimestamp(); // now

} // namespace zev
