/*
 * Maps each thread's id to its chat model under one mutex, while clients are made and closed
 * outside it, so one thread's connection work does not hold up the others.
 */
#include "older/run_models.h"

#include "older/time_limits.h"

namespace zev::older {

RunModels::RunModels(Maker maker)
    : m_maker(std::move(maker))
{
}

ChatModelPtr RunModels::forCurrentThread()
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_models.find(self);
        if (it != m_models.end())
            return it->second;
    }
    ChatModelPtr model = m_maker();
    std::lock_guard lock(m_mutex);
    // Threads write only under their own id, so the gap between the two locks cannot overwrite
    // another thread's model.
    m_models[self] = model;
    return model;
}

void RunModels::invalidateCurrentThread()
{
    ChatModelPtr dropped;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_models.find(std::this_thread::get_id());
        if (it == m_models.end())
            return;
        // Moved out under the lock, closed after it.
        dropped = std::move(it->second);
        m_models.erase(it);
    }
    _force_close_llm_client(dropped);
}

void RunModels::clear()
{
    std::map<std::thread::id, ChatModelPtr> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_models);
    }
    for (const auto& [thread, model] : dropped)
        _force_close_llm_client(model);
}

int RunModels::size() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_models.size());
}

} // namespace zev::older
