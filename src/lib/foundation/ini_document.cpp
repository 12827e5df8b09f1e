/*
 * Turns config text into ordered sections and options, and back. The parser decodes the bytes,
 * splits them into lines and walks these once, keeping a pointer to the current section and one to
 * the value that an indented line would extend; the first malformed line ends it with an error.
 * The serializer writes sections in stored order and indents further value lines, so that the
 * parser reads them as continuations. Comments are not stored, so parsing and then serializing
 * drops them.
 */
#include "ini_document.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace zev {

namespace {

Error parseError(qsizetype lineNumber, const QString& what, const QString& line)
{
    // The two texts go in through one arg call, so a "%3" inside the first is not taken for a
    // placeholder.
    return Error(QStringLiteral("ConfigParseError"),
                 QStringLiteral("line %1: %2: %3").arg(lineNumber).arg(what, line.left(200)));
}

qsizetype indentOf(const QString& line)
{
    qsizetype i = 0;
    while (i < line.size() && line.at(i).isSpace())
        ++i;
    return i;
}

// Compares exactly, which suffices because parse lowers the case of a name before asking.
bool hasOption(const IniDocument::Section& section, const QString& name)
{
    return std::any_of(section.options.begin(), section.options.end(),
                       [&](const auto& option) { return option.first == name; });
}

} // namespace

Result<IniDocument> IniDocument::parse(const QByteArray& utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(utf8);
    if (decoder.hasError())
        return Error(QStringLiteral("ConfigParseError"), QStringLiteral("the file is not valid UTF-8 text"));
    // A byte order mark is not white space, so one left here would keep the first "[" from
    // matching as a header.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    // "\r\n" stands first, so that a Windows line end counts as one break and not as two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression header(QStringLiteral(R"(^\[(.+)\])"));
    static const QRegularExpression option(QStringLiteral(R"(^(.*?)\s*([=:])\s*(.*)$)"));

    IniDocument doc;
    Section* current = nullptr;
    QString* value = nullptr; // the value being continued, or nullptr
    qsizetype valueIndent = 0;
    int pendingEmptyLines = 0;

    const QStringList lines = text.split(lineBreak);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const QString stripped = line.trimmed();
        const qsizetype indent = indentOf(line);
        if (stripped.isEmpty()) {
            if (value)
                ++pendingEmptyLines;
            continue;
        }
        // Tested before the comment rule, so an indented "# title" stays in the value. Empty lines
        // are added only now that more text follows: "a", an empty line and "  b" give "a\n\nb".
        if (value && indent > valueIndent) {
            value->append(QString(pendingEmptyLines + 1, QLatin1Char('\n')));
            value->append(stripped);
            pendingEmptyLines = 0;
            continue;
        }
        // A comment leaves the open value alone, so an indented line after it still continues that
        // value.
        if (stripped.startsWith(QLatin1Char('#')) || stripped.startsWith(QLatin1Char(';')))
            continue;

        // The line starts something new. Clearing the pointer here also means that it is never
        // used after the vectors below grow and move their elements.
        value = nullptr;
        pendingEmptyLines = 0;
        if (const auto match = header.match(stripped); match.hasMatch()) {
            const QString name = match.captured(1);
            if (doc.section(name))
                return parseError(i + 1, QStringLiteral("section [%1] appears twice").arg(name), line);
            doc.m_sections.push_back(Section { name, {} });
            current = &doc.m_sections.back();
            continue;
        }
        if (!current)
            return parseError(i + 1, QStringLiteral("an option before the first section header"), line);
        const auto match = option.match(stripped);
        const QString name = match.hasMatch() ? match.captured(1).trimmed().toLower() : QString();
        if (name.isEmpty())
            return parseError(i + 1, QStringLiteral("not a section header, option, comment or continuation"), line);
        if (hasOption(*current, name))
            return parseError(i + 1, QStringLiteral("option \"%1\" appears twice in [%2]").arg(name, current->name), line);
        current->options.emplace_back(name, match.captured(3));
        value = &current->options.back().second;
        valueIndent = indent;
    }
    return doc;
}

QByteArray IniDocument::serialize() const
{
    QString out;
    for (const Section& section : m_sections) {
        out += QLatin1Char('[') + section.name + QStringLiteral("]\n");
        for (const auto& [name, rawValue] : section.options) {
            QString value = rawValue;
            value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            // After "\r\n" has been folded, a lone "\r" becomes "\n" too, so each break gets
            // exactly one tab: "a\r\nb" is written as "a", then a tab and "b".
            value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            value.replace(QLatin1Char('\n'), QStringLiteral("\n\t"));
            out += name + QStringLiteral(" = ") + value + QLatin1Char('\n');
        }
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}

const IniDocument::Section* IniDocument::section(const QString& name) const
{
    for (const Section& s : m_sections) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

IniDocument::Section& IniDocument::ensureSection(const QString& name)
{
    for (Section& s : m_sections) {
        if (s.name == name)
            return s;
    }
    // Appending may move the stored sections, so references and pointers obtained earlier do not
    // outlive this call.
    m_sections.push_back(Section { name, {} });
    return m_sections.back();
}

} // namespace zev
