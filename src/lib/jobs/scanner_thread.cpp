#include "jobs/scanner_thread.h"

#include "common/error.h"
#include "foundation/logger.h"
#include "jobs/scanner.h"

namespace zev {

ScannerThread::ScannerThread(JobObject* scanner, QObject* parent)
    : QThread(parent)
    , m_scanner(scanner)
{
    if (m_scanner)
        m_scanner->moveToThread(this);
}

void ScannerThread::run()
{
    try {
        if (m_scanner) {
            m_scanner->logOperation(QStringLiteral("ScannerThread.run"), QString::fromUtf8("开始执行扫描"));
            m_scanner->run();
        }
    } catch (...) {
        const Error error = Error::fromCurrentException();
        logger().error(QString::fromUtf8("扫描线程发生错误: %1\n%2").arg(error.text(), error.backtrace().join(QLatin1Char('\n'))));
        try {
            Q_EMIT error_occurred(error.text());
        } catch (...) {
        }
    }
    // Hand the job back to the thread that owns this ScannerThread (only its current thread may push it).
    if (m_scanner)
        m_scanner->moveToThread(thread());
}

} // namespace zev
