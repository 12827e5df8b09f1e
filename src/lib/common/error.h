#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace zev {

// The project's one error type: a kind name ("Timeout", "ConnectionError", "PermissionError", ...) and a text.
// The kind names are part of the behaviour: texts are built as "{kind}: {text}" and the crash dialogs choose
// by kind, so use the established names. A backtrace is captured when the error is made.
class Error : public std::exception {
public:
    Error(QString kind, QString text);

    const QString& kind() const noexcept { return m_kind; }
    const QString& text() const noexcept { return m_text; }
    const QStringList& backtrace() const noexcept { return m_backtrace; }

    // "{kind}: {text}"
    QString describe() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    // Maps an errno value onto the conventional kind (EACCES/EPERM -> PermissionError, ENOENT ->
    // FileNotFoundError, ENOMEM -> MemoryError, anything else -> OSError).
    static Error fromErrno(int errnoValue, const QString& context);
    // Turns whatever is currently being handled into an Error; call only inside a catch block.
    static Error fromCurrentException();

private:
    QString m_kind;
    QString m_text;
    QStringList m_backtrace;
    std::string m_what;
};

// The frames of the calling thread's stack as text, innermost first (skips this function itself).
QStringList captureBacktrace(int skipFrames = 1);

} // namespace zev
