#include "extract/tool_run.h"

#include "common/current_stop.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>

namespace zev {

ProcessWait waitForProcess(QProcess& process, std::chrono::milliseconds timeLimit)
{
    const std::stop_token stop = currentStopToken();
    const QDeadlineTimer deadline(std::max<qint64>(1, timeLimit.count()));
    for (;;) {
        const qint64 slice = stop.stop_possible() ? std::min<qint64>(100, deadline.remainingTime()) : deadline.remainingTime();
        if (process.waitForFinished(int(std::max<qint64>(1, slice))) || process.state() == QProcess::NotRunning)
            return ProcessWait::Finished;
        if (stop.stop_requested())
            return ProcessWait::Stopped;
        if (deadline.hasExpired())
            return ProcessWait::TimedOut;
    }
}

void killAndReap(QProcess& process)
{
    process.kill();
    // Reaped: its exit status is collected, so no zombie stays behind and its number is not reused under us.
    process.waitForFinished(int(kReapWait.count()));
}

ToolRun runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeLimit)
{
    ToolRun run;
    try {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted()) {
            run.errorText = process.errorString();
            return run;
        }
        run.started = true;
        if (const ProcessWait waited = waitForProcess(process, timeLimit); waited != ProcessWait::Finished) {
            run.timedOut = waited == ProcessWait::TimedOut;
            run.stopped = waited == ProcessWait::Stopped;
            run.errorText = run.stopped ? QStringLiteral("stopped: the work it served was given up")
                                        : QStringLiteral("timed out after %1 ms").arg(timeLimit.count());
            killAndReap(process);
            return run;
        }
        run.crashed = process.exitStatus() != QProcess::NormalExit;
        run.exitCode = process.exitCode();
        run.standardOutput = process.readAllStandardOutput();
        run.standardError = process.readAllStandardError();
        if (run.crashed)
            run.errorText = process.errorString();
    } catch (...) {
        run.errorText = QStringLiteral("could not run ") + program;
    }
    return run;
}

QString decodeToolOutput(const QByteArray& bytes)
{
    // The decoder writes U+FFFD for every undecodable sequence; those replacements are dropped.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    text.remove(QChar(QChar::ReplacementCharacter));
    return text;
}

} // namespace zev
