/*
 * Times named scopes and calls in seconds on a monotonic clock and logs the result at a level that
 * rises with the duration. The timer takes its start reading in the constructor and reports from
 * the destructor, so the end line is written however the scope is left. The detail functions only
 * format: log_function_call measures the time itself and passes it in.
 */
#include "operation_timer.h"

namespace zev {

namespace {

QString seconds(double s)
{
    return QString::number(s, 'f', 3) + QLatin1Char('s');
}

} // namespace

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Members initialise in declaration order, so m_clock is usable, with steadySeconds replacing an
// empty clock, before m_start calls it.
OperationTimer::OperationTimer(QString operation_name, QString extra_info, SecondsClock clock)
    : m_name(std::move(operation_name))
    , m_clock(clock ? std::move(clock) : SecondsClock(steadySeconds))
    , m_start(m_clock())
    , m_uncaughtAtStart(std::uncaught_exceptions())
{
    QString line = QStringLiteral("⏱️ [开始] ") + m_name;
    if (!extra_info.isEmpty())
        line += QStringLiteral(" (") + extra_info + QLatin1Char(')');
    logger().debug(line + QStringLiteral(" [Thread-") + QString::number(currentThreadNumericId()) + QLatin1Char(']'));
}

OperationTimer::~OperationTimer()
{
    // A destructor is noexcept by default, so an exception leaving it would end the process.
    try {
        const double elapsed = m_clock() - m_start;
        const QString took = QStringLiteral(" 耗时=") + seconds(elapsed);
        // A timer created while another exception unwinds starts with a count of 1; only a higher
        // count now means that its own scope is failing.
        if (!m_failure.isEmpty() || std::uncaught_exceptions() > m_uncaughtAtStart) {
            logger().error(QStringLiteral("⏱️ [异常] ") + m_name + took + QStringLiteral(" 异常=")
                           + (m_failure.isEmpty() ? QStringLiteral("UnknownError: unknown exception") : m_failure));
        } else if (elapsed > 30.0) {
            // Both limits are exclusive: exactly 30.0 s is logged at INFO and exactly 5.0 s at
            // DEBUG.
            logger().warning(QStringLiteral("⏱️ [慢操作] ") + m_name + took + QStringLiteral(" (>30s)"));
        } else if (elapsed > 5.0) {
            logger().info(QStringLiteral("⏱️ [完成] ") + m_name + took + QStringLiteral(" (较慢)"));
        } else {
            logger().debug(QStringLiteral("⏱️ [完成] ") + m_name + took);
        }
    } catch (...) {
    }
}

namespace detail {

void logCallStart(const QString& name)
{
    logger().debug(QStringLiteral("📌 [调用] ") + name);
}

void logCallReturn(const QString& name, double s)
{
    if (s > 30.0)
        logger().warning(QStringLiteral("📌 [返回] ") + name + QStringLiteral(" 耗时=") + seconds(s) + QStringLiteral(" (>30s)"));
    else
        logger().debug(QStringLiteral("📌 [返回] ") + name + QStringLiteral(" 耗时=") + seconds(s));
}

void logCallFailure(const QString& name, double s, const Error& error)
{
    logger().error(QStringLiteral("📌 [异常] ") + name + QStringLiteral(" 耗时=") + seconds(s) + QStringLiteral(" 错误=")
                   + error.describe());
}

} // namespace detail

} // namespace zev
