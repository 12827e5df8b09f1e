/*
 * Runs the scanner on its own thread and turns an exception that escapes it into a scrubbed log
 * entry and a signal.
 */
#include "search/file_search_scan_thread.h"

#include "common/error.h"
#include "common/secret_scrubber.h"
#include "foundation/logger.h"
#include "search/file_search_scanner.h"

namespace zev {

FileSearchScanThread::FileSearchScanThread(FileSearchScanner* scanner)
    : m_scanner(scanner)
{
    if (scanner)
        scanner->setParent(this);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void FileSearchScanThread::run()
{
    // The scanner is a child of this object, which is deleted only after this body returned.
    FileSearchScanner* scanner = m_scanner.data();
    try {
        if (scanner)
            scanner->run();
    } catch (...) {
        const Error error = Error::fromCurrentException();
        const QString text = SecretScrubber::scrub(QStringLiteral("文件搜索扫描线程错误: ") + error.text());
        logger().error(text + QStringLiteral("\n") + error.backtrace().join(QLatin1Char('\n')));
        // A directly connected slot runs inside this emit and may throw; an exception leaving the
        // thread body would end the program, so it is dropped here.
        try {
            Q_EMIT error_occurred(text);
        } catch (...) {
        }
    }
}

} // namespace zev
