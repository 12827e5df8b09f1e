#pragma once

#include "jobs/system_metrics_source.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace zev {

// One sample of the performance monitor.
struct PerformanceMetrics {
    double cpu_percent = 0;     // processor use since the previous sample (0 without the facility)
    double memory_percent = 0;  // physical memory in use (0 without the facility)
    double processing_rate = 0; // files recorded per second (elapsed seconds counted as at least 1)
    double error_rate = 0;      // errors per file recorded (files counted as at least 1); a fraction
    qint64 total_files = 0;
    qint64 total_errors = 0;
    double elapsed_time = 0;    // seconds since monitoring last started

    // The record as the metrics strip takes it, keyed by the field names.
    QVariantMap toVariantMap() const;
};

// Samples processor and memory use once a second for the window's metrics strip. GUI thread only: its
// timer and counters live there.
class PerformanceMonitor final : public QObject {
    Q_OBJECT
public:
    explicit PerformanceMonitor(QObject* parent = nullptr,
                                std::shared_ptr<SystemMetricsSource> source = systemMetricsSource(),
                                int periodMs = 1000);
    Q_DISABLE_COPY_MOVE(PerformanceMonitor)

    // Resets the start time and (re)starts the repeating timer.
    void start_monitoring();
    void stop_monitoring();
    void record_file_processed() { ++m_files; }
    void record_error() { ++m_errors; }
    bool isMonitoring() const { return m_timer.isActive(); }

    // One sample now (what each tick does); exposed so the rates can be checked without waiting.
    void sample();

Q_SIGNALS:
    void performance_update(const zev::PerformanceMetrics& metrics);

private:
    std::shared_ptr<SystemMetricsSource> m_source;
    QTimer m_timer;
    QElapsedTimer m_started;
    qint64 m_files = 0;
    qint64 m_errors = 0;
};

} // namespace zev

Q_DECLARE_METATYPE(zev::PerformanceMetrics)
