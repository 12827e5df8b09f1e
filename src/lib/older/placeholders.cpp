/*
 * Fills markers in one left-to-right pass; inserted values are not searched again, so a marker
 * inside a value stays as text.
 */
#include "older/placeholders.h"

#include <QStringView>

#include <algorithm>

namespace zev::older {

QString fillPlaceholders(const QString& text, const std::vector<std::pair<QString, QString>>& values)
{
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        // The first matching pair wins, so list a longer marker before its own prefix. Markers
        // must not be empty, since the position advances by their length.
        const auto placeholder = std::find_if(values.begin(), values.end(),
            [&](const auto& value) { return QStringView(text).sliced(at).startsWith(value.first); });
        if (placeholder == values.end()) {
            out += text.at(at++);
            continue;
        }
        out += placeholder->second;
        at += placeholder->first.size();
    }
    return out;
}

} // namespace zev::older
