#pragma once

#include <QString>

namespace zev {

// The current local time written with `format` (a QDateTime format of whole seconds, such as
// "yyyy-MM-dd HH:mm:ss"). A local-time conversion re-reads the zone settings (a stat of /etc/localtime)
// each time, so the text is worked out at most once a second for each thread and format; a change of the
// zone shows from the next second on. Thread-safe, never throws for a valid format.
QString currentLocalTimeText(const QString& format);

} // namespace zev
