#pragma once

#include "models/chat_model.h"

#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zev::older {

// The chat models of one run, one per worker thread. Owned by the run and dropped with it, never a
// process-wide thread-local slot: a pool thread reused by a later run must not get this run's client and
// key. Thread-safe; the maker is called outside the lock.
class RunModels final {
public:
    using Maker = std::function<ChatModelPtr()>;

    explicit RunModels(Maker maker);
    RunModels(const RunModels&) = delete;
    RunModels& operator=(const RunModels&) = delete;

    // The calling thread's model, made on its first call. A failing maker throws and stores nothing.
    ChatModelPtr forCurrentThread();
    // Drops the calling thread's model (closing its connections), so its next call makes a fresh one.
    void invalidateCurrentThread();
    // Closes and drops every model; later calls make new ones.
    void clear();
    int size() const;

private:
    const Maker m_maker;
    mutable std::mutex m_mutex;
    std::map<std::thread::id, ChatModelPtr> m_models; // guarded by m_mutex
};

} // namespace zev::older
