/*
 * Reduces a model's answer to its payload by removing thinking blocks first, so that a fence
 * inside one is not mistaken for the answer's.
 */
#include "response_cleaning.h"

#include <QRegularExpression>

namespace zev {

QString cleanModelResponse(const QString& text)
{
    if (text.isEmpty())
        return QString();
    static const QRegularExpression thinkBlock(QStringLiteral(R"(<think(?:ing)?>.*?</think(?:ing)?>)"),
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::DotMatchesEverythingOption);
    QString cleaned = text;
    cleaned.remove(thinkBlock);
    cleaned = cleaned.trimmed();

    const QString fence = QStringLiteral("```");
    const qsizetype jsonFence = cleaned.indexOf(QStringLiteral("```json"));
    if (jsonFence >= 0) {
        // The marker is 7 characters long, so the content starts right after it.
        const qsizetype start = jsonFence + 7;
        const qsizetype end = cleaned.indexOf(fence, start);
        cleaned = (end < 0 ? cleaned.mid(start) : cleaned.mid(start, end - start)).trimmed();
    } else if (cleaned.contains(fence)) {
        const QStringList pieces = cleaned.split(fence);
        // Two fences split the text into three pieces, with the content at index 1; a single fence
        // gives two, and the text stays whole.
        if (pieces.size() >= 3)
            cleaned = pieces.at(1).trimmed();
    }
    return cleaned.trimmed();
}

} // namespace zev
