#pragma once

#include "extract/readers/document_readers.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace zev {
class COMWorker;
}

namespace zev::test {

// Why LibreOffice cannot be started here (empty when it can): it, or the Python with its bridge, is missing.
QString whyLibreOfficeCannotRun();

// Office Open XML packages complete enough for LibreOffice to open them, and the conversion that turns them
// into the older binary formats.

// A word-processing package with one paragraph per entry; a `comment` that is not empty is a reviewer's
// comment on the first paragraph.
QString writeWordPackage(const QString& path, const QStringList& paragraphs, const QString& comment = {});
// The same package around a body of its own (w: elements, see zip_fixture.h).
QString writeWordBodyPackage(const QString& path, const QByteArray& bodyXml, const QString& comment = {});

// A presentation with one slide per entry, each slide one text box per text.
QString writePresentationPackage(const QString& path, const std::vector<QStringList>& slides);

// A workbook of text cells: sheets in order, each a name and its rows.
using SheetRows = std::vector<QStringList>;
QString writeWorkbookPackage(const QString& path, const std::vector<std::pair<QString, SheetRows>>& sheets);

// A sheet as people keep them: a long note in its first row above a table of 40 rows with a heading row; the
// last cell of each of the 40 rows is its own code ("K0001" to "K0040"). Some rows carry a long remark.
SheetRows notedTableRows();
// How a sheet text lays out such a table: how many of the 40 rows end within the first `span` characters,
// and the share of those characters that are spaces.
struct NotedTableLayout {
    int rowsWithin = 0;
    double spaceShare = 0;
};
NotedTableLayout notedTableLayout(const QString& text, int span = 5000);

// An HTML page (UTF-8) whose body is `body`: LibreOffice turns it into a word-processing document.
QString writeHtmlPage(const QString& path, const QByteArray& body);

// Converts `source` with LibreOffice (headless, its own profile below `workFolder`) to `format` ("doc", "xls",
// "ppt", or an extension with its filter such as "doc:MS Word 97") in `workFolder`; returns the converted
// file's path, or empty text when the conversion failed. A conversion takes seconds: give the tests that use
// it generous limits.
QString convertWithLibreOffice(const QString& source, const QString& format, const QString& workFolder);
// The same for several files in one LibreOffice run: their converted paths in order, or an empty list when any
// conversion failed.
QStringList convertWithLibreOffice(const QStringList& sources, const QString& format, const QString& workFolder);
// The same with every formula computed by LibreOffice as the file loads (a workbook written by a library holds
// no results of its own), so the converted workbook holds LibreOffice's results.
QStringList convertRecalculatingWithLibreOffice(const QStringList& sources, const QString& format, const QString& workFolder);

// The readers' services with the office tasks on `worker` (a worker of the test's own), automation taken as
// available, and no file-extract service.
ReaderServices readerServicesOn(const std::shared_ptr<COMWorker>& worker);

// Starts the process's kept LibreOffice on the automation thread unless it runs, as the first read of a legacy
// file would: its process, 0 when it did not start. Takes seconds.
qint64 startKeptLibreOffice();

// A copy of `source` in the format of LibreOffice's `filter` ("MS Word 97", "MS Excel 97", or an Office Open XML
// filter such as "Calc MS Excel 2007 XML") at `target`.
struct ProtectedCopy {
    QString source;
    QString filter;
    QString target;
};
// Saves each copy with one LibreOffice (its component API, through python3-uno, a private profile below
// `workFolder`), protected by `password`. False when any of them was not written. Takes seconds.
bool saveProtectedWithLibreOffice(const std::vector<ProtectedCopy>& copies, const QString& password, const QString& workFolder);

} // namespace zev::test
