/*
 * Derives one base worker count from the processor count and memory size when the object is built,
 * then answers each request by capping or halving that base. Both figures are optional, so a
 * machine that reports neither still gets a count. The default constructor only gathers the
 * figures and delegates, so the sizing rules stand in one place.
 */
#include "jobs/smart_thread_manager.h"

#include "foundation/logger.h"

#include <algorithm>
#include <thread>

namespace zev {

namespace {

std::optional<int> reportedProcessorCount()
{
    const unsigned int count = std::thread::hardware_concurrency();
    // Zero is the standard library's answer for "not known". Passing it on as absent lets the
    // constructor's fallback of 4 apply.
    if (count == 0)
        return std::nullopt;
    return static_cast<int>(count);
}

std::optional<quint64> reportedTotalMemory()
{
    try {
        return systemMetricsSource()->totalMemoryBytes();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

SmartThreadManager::SmartThreadManager() : SmartThreadManager(reportedProcessorCount(), reportedTotalMemory()) {}

SmartThreadManager::SmartThreadManager(std::optional<int> processorCount, std::optional<quint64> totalMemoryBytes)
{
    m_cpuCount = processorCount.value_or(4);
    if (m_cpuCount < 1)
        m_cpuCount = 4;
    try {
        if (!totalMemoryBytes) {
            m_optimalWorkers = std::min(4, m_cpuCount);
            return;
        }
        const double gib = static_cast<double>(*totalMemoryBytes) / 1073741824.0;
        // Both conditions of a tier must hold. 16 GiB with 8 processors gives min(12, 8) = 8,
        // while 32 GiB with 4 processors misses the first tier and gives min(8, 4) = 4.
        if (gib >= 16 && m_cpuCount >= 8)
            m_optimalWorkers = std::min(12, m_cpuCount);
        else if (gib >= 8 && m_cpuCount >= 4)
            m_optimalWorkers = std::min(8, m_cpuCount);
        else
            m_optimalWorkers = std::min(4, m_cpuCount);
        logger().info(QStringLiteral("系统配置: ") + QString::number(m_cpuCount) + QStringLiteral("核心, ") +
                      QString::number(gib, 'f', 1) + QStringLiteral("GB内存, 建议线程数: ") +
                      QString::number(m_optimalWorkers));
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("计算最优线程数失败: ") + QString::fromLocal8Bit(e.what()));
        m_optimalWorkers = 4;
    }
}

int SmartThreadManager::get_workers_for_task(const QString& task_type, int /*file_count*/,
                                             const QString& file_complexity) const
{
    const int base = m_optimalWorkers;
    int advice = base;
    if (task_type == QLatin1String("file_scan")) {
        advice = std::min(2, base);
    } else if (task_type == QLatin1String("local_model")) {
        if (file_complexity == QLatin1String("simple"))
            advice = std::min(base, 8);
        else if (file_complexity == QLatin1String("complex"))
            advice = std::min(base / 2, 4);
        else
            advice = std::min(base, 6);
    } else if (task_type == QLatin1String("online_model")) {
        advice = std::min(base, 10);
    } else if (task_type == QLatin1String("image_processing")) {
        advice = std::min(base / 2, 4);
    }
    // Halving is integer division, so a base of 1 gives 0 for a complex local model or for images.
    // This line lifts it back to 1.
    return std::max(advice, 1);
}

const SmartThreadManager& thread_manager()
{
    static const SmartThreadManager manager;
    return manager;
}

} // namespace zev
