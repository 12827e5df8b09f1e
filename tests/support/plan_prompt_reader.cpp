#include "support/plan_prompt_reader.h"

namespace zev::test {

QString planListHeading()
{
    return QString::fromUtf8("【本批源文件清单 (共 ");
}

QStringList listedBatchNames(const QString& requestText)
{
    const qsizetype head = requestText.indexOf(planListHeading());
    if (head < 0)
        return {};
    const qsizetype start = requestText.indexOf(QLatin1Char('\n'), head) + 1;
    const qsizetype end = requestText.indexOf(QStringLiteral("\n\n"), start);
    QStringList names;
    for (const QString& line : requestText.mid(start, end - start).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char(' ')))
            continue; // an image summary
        names << line.section(QStringLiteral("  ("), 0, 0);
    }
    return names;
}

} // namespace zev::test
