#pragma once

#include "common/error.h"

#include <QString>

#include <stop_token>

namespace zev {

// The stop request of the work running on this thread. An abandonable call sets it for its functor and
// requests it when its caller stops waiting; steps that can run long (a PDF page pass, an HTTP transfer,
// an outside program, an image evaluation) read it where they start and end early once a stop is
// requested. Outside any scope it is an empty token that is never requested.
std::stop_token currentStopToken() noexcept;

// Makes `token` this thread's current stop token for the life of the scope; the previous one comes back
// after it. Scopes nest.
class CurrentStopScope final {
public:
    explicit CurrentStopScope(std::stop_token token) noexcept;
    ~CurrentStopScope();
    CurrentStopScope(const CurrentStopScope&) = delete;
    CurrentStopScope& operator=(const CurrentStopScope&) = delete;

private:
    std::stop_token m_previous;
};

// How work that ended at a stop request says so: "<what>已停止（调用方不再等待）", for a log line.
QString stoppedForCallerText(const QString& what);
// The failure of work that ended at a stop request: kind "Timeout" (a wait that ended), the text above and,
// when given, `rest` after a comma (what was left undone).
Error stoppedForCaller(const QString& what, const QString& rest = {});

} // namespace zev
