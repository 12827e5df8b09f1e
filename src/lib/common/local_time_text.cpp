#include "local_time_text.h"

#include <QDateTime>

#include <array>

namespace zev {

QString currentLocalTimeText(const QString& format)
{
    struct Entry {
        qint64 second = -1;
        QString format;
        QString text;
    };
    // A few formats per thread are in use at a time; the oldest entry makes room for a new one.
    thread_local std::array<Entry, 4> entries;
    thread_local std::size_t nextSlot = 0;

    const qint64 second = QDateTime::currentSecsSinceEpoch();
    Entry* entry = nullptr;
    for (Entry& e : entries)
        if (e.second >= 0 && e.format == format)
            entry = &e;
    if (!entry) {
        entry = &entries[nextSlot];
        nextSlot = (nextSlot + 1) % entries.size();
        entry->format = format;
        entry->second = -1;
    }
    if (entry->second != second) {
        entry->text = QDateTime::fromSecsSinceEpoch(second).toString(format);
        entry->second = second;
    }
    return entry->text;
}

} // namespace zev
