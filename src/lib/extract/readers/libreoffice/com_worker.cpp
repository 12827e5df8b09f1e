#include "extract/readers/libreoffice/com_worker.h"

#include "common/current_stop.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "foundation/logger.h"

#include <pthread.h>
#include <thread>

namespace zev {

std::shared_ptr<COMWorker> COMWorker::create(std::shared_ptr<OfficeAutomationPlatform> platform)
{
    return std::shared_ptr<COMWorker>(new COMWorker(std::move(platform)));
}

void COMWorker::ensureStarted()
{
    std::lock_guard lock(m_startMutex);
    if (m_started)
        return;
    // The thread holds the worker: tasks that outlive their callers stay valid, and the thread never ends
    // before the stop request (the process ends it otherwise).
    std::thread([self = shared_from_this()] {
        pthread_setname_np(pthread_self(), COMWorker::kThreadName.toUtf8().constData());
        self->runLoop();
    }).detach();
    m_started = true;
}

void COMWorker::enqueue(std::shared_ptr<Task> task)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(task));
    }
    m_queueSignal.notify_one();
}

void COMWorker::endTurnWait(Task& task)
{
    // Once per task: a task given up on while queued is taken off the queue later, when its caller may be
    // waiting for its next task's turn.
    if (task.turnWaits && !task.turnWaitEnded.exchange(true))
        task.turnWaits->end();
}

std::any COMWorker::submitErased(std::function<std::any(COMWorker&)> func, double timeoutSeconds)
{
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    const auto submitted = std::chrono::steady_clock::now();
    const std::stop_token callerStop = currentStopToken();
    ensureStarted();
    auto task = std::make_shared<Task>();
    task->func = std::move(func);
    task->turnWaits = currentTurnWaits();
    if (task->turnWaits)
        task->turnWaits->begin();
    enqueue(task);
    std::unique_lock lock(task->mutex);
    // Work whose own limit stands still while its task is queued (it has turn waits) has the task's limit stand
    // still too: a file queued behind another file's hung read would otherwise time out for it. The queue moves
    // on because every task ends at its own caller's limit or stop.
    const bool ownTimeOnly = task->turnWaits != nullptr;
    const auto finished = [&] { return task->done; };
    bool done = ownTimeOnly ? task->doneSignal.wait(lock, callerStop, [&] { return task->done || task->started.has_value(); })
                            : task->doneSignal.wait_until(lock, callerStop, submitted + limit, finished);
    if (done && !task->done)
        done = task->doneSignal.wait_until(lock, callerStop, *task->started + limit, finished);
    if (!done) {
        lock.unlock();
        endTurnWait(*task);
        // A task given up on is no longer worth the automation thread's time: the next caller's file waits
        // behind it.
        task->stop.request_stop();
        if (callerStop.stop_requested())
            throw stoppedForCaller(QStringLiteral("Office 自动化任务"));
        throw Error(QStringLiteral("Timeout"), QStringLiteral("COM 任务超时 (") + QString::number(timeoutSeconds) + QStringLiteral("s)"));
    }
    if (task->failure)
        std::rethrow_exception(task->failure);
    return std::move(task->result);
}

void COMWorker::requestStop()
{
    ensureStarted();
    enqueue(std::make_shared<Task>());
}

bool COMWorker::waitUntilStopped(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_startMutex);
    return !m_started || m_stoppedSignal.wait_for(lock, limit, [&] { return m_stopped; });
}

std::shared_ptr<OfficeApplication> COMWorker::get_app(const QString& progId, const Configure& configure)
{
    if (const auto found = m_apps.find(progId); found != m_apps.end())
        return found->second;
    std::shared_ptr<OfficeApplication> app = m_platform->createApplication(progId);
    if (configure) {
        try {
            configure(*app);
        } catch (...) {
            // A failing configuration leaves a usable application.
        }
    }
    m_apps[progId] = app;
    logger().info(QStringLiteral("[COM-Worker] 已创建并缓存 Office 实例: ") + progId);
    return app;
}

void COMWorker::drop_app(const QString& progId)
{
    const auto found = m_apps.find(progId);
    if (found == m_apps.end())
        return;
    std::shared_ptr<OfficeApplication> app = std::move(found->second);
    m_apps.erase(found);
    try {
        app->quit();
    } catch (...) {
    }
    logger().info(QStringLiteral("[COM-Worker] 已释放 Office 实例: ") + progId);
}

void COMWorker::runLoop()
{
    try {
        const Status initialized = m_platform->initializeThread();
        if (initialized)
            logger().info(QStringLiteral("[COM-Worker] 专用 STA 线程已启动，CoInitialize 完成"));
        else
            logger().error(QStringLiteral("[COM-Worker] CoInitialize 失败: ") + initialized.error().text());
    } catch (...) {
        logger().error(QStringLiteral("[COM-Worker] CoInitialize 失败: ") + Error::fromCurrentException().text());
    }
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueSignal.wait(lock, [&] { return !m_queue.empty(); });
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!task->func)
            break;
        {
            std::lock_guard lock(task->mutex);
            task->started = std::chrono::steady_clock::now();
        }
        task->doneSignal.notify_all();
        endTurnWait(*task);
        std::any result;
        std::exception_ptr failure;
        if (task->stop.stop_requested()) {
            failure = std::make_exception_ptr(stoppedForCaller(QStringLiteral("Office 自动化任务")));
        } else {
            const CurrentStopScope scope(task->stop.get_token());
            try {
                result = task->func(*this);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        try {
            m_platform->releaseLeftovers();
        } catch (...) {
        }
        {
            std::lock_guard lock(task->mutex);
            task->result = std::move(result);
            task->failure = failure;
            task->done = true;
        }
        task->doneSignal.notify_all();
    }
    std::vector<QString> progIds;
    for (const auto& entry : m_apps)
        progIds.push_back(entry.first);
    for (const QString& progId : progIds) {
        try {
            drop_app(progId);
        } catch (...) {
        }
    }
    try {
        m_platform->uninitializeThread();
    } catch (...) {
    }
    {
        std::lock_guard lock(m_startMutex);
        m_stopped = true;
    }
    m_stoppedSignal.notify_all();
}

COMWorker& comWorker()
{
    // Never destroyed: its thread may still run when the process ends.
    static const std::shared_ptr<COMWorker>* worker = new std::shared_ptr<COMWorker>(COMWorker::create(officeAutomationPlatform()));
    return **worker;
}

} // namespace zev
