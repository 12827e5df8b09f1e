/*
 * Produces office documents for tests in two ways. Simple Word and PowerPoint packages are
 * assembled as XML parts and zipped, and workbooks go through libxlsxwriter. Other formats,
 * recalculated workbooks and password-protected copies come from a real LibreOffice run as a child
 * process, with a profile inside the work folder. The functions that make files report failure
 * with an empty result or false, so callers must check it. The remaining helpers build and measure
 * a sample table, and connect reader services to a worker that runs the office tasks.
 */
#include "office_fixture.h"

#include "zip_fixture.h"

#include "common/text_cut.h"
#include "extract/readers/libreoffice/com_worker.h"
#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_profile.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/libreoffice/office_automation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <xlsxwriter.h>

namespace zev::test {

namespace {

// Escapes markup characters so that any text can stand inside an XML element, then encodes it as
// UTF-8 to match the declaration in kXmlHead.
QByteArray escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

const QByteArray kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
const QByteArray kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
// Serves twice: as the namespace behind the `r:` prefix, and as the stem of relationship types, to
// which "/officeDocument", "/slide" or "/comments" is added.
const QByteArray kDocumentRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Builds the package's top-level relationships part, which tells a reader where the main document
// is. The target is relative to the package root and goes in unescaped, so it must be plain.
QByteArray rootRelationship(const QByteArray& target)
{
    return kXmlHead + "<Relationships xmlns=\"" + kPackageRelationships + "\"><Relationship Id=\"rId1\" Type=\""
        + kDocumentRelationships + "/officeDocument\" Target=\"" + target + "\"/></Relationships>";
}

} // namespace

QString writeWordPackage(const QString& path, const QStringList& paragraphs, const QString& comment)
{
    QByteArray body;
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        // The comment is anchored to the first paragraph only. Its id 0 has to equal the id that
        // writeWordBodyPackage gives the comment itself, or the reference points at nothing.
        if (i == 0 && !comment.isEmpty())
            body += "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>" + escaped(paragraphs[i]) + "</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
                    "<w:r><w:commentReference w:id=\"0\"/></w:r></w:p>";
        else
            body += paragraph(escaped(paragraphs[i]));
    }
    return writeWordBodyPackage(path, body, comment);
}

// Wraps ready-made body XML in the parts a Word package needs. `bodyXml` is inserted as it stands,
// so it must be well formed, with its text already escaped and only the `w` prefix used unless it
// declares others itself.
QString writeWordBodyPackage(const QString& path, const QByteArray& bodyXml, const QString& comment)
{
    ZipMembers members {
        { QStringLiteral("[Content_Types].xml"),
            kXmlHead + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                "<Override PartName=\"/word/comments.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml\"/>"
                "</Types>" },
        { QStringLiteral("_rels/.rels"), rootRelationship("word/document.xml") },
        { QStringLiteral("word/document.xml"),
            kXmlHead + "<w:document xmlns:w=\"" + kWordNamespace + "\"><w:body>" + bodyXml + "</w:body></w:document>" },
    };
    if (!comment.isEmpty()) {
        // A reader finds the comments through this relationship, not by the part's name. The
        // target is relative to the word folder, where the document lies.
        members.push_back({ QStringLiteral("word/_rels/document.xml.rels"),
            kXmlHead + "<Relationships xmlns=\"" + kPackageRelationships + "\"><Relationship Id=\"rId1\" Type=\"" + kDocumentRelationships
                + "/comments\" Target=\"comments.xml\"/></Relationships>" });
        members.push_back({ QStringLiteral("word/comments.xml"),
            kXmlHead + "<w:comments xmlns:w=\"" + kWordNamespace + "\"><w:comment w:id=\"0\" w:author=\"Reviewer\" w:initials=\"R\">"
                + paragraph(escaped(comment)) + "</w:comment></w:comments>" });
    }
    return writeZip(path, members);
}

// Builds one slide part per list and one text box per string. The loop collects three things
// alongside the slides, namely content types, slide ids and relationships, and the parts that hold
// them can only be written once it has ended.
QString writePresentationPackage(const QString& path, const std::vector<QStringList>& slides)
{
    const QByteArray drawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
    const QByteArray presentation = "http://schemas.openxmlformats.org/presentationml/2006/main";
    const QByteArray namespaces = "xmlns:a=\"" + drawing + "\" xmlns:r=\"" + kDocumentRelationships + "\" xmlns:p=\"" + presentation + "\"";
    QByteArray types = kXmlHead + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>";
    QByteArray ids;
    QByteArray relationships;
    ZipMembers members;
    for (size_t i = 0; i < slides.size(); ++i) {
        // The same number ties a slide together: slide 1 is slide1.xml, is listed under rId1 in
        // the relationships and is named by rId1 in the slide list. All three must stay in step.
        const QByteArray n = QByteArray::number(qulonglong(i + 1));
        types += "<Override PartName=\"/ppt/slides/slide" + n + ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
        // The format reserves slide ids below 256, so the first slide gets 256 and the second 257.
        ids += "<p:sldId id=\"" + QByteArray::number(qulonglong(256 + i)) + "\" r:id=\"rId" + n + "\"/>";
        relationships += "<Relationship Id=\"rId" + n + "\" Type=\"" + kDocumentRelationships + "/slide\" Target=\"slides/slide" + n + ".xml\"/>";
        QByteArray shapes;
        // Id 1 belongs to the slide's shape group, written below, and ids must be unique within a
        // slide.
        int shapeId = 2;
        for (const QString& text : slides[i]) {
            const QByteArray id = QByteArray::number(shapeId);
            // Boxes are stacked downwards: the first starts at 500000, the second at 1700000. Each
            // is 1000000 high, which leaves a gap of 200000. The fifth ends at 6300000, still
            // within the slide height of 6858000.
            const QByteArray y = QByteArray::number(500000 + (shapeId - 2) * 1200000);
            shapes += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"Text " + id + "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
                "<p:spPr><a:xfrm><a:off x=\"500000\" y=\"" + y + "\"/><a:ext cx=\"8000000\" cy=\"1000000\"/></a:xfrm>"
                "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr>"
                "<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>" + escaped(text) + "</a:t></a:r></a:p></p:txBody></p:sp>";
            ++shapeId;
        }
        members.push_back({ QStringLiteral("ppt/slides/slide%1.xml").arg(i + 1),
            kXmlHead + "<p:sld " + namespaces + "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/>"
                "</p:nvGrpSpPr><p:grpSpPr/>" + shapes + "</p:spTree></p:cSld></p:sld>" });
    }
    types += "</Types>";
    members.push_back({ QStringLiteral("[Content_Types].xml"), types });
    members.push_back({ QStringLiteral("_rels/.rels"), rootRelationship("ppt/presentation.xml") });
    members.push_back({ QStringLiteral("ppt/presentation.xml"),
        kXmlHead + "<p:presentation " + namespaces + "><p:sldIdLst>" + ids + "</p:sldIdLst>"
            "<p:sldSz cx=\"9144000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>" });
    members.push_back({ QStringLiteral("ppt/_rels/presentation.xml.rels"),
        kXmlHead + "<Relationships xmlns=\"" + kPackageRelationships + "\">" + relationships + "</Relationships>" });
    return writeZip(path, members);
}

// Writes each sheet's rows from the top left cell. Every value is stored as a string, even one
// that looks like a number, and an empty string leaves its cell out altogether, so rows may differ
// in length.
QString writeWorkbookPackage(const QString& path, const std::vector<std::pair<QString, SheetRows>>& sheets)
{
    lxw_workbook* workbook = workbook_new(QFile::encodeName(path).constData());
    if (!workbook)
        return {};
    for (const auto& [name, rows] : sheets) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.toUtf8().constData());
        for (size_t r = 0; r < rows.size(); ++r)
            for (qsizetype c = 0; c < rows[r].size(); ++c)
                if (!rows[r][c].isEmpty())
                    worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), rows[r][c].toUtf8().constData(), nullptr);
    }
    // The file is written only at this point, and the call also frees the workbook, which must not
    // be used afterwards.
    return workbook_close(workbook) == LXW_NO_ERROR ? path : QString();
}

// Gives 42 rows: one very long note alone in its cell, a heading row and 40 data rows of seven
// columns. The data comes from the row number alone, so each call returns the same table.
SheetRows notedTableRows()
{
    QString note = QStringLiteral("说明：本表记录二〇二三年第一季度各门店的回款情况，金额单位为元。");
    // Whole sentences are added until the note has at least 900 UTF-16 units, so its final length
    // may exceed that.
    while (note.size() < 900)
        note += QStringLiteral("请各门店于每月五日前核对上月数据，如有差异请联系财务部（电话 021-5555-0101）并在备注中写明原因；");
    SheetRows rows { { note }, { "序号", "日期", "客户", "金额", "状态", "备注", "编号" } };
    const QStringList customers { "华东贸易", "北方物流有限公司", "星河文化", "青松科技" };
    for (int i = 1; i <= 40; ++i) {
        const QString remark = i % 4 == 0 ? QStringLiteral("客户要求分两次付款，第二笔款项预计在下月中旬到账，已由销售部确认") : QStringLiteral("已核对");
        // Row 4 reads 2023-02-05, the first customer, 1550.0, paid, the long remark and K0004.
        // Days run from 1 to 28 and months from 1 to 3, so each date exists. Every fourth row has
        // the long remark and every fifth is unpaid.
        rows.push_back({ QString::number(i), QStringLiteral("2023-%1-%2").arg(i % 3 + 1, 2, 10, QLatin1Char('0')).arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
            customers[i % 4], QString::number(1000 + i * 137.5, 'f', 1), i % 5 == 0 ? QStringLiteral("未付") : QStringLiteral("已付"), remark,
            QStringLiteral("K%1").arg(i, 4, 10, QLatin1Char('0')) });
    }
    return rows;
}

// Measures how much of the table survives in the first `span` of the text. The row codes K0001 to
// K0040 must match those made by notedTableRows; as the last column, a code shows that its row was
// reached to the end.
NotedTableLayout notedTableLayout(const QString& text, int span)
{
    const QString head = leftCodePoints(text, span);
    NotedTableLayout layout;
    for (int i = 1; i <= 40; ++i)
        layout.rowsWithin += head.contains(QStringLiteral("K%1").arg(i, 4, 10, QLatin1Char('0'))) ? 1 : 0;
    // Only the plain space counts, not tabs or wide spaces. The empty case is taken apart to avoid
    // dividing by zero.
    layout.spaceShare = head.isEmpty() ? 0 : double(head.count(QLatin1Char(' '))) / double(head.size());
    return layout;
}

QString writeHtmlPage(const QString& path, const QByteArray& body)
{
    QFile file(path);
    const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
    // Opening for writing empties an existing file. The path comes back only if every byte was
    // accepted.
    return file.open(QIODevice::WriteOnly) && file.write(page) == page.size() ? path : QString();
}

// Returns the reason for skipping a test, or an empty string when both LibreOffice and its Python
// bridge are present. Trying the import is the check itself, made with the same interpreter that
// saveProtectedWithLibreOffice starts.
QString whyLibreOfficeCannotRun()
{
    if (LibreOfficeSession::findProgram().isEmpty())
        return QStringLiteral("LibreOffice is not installed");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral("import uno") });
    // The wait also fails when the interpreter cannot be started, so a missing Python ends in the
    // same message as a missing module.
    if (!python.waitForFinished(600000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("python3-uno is not installed");
    return {};
}

QString convertWithLibreOffice(const QString& source, const QString& format, const QString& workFolder)
{
    // The list version returns nothing on failure, which value(0) turns into an empty string.
    return convertWithLibreOffice(QStringList { source }, format, workFolder).value(0);
}

namespace {

// Converts all sources in one LibreOffice run and returns their new paths in the same order. It is
// all or nothing: one missing or empty output makes the whole result empty. The separate profile
// matters because a LibreOffice started on a profile already in use hands its work to the running
// one.
QStringList convertInProfile(const QStringList& sources, const QString& format, const QString& workFolder, const QString& profile)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (program.isEmpty() || sources.isEmpty())
        return {};
    QDir().mkpath(workFolder);
    prepareLibreOfficeProfile(profile);
    QProcess process;
    process.setProgram(program);
    process.setArguments(QStringList { QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
                             QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                             QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), workFolder }
        + sources);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForFinished(240000)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        return {};
    }
    if (process.exitCode() != 0)
        return {};
    QStringList converted;
    for (const QString& source : sources) {
        // Rebuilds the name LibreOffice chooses for its output. For report.v2.docx and the format
        // "pdf:writer_pdf_Export" that is report.v2.pdf: only the last suffix is replaced, and the
        // filter after the colon is dropped. Sources that share a base name would therefore share
        // one output.
        converted << QDir(workFolder).filePath(QFileInfo(source).completeBaseName() + QLatin1Char('.') + format.section(QLatin1Char(':'), 0, 0));
        // A file that does not exist also has size 0, so this one check covers both a missing and
        // an empty output.
        if (QFileInfo(converted.back()).size() == 0)
            return {};
    }
    return converted;
}

} // namespace

QStringList convertWithLibreOffice(const QStringList& sources, const QString& format, const QString& workFolder)
{
    return convertInProfile(sources, format, workFolder, QDir(workFolder).filePath(QStringLiteral("fixture-profile")));
}

QStringList convertRecalculatingWithLibreOffice(const QStringList& sources, const QString& format, const QString& workFolder)
{
    // The profile's settings: the first run is over, and a workbook's formulas are computed as it loads.
    static const QByteArray settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>99.9</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"ODFRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
        "</oor:items>\n";
    // A profile name of its own keeps these settings away from convertWithLibreOffice, which may
    // use the same work folder.
    const QString profile = QDir(workFolder).filePath(QStringLiteral("recalculating-profile"));
    QDir().mkpath(QDir(profile).filePath(QStringLiteral("user")));
    QFile file(QDir(profile).filePath(QStringLiteral("user/registrymodifications.xcu")));
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
        return {};
    // Closing flushes the settings to disk. They must be there before the conversion starts, since
    // LibreOffice reads its profile as it starts up.
    file.close();
    return convertInProfile(sources, format, workFolder, profile);
}

// Routes the four kinds of office task through the given worker. Each closure holds its own shared
// pointer, so the worker lives at least as long as any copy of the services.
ReaderServices readerServicesOn(const std::shared_ptr<COMWorker>& worker)
{
    ReaderServices services = ReaderServices::withFileExtract(nullptr);
    services.automationAvailable = [] { return true; };
    services.runWordTask = [worker](const QString& path, double timeout) {
        // The path is captured by value, so the task does not depend on the caller's string. The
        // task gets the worker as its argument and need not capture it.
        return worker->submit([path](COMWorker& w) { return wordTask(w, path); }, timeout);
    };
    services.runExcelTask = [worker](const QString& path, double timeout) {
        return worker->submit([path](COMWorker& w) { return excelTask(w, path); }, timeout);
    };
    services.runPowerPointTask = [worker](const QString& path, double timeout) {
        return worker->submit([path](COMWorker& w) { return powerPointTask(w, path); }, timeout);
    };
    services.runWorkbookTask = [worker](const QString& path, double timeout) {
        return worker->submit([path](COMWorker& w) { return workbookTask(w, path); }, timeout);
    };
    return services;
}

// Starts the platform's LibreOffice through the shared worker and returns its process id. A result
// of 0 means there is none, either because the platform is of another kind or because starting it
// threw.
qint64 startKeptLibreOffice()
{
    const auto platform = std::dynamic_pointer_cast<LibreOfficeAutomation>(officeAutomationPlatform());
    if (!platform)
        return 0;
    try {
        // Starting and reading the id form one task, so the id is read only after ensureStarted
        // has returned. The captured pointer keeps the platform alive meanwhile.
        return comWorker().submit([platform](COMWorker&) {
            platform->ensureStarted();
            return platform->officeProcessId();
        }, 600);
    } catch (...) {
        return 0;
    }
}

} // namespace zev::test

namespace zev::test {

namespace {

// Starts a LibreOffice that accepts a private pipe, opens each source hidden, stores it with the password, and
// ends it. Arguments: LibreOffice, profile address, pipe name, password, then source, target and filter of
// each copy.
const char* const kProtectedSaveScript = R"PY(
import subprocess, sys, time
import uno
from com.sun.star.beans import NamedValue, PropertyValue
from com.sun.star.connection import NoConnectException

office, profile, pipe, password = sys.argv[1:5]
copies = [sys.argv[i:i + 3] for i in range(5, len(sys.argv), 3)]

def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p

common = ["--headless", "--invisible", "--nologo", "--norestore", "--nodefault", "--nolockcheck", "-env:UserInstallation=" + profile]
# The first start of a profile only sets it up, and may ask to be started again.
for attempt in range(4):
    if subprocess.run([office] + common + ["--terminate_after_init"], stdin=subprocess.DEVNULL, timeout=200).returncode not in (79, 81):
        break
process = subprocess.Popen([office] + common + ["--accept=pipe,name=%s;urp;" % pipe], stdin=subprocess.DEVNULL)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    started = time.time()
    while True:
        try:
            context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except NoConnectException:
            if time.time() - started > 200:
                raise
            time.sleep(0.1)
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    for source, target, filter_name in copies:
        document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0, (prop("Hidden", True),))
        if "2007 XML" in filter_name:
            # Office Open XML filters ignore "Password": they encrypt (the standard way) with these values.
            values = []
            for name, value in (("OOXPassword", password), ("CryptoType", "Standard")):
                named = NamedValue()
                named.Name = name
                named.Value = value
                values.append(named)
            arguments = (prop("FilterName", filter_name),
                         prop("EncryptionData", uno.Any("[]com.sun.star.beans.NamedValue", tuple(values))))
            uno.invoke(document, "storeToURL",
                       (uno.systemPathToFileUrl(target), uno.Any("[]com.sun.star.beans.PropertyValue", arguments)))
        else:
            document.storeToURL(uno.systemPathToFileUrl(target), (prop("FilterName", filter_name), prop("Password", password)))
        document.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass
    process.wait(timeout=60)
finally:
    if process.poll() is None:
        process.kill()
        process.wait()
)PY";

} // namespace

// Writes the Python script above into the work folder and runs it once for all copies. Success
// needs a normal exit with code 0 and a non-empty file at every target.
bool saveProtectedWithLibreOffice(const std::vector<ProtectedCopy>& copies, const QString& password, const QString& workFolder)
{
    // The real program, not the launcher script, so that ending the process ends LibreOffice.
    const QString soffice = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("soffice"))).canonicalFilePath();
    // Resolving links first leads to the real installation folder, where soffice.bin lies beside
    // the launcher. A link's own folder would not contain it.
    const QString program = soffice.isEmpty() ? QString() : QFileInfo(soffice).dir().filePath(QStringLiteral("soffice.bin"));
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return false;
    QDir().mkpath(workFolder);
    const QString profile = QDir(workFolder).filePath(QStringLiteral("protecting-profile"));
    const QString script = QDir(workFolder).filePath(QStringLiteral("protect.py"));
    QFile file(script);
    if (!prepareLibreOfficeProfile(profile) || !file.open(QIODevice::WriteOnly) || file.write(kProtectedSaveScript) < 0)
        return false;
    file.close();
    // The order must match what the script unpacks: program, profile address, pipe name and
    // password, then three values per copy. Two copies fill positions 5 to 10, and the script
    // reads triples at 5 and 8. The option -I shuts out Python environment variables and user
    // packages. The process id in the pipe name keeps test programs running at the same time
    // apart.
    QStringList arguments { QStringLiteral("-I"), script, program, QUrl::fromLocalFile(profile).toString(),
        QStringLiteral("zev-fixture-%1").arg(QCoreApplication::applicationPid()), password };
    for (const ProtectedCopy& copy : copies)
        arguments << copy.source << copy.target << copy.filter;
    QProcess process;
    process.setProgram(QStringLiteral("/usr/bin/python3"));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(480000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // Standard error is merged into this output, so a Python traceback shows up in the warning
    // below.
    const QByteArray output = process.readAll();
    bool written = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    for (const ProtectedCopy& copy : copies)
        written = written && QFileInfo(copy.target).size() > 0;
    if (!written)
        qWarning("the protected copies were not written: %s", output.constData());
    return written;
}

} // namespace zev::test
