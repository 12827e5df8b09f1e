#include "extract/readers/libreoffice/libreoffice_conversion.h"

#include "common/error.h"
#include "extract/readers/libreoffice/libreoffice_document_copy.h"
#include "extract/readers/libreoffice/libreoffice_pipe.h"
#include "extract/readers/libreoffice/libreoffice_process.h"
#include "extract/readers/libreoffice/libreoffice_run_folder.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/libreoffice/libreoffice_tmp_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

namespace zev {

using namespace libreoffice;

namespace {

// The most of a conversion's text that is read.
constexpr qint64 kMaxConvertedBytes = 64LL * 1024 * 1024;

} // namespace

QString convertToTextWithLibreOffice(const QString& source, Clock::time_point deadline, const QString& program, bool privateTmpView)
{
    const QString office = LibreOfficeSession::officeBinary(program);
    if (office.isEmpty() || !QFileInfo(office).isExecutable())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("LibreOffice is not installed"));
    if (!QFileInfo(source).isFile())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("the file does not exist"));
    LibreOfficeRunFolder::removeLeftoversOfEndedRuns();
    // A run folder of its own beside the kept LibreOffice's. Its command line names the copy and the folder for
    // the text relative to its working folder, the run folder: it tells nothing of where the run folder is.
    Result<LibreOfficeRunFolder> made = LibreOfficeRunFolder::make(false);
    if (!made)
        throw made.error();
    LibreOfficeRunFolder conversion = std::move(made).value();
    conversion.setViewed(privateTmpView && startsInTmpView(office) && privateTmpViewAllowed(conversion.path()));
    if (const QString why = whyNoStartIsProtected(conversion); !why.isEmpty())
        throw Error(QStringLiteral("OSError"), QStringLiteral("no start of LibreOffice can be protected here: ") + why);
    const QDir work(conversion.path());
    const auto removePipeOfWork = qScopeGuard([&] { removeLibreOfficePipe(singleInstancePipeOf(conversion), conversion.pipeFolder()); });
    const QString out = work.filePath(QStringLiteral("out"));
    if (!work.mkpath(QStringLiteral("out")))
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot prepare the file for LibreOffice's conversion"));
    const LibreOfficeDocumentCopy copy(source, work.filePath(QStringLiteral("document")));

    // A new profile may make LibreOffice ask to be started again before it converts anything: each start has
    // names of its own.
    for (int run = 0;; ++run) {
        prepareStart(conversion, {});
        QProcess convert;
        startLibreOffice(convert, office, conversion,
            { QStringLiteral("--convert-to"), QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"), QStringLiteral("out"),
                work.relativeFilePath(copy.path()) },
            0, work.path());
        waitUntilEnded(convert, deadline, QStringLiteral("LibreOffice 转换"), QStringLiteral("LibreOffice did not convert the file in time"));
        const bool exited = convert.exitStatus() == QProcess::NormalExit;
        if (exited && convert.exitCode() == 0)
            break;
        if (exited && isRestartCode(convert.exitCode()) && run < kMaxRestarts)
            continue;
        throw Error(QStringLiteral("OSError"),
            QStringLiteral("LibreOffice could not convert the file (%1 %2)")
                .arg(exited ? QStringLiteral("exit code") : QStringLiteral("signal"))
                .arg(convert.exitCode()));
    }
    // The text is the one file LibreOffice wrote, named for the copy.
    const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
    QFile text(QDir(out).filePath(written.value(0)));
    if (written.size() != 1 || !text.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice wrote no text for the file"));
    QString converted = QString::fromUtf8(text.read(kMaxConvertedBytes));
    if (converted.startsWith(QChar(0xfeff)))
        converted.remove(0, 1);
    while (converted.endsWith(QLatin1Char('\n')) || converted.endsWith(QLatin1Char('\r')))
        converted.chop(1);
    return converted;
}

} // namespace zev
