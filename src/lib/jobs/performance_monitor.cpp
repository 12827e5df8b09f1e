/*
 * Turns timer ticks into signals that carry processor, memory and file-rate figures. Each timeout
 * runs sample(), which reads the metrics source, the elapsed clock and the two counters and emits
 * performance_update. Starting and stopping act on the timer, while sample() can also be called
 * directly.
 */
#include "jobs/performance_monitor.h"

#include "foundation/logger.h"

#include <algorithm>

namespace zev {

QVariantMap PerformanceMetrics::toVariantMap() const
{
    return {{QStringLiteral("cpu_percent"), cpu_percent},
            {QStringLiteral("memory_percent"), memory_percent},
            {QStringLiteral("processing_rate"), processing_rate},
            {QStringLiteral("error_rate"), error_rate},
            {QStringLiteral("total_files"), total_files},
            {QStringLiteral("total_errors"), total_errors},
            {QStringLiteral("elapsed_time"), elapsed_time}};
}

PerformanceMonitor::PerformanceMonitor(QObject* parent, std::shared_ptr<SystemMetricsSource> source, int periodMs)
    : QObject(parent), m_source(std::move(source))
{
    qRegisterMetaType<PerformanceMetrics>();
    m_timer.setInterval(periodMs);
    connect(&m_timer, &QTimer::timeout, this, &PerformanceMonitor::sample);
    // Started here as well, because elapsed() on a clock that was never started is undefined and
    // sample() may run before start_monitoring().
    m_started.start();
}

void PerformanceMonitor::start_monitoring()
{
    m_started.restart();
    m_timer.start();
}

void PerformanceMonitor::stop_monitoring()
{
    m_timer.stop();
}

void PerformanceMonitor::sample()
{
    try {
        PerformanceMetrics metrics;
        if (m_source) {
            metrics.cpu_percent = m_source->cpuPercentSinceLastCall().value_or(0.0);
            metrics.memory_percent = m_source->memoryPercent().value_or(0.0);
        }
        metrics.elapsed_time = static_cast<double>(m_started.elapsed()) / 1000.0;
        metrics.total_files = m_files;
        metrics.total_errors = m_errors;
        // The floor of one second keeps early rates from jumping: 5 files after 0.2 seconds give
        // 5, not 25.
        metrics.processing_rate = static_cast<double>(m_files) / std::max(metrics.elapsed_time, 1.0);
        metrics.error_rate = static_cast<double>(m_errors) / static_cast<double>(std::max<qint64>(m_files, 1));
        Q_EMIT performance_update(metrics);
    } catch (const std::exception& e) {
        // Qt does not support exceptions leaving a slot, so a failed sample is logged and skipped.
        logger().error(QStringLiteral("收集性能指标失败: ") + QString::fromLocal8Bit(e.what()));
    }
}

} // namespace zev
