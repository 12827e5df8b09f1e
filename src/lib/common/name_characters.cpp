/*
 * One predicate decides which characters are refused, and the filter drops them one UTF-16 unit at
 * a time.
 */
#include "name_characters.h"

#include <algorithm>

namespace zev {

bool isNameBreakingCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return c.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)
        || u == 0x200E || u == 0x200F;
}

QString withoutNameBreakingCharacters(const QString& text)
{
    // Text with nothing to drop is returned sharing its data, so no new string is built.
    if (std::none_of(text.begin(), text.end(), isNameBreakingCharacter))
        return text;
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (!isNameBreakingCharacter(c))
            kept += c;
    return kept;
}

} // namespace zev
