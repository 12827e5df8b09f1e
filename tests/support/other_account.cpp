/*
 * Runs a helper program under a second user id beside the test process and turns the tab-separated
 * file it writes into lists a test can check. The constructor starts the helper and blocks until
 * that file begins with "started". stop() ends the helper first and reads the file only then, so
 * the lists cover its whole run. A start that fails leaves a text in m_failure instead of
 * throwing, so a test looks at failure() before it relies on a report.
 */
#include "other_account.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace zev::test {

namespace {

// A file that cannot be opened reads as empty text, which lets the constructor poll the path
// before the helper has created it.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

QStringList OtherAccountReport::learnedFrom(const QString& where) const
{
    QStringList paths;
    for (const auto& [from, path] : learned)
        if (from == where)
            paths << path;
    return paths;
}

OtherAccount::OtherAccount(const Options& options, const QString& report)
    : m_report(report)
{
    // Returning here leaves m_process never started; the destructor's stop() then finds it not
    // running and skips the ending.
    if (const QString why = whyAccountsCannotBePlayed(); !why.isEmpty()) {
        m_failure = why;
        return;
    }
    QStringList arguments { QStringLiteral("--as"), QString::number(kOtherAccount), QStringLiteral("--watch"), QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("--owner"), QString::number(options.owner), QStringLiteral("--report"), report, QStringLiteral("--single-instance"),
        options.answerSingleInstance ? QStringLiteral("answer") : QStringLiteral("hang"), QStringLiteral("--spin"), QString::number(options.spinSeconds) };
    if (!options.only.isEmpty())
        arguments << QStringLiteral("--only") << options.only;
    m_process.setProgram(QStringLiteral(ZEV_OTHER_ACCOUNT_PROGRAM));
    m_process.setArguments(arguments);
    // Errors appear in the test's own output, while standard output stays captured for the failure
    // text below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(600000)) {
        m_failure = QStringLiteral("the other account's program did not start: ") + m_process.errorString();
        return;
    }
    // It watches from the moment it says so.
    QElapsedTimer wait;
    wait.start();
    // The wait ends on the first line, on the helper's exit or after ten minutes. The file is read
    // once more afterwards, because the helper may have written it between the last look and the
    // end of the loop.
    while (!readText(report).startsWith(QLatin1String("started")) && m_process.state() == QProcess::Running && wait.elapsed() < 600000)
        QThread::msleep(10);
    if (!readText(report).startsWith(QLatin1String("started")))
        m_failure = QStringLiteral("the other account did not begin: ") + QString::fromLocal8Bit(m_process.readAllStandardOutput());
}

OtherAccount::~OtherAccount()
{
    stop();
}

OtherAccountReport OtherAccount::stop()
{
    // terminate() asks, so the helper can still clean up; kill() follows only after ten minutes. A
    // second stop() skips this and reads the same file again.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(600000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    OtherAccountReport report;
    for (const QString& line : readText(m_report).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line "learned<tab>/tmp<tab>/tmp/x" becomes the pair (/tmp, /tmp/x). value() yields
        // empty text for a field that is missing, and a line of another kind, such as "started",
        // is passed over.
        const QStringList parts = line.split(QLatin1Char('\t'));
        const QString& kind = parts.front();
        if (kind == QLatin1String("cmdline"))
            report.commandLines << parts.value(1);
        else if (kind == QLatin1String("seen"))
            report.seen << parts.value(1) + QLatin1Char(' ') + parts.value(2);
        else if (kind == QLatin1String("learned"))
            report.learned << qMakePair(parts.value(1), parts.value(2));
        else if (kind == QLatin1String("bound"))
            report.bound << parts.value(1);
        else if (kind == QLatin1String("connected"))
            report.connected << parts.value(1);
    }
    return report;
}

bool giveTo(const QString& path, const Account& account)
{
    // lchown changes a link itself, not what it points to.
    bool given = ::lchown(QFile::encodeName(path).constData(), account.uid, account.gid) == 0;
    const QFileInfo info(path);
    // isDir() follows links, so without the second test a link to a folder would lead the walk out
    // of the tree.
    if (!info.isDir() || info.isSymLink())
        return given;
    // The recursive call stands before "&& given" so that one failure does not keep the remaining
    // entries from being handed over.
    for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        given = giveTo(entry.filePath(), account) && given;
    return given;
}

} // namespace zev::test
