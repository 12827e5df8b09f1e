/*
 * Formats a time point as local ISO text; the overload without arguments passes in the current
 * time.
 */
#include "common/local_timestamp.h"

#include <ctime>

namespace zev {

QString localIsoTimestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(when.time_since_epoch());
    // Rounding down, not toward zero, keeps the microseconds within 0 to 999999 before 1970 too:
    // -0.5 s becomes second -1 plus 500000.
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const long micros = static_cast<long>((sinceEpoch - wholeSeconds).count());
    const std::time_t secondsValue = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local {};
    // Fills the caller's own struct, where localtime would return a buffer shared between threads.
    localtime_r(&secondsValue, &local);
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                     local.tm_hour, local.tm_min, local.tm_sec);
    if (micros != 0)
        text += QString::asprintf(".%06ld", micros);
    return text;
}

QString localIsoTimestamp()
{
    return localIsoTimestamp(std::chrono::system_clock::now());
}

} // namespace zev
