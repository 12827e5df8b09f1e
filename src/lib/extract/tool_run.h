#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace zev {

// The outcome of one run of an outside program.
struct ToolRun {
    bool started = false;  // false: the program could not be started (missing, not executable)
    bool timedOut = false; // killed after its time limit
    int exitCode = -1;     // meaningful only when it started, finished and did not crash
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText; // why it did not start or finish

    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// Runs `program` with `arguments` (never through a shell), its standard input closed, and waits at most
// `timeLimit`; a program still running then is killed and reaped. Callable from any thread; never throws.
ToolRun runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeLimit);

// Program output as UTF-8 with undecodable bytes dropped.
QString decodeToolOutput(const QByteArray& bytes);

} // namespace zev
