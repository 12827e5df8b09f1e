#include "extract/tool_run.h"

#include <QProcess>
#include <QStringDecoder>

namespace zev {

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
        if (!process.waitForFinished(int(std::max<long long>(1, timeLimit.count())))) {
            run.timedOut = true;
            run.errorText = QStringLiteral("timed out after %1 ms").arg(timeLimit.count());
            process.kill();
            process.waitForFinished(5000);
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
