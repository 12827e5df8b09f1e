#pragma once

#include "jobs/system_metrics_source.h"

#include <QString>

#include <optional>

namespace zev {

// Advises worker counts from the machine's processor count and memory. Fixed once made: any thread may read
// it. The advice is never below 1, so no caller starts a pool without workers.
class SmartThreadManager final {
public:
    // The machine's own figures (the processor count the system reports, memory from the facility).
    SmartThreadManager();
    // Given figures: an absent processor count counts as 4; absent memory means no facility.
    SmartThreadManager(std::optional<int> processorCount, std::optional<quint64> totalMemoryBytes);

    // task_type "file_scan", "local_model", "online_model", "image_processing" or anything else;
    // file_complexity "simple", "complex" or anything else. file_count does not change the advice.
    int get_workers_for_task(const QString& task_type, int file_count, const QString& file_complexity = QStringLiteral("medium")) const;

    int optimal_workers() const { return m_optimalWorkers; }
    int cpu_count() const { return m_cpuCount; }

private:
    int m_cpuCount = 4;
    int m_optimalWorkers = 4;
};

// The process-wide advisor, made on first use.
const SmartThreadManager& thread_manager();

} // namespace zev
