#pragma once

#include "common/error.h"

#include <QString>

#include <exception>

namespace zev {

// The text of a caught failure, as result records and log lines quote it: an Error's own text, another
// exception's message. Call with std::current_exception() inside a catch block. Never throws.
inline QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.text();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace zev
