/*
 * Builds the error value that the rest of the code returns or throws, from a kind and text, an
 * errno or the exception in flight. Each route ends in the one constructor, which records the
 * stack, except that a caught Error is passed on as it is.
 */
#include "error.h"

#include <cerrno>
#include <cstring>
#include <execinfo.h>
#include <memory>
#include <new>

namespace zev {

// m_what is built from describe(), which reads m_kind and m_text, so it must stay declared after
// them. The 2 drops captureBacktrace and this constructor from the trace.
Error::Error(QString kind, QString text)
    : m_kind(std::move(kind))
    , m_text(std::move(text))
    , m_backtrace(captureBacktrace(2))
    , m_what(describe().toStdString())
{
}

QString Error::describe() const
{
    return m_kind + QStringLiteral(": ") + m_text;
}

Error Error::fromErrno(int errnoValue, const QString& context)
{
    QString kind;
    switch (errnoValue) {
    case EACCES:
    case EPERM:
        kind = QStringLiteral("PermissionError");
        break;
    case ENOENT:
        kind = QStringLiteral("FileNotFoundError");
        break;
    case ENOMEM:
        kind = QStringLiteral("MemoryError");
        break;
    default:
        kind = QStringLiteral("OSError");
        break;
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(errnoValue));
    return Error(kind, context.isEmpty() ? reason : context + QStringLiteral(": ") + reason);
}

Error Error::fromCurrentException()
{
    try {
        throw;
    } catch (const Error& e) {
        // The copy keeps the backtrace of the place where the error first arose.
        return e;
    } catch (const std::bad_alloc&) {
        return Error(QStringLiteral("MemoryError"), QStringLiteral("out of memory"));
    } catch (const std::exception& e) {
        return Error(QStringLiteral("RuntimeError"), QString::fromUtf8(e.what()));
    } catch (...) {
        return Error(QStringLiteral("UnknownError"), QStringLiteral("unknown exception"));
    }
}

QStringList captureBacktrace(int skipFrames)
{
    constexpr int maxFrames = 64;
    void* frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    QStringList out;
    // backtrace_symbols returns a single allocation holding the strings too, so one free releases
    // everything.
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    if (!symbols)
        return out;
    for (int i = skipFrames; i < count; ++i)
        out << QString::fromLocal8Bit(symbols.get()[i]);
    return out;
}

} // namespace zev
