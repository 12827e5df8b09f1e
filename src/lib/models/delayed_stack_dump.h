#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace zev {

// A one-shot diagnostic for a step that may hang: unless cancelled within its delay, it writes the stacks
// of all the process's threads to standard error, and the process goes on. Cancelled by cancel() or when
// the scope ends. The waiting thread owns its state, so an abandoned dump never touches freed memory.
class DelayedStackDump final {
public:
    using Dump = std::function<void()>;
    explicit DelayedStackDump(std::chrono::milliseconds delay, Dump dump = {});
    ~DelayedStackDump();
    DelayedStackDump(const DelayedStackDump&) = delete;
    DelayedStackDump& operator=(const DelayedStackDump&) = delete;

    void cancel();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Whether the process has a usable standard error stream.
bool hasErrorStream();

// Writes "线程 <id> 的堆栈:" and the frames of every thread of the process to standard error, one thread at
// a time; a thread that does not answer within 200 ms is skipped. Never throws.
void writeAllThreadStacksToStderr();

} // namespace zev
