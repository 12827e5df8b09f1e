#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>
#include <utility>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace zev::test {

using ZipMembers = std::vector<std::pair<QString, QByteArray>>;

// Writes a ZIP archive with the given members (in that order); returns the path.
QString writeZip(const QString& path, const ZipMembers& members);

// A word-processing package whose body is `bodyXml` (w: elements).
QString writeDocx(const QString& path, const QByteArray& bodyXml);

// A paragraph element with one run of text.
QByteArray paragraph(const QByteArray& text);
// A run of text, for a paragraph of several.
QByteArray wordRun(const QByteArray& text);
// A content control as Word writes it around `content` (paragraphs, tables, rows, cells or runs): its
// properties (a name, a tag and `kind`, a plain-text control by default) and its content.
QByteArray wordControl(const QByteArray& content, const QByteArray& kind = "<w:text/>");
// A table of `rows`, a row of `cells`, a cell holding `content` (paragraphs, nested tables), with the
// properties Word writes.
QByteArray wordTable(const QByteArray& rows);
QByteArray wordRow(const QByteArray& cells);
QByteArray wordCell(const QByteArray& content);

// A run holding a text box of `content` (paragraphs, tables) as Word writes it: the box as a drawing anchored
// to the paragraph (mc:Choice) and again as a VML shape for older readers (mc:Fallback), its prefixes declared
// on the run. Each box gets a drawing id of its own.
QByteArray wordTextBox(const QByteArray& content);
// A run holding a text box as a VML shape alone, as Word wrote it before drawings.
QByteArray wordVmlTextBox(const QByteArray& content);

inline constexpr const char* kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

} // namespace zev::test
