#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace zev {

// The text form of config.ini, read and written by our own rules (QSettings escapes and reorders):
// - "[name]" opens a section; "name = value" (or "name: value") is an option; names are matched without
//   regard to letter case and kept in lower case;
// - an unindented line whose text begins with "#" or ";" is a comment; an indented line that follows an
//   option continues its value (even when it begins with "#" or ";", so a Markdown heading in a prompt
//   survives); every value line loses its leading and trailing blanks, empty lines inside a value are kept
//   and trailing ones dropped;
// - values are taken literally: "%" has no special meaning.
// The writer indents every further line of a multi-line value with one tab and ends the file with a blank line.
class IniDocument final {
public:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> options; // in file order, names in lower case
    };

    // Parses UTF-8 text. The error (kind "ConfigParseError") names the line that makes the text unparseable:
    // a line that is no header, option, comment or continuation, an option before the first header, a
    // repeated section or option, or bytes that are not UTF-8.
    static Result<IniDocument> parse(const QByteArray& utf8);

    QByteArray serialize() const;

    // The section of that name (case-sensitive, as section names are), or nullptr.
    const Section* section(const QString& name) const;
    // The section, appended when missing.
    Section& ensureSection(const QString& name);

    const std::vector<Section>& sections() const { return m_sections; }

private:
    std::vector<Section> m_sections;
};

} // namespace zev
