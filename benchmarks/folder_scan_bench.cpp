// Times a folder scan of a generated tree of 100,000 files, with the pause at every hundredth file and
// without it, beside the time `find` takes on the same tree.
// Usage: folder_scan_bench [file count, default 100000]
#include "jobs/async_file_scanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Fills the tree from the index alone, so the same count always asks for the same paths. The
// default 100,000 files make 1,000 leaf folders under 50 parents.
void generateTree(const QString& root, int files)
{
    // 100 files per folder, 20 folders per parent, so the walk descends a few levels.
    for (int i = 0; i < files; ++i) {
        // For i = 4321, folder is 43, which gives d2/s3 and the name file4321.txt.
        const int folder = i / 100;
        const QString dir = root + QStringLiteral("/d") + QString::number(folder / 20) + QStringLiteral("/s") +
                            QString::number(folder % 20);
        // Indexes rise in order, so the first file of each hundred creates the folder, parents
        // included, for the 99 after it.
        if (i % 100 == 0)
            QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/file") + QString::number(i) + (i % 10 == 0 ? QStringLiteral(".bin") : QStringLiteral(".txt")));
        if (f.open(QIODevice::WriteOnly))
            f.write("x");
    }
}

double scanSeconds(const QString& root, std::chrono::milliseconds pause, qsizetype& accepted)
{
    zev::ScanTimings timings;
    timings.pauseEveryHundred = pause;
    zev::AsyncFileScanner scanner(nullptr, zev::ScanRules::standard(), timings);
    QEventLoop loop;
    // Connected before the scan starts, so the completion cannot be missed. With the loop as
    // context, the lambda runs in this thread and may write the caller's count by reference.
    QObject::connect(&scanner, &zev::AsyncFileScanner::scan_completed, &loop, [&](const zev::FileInfoList& files) {
        accepted = files.size();
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    scanner.start_scan({root});
    loop.exec();
    // Read before the locals are destroyed, so tearing down the scanner is not timed.
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    // The event loop and QProcess below need an application object.
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    std::printf("generating %d files in %s ...\n", files, qPrintable(dir.path()));
    generateTree(dir.path(), files);

    QElapsedTimer findTimer;
    findTimer.start();
    QProcess find;
    find.start(QStringLiteral("find"), {dir.path(), QStringLiteral("-type"), QStringLiteral("f")});
    // -1 lifts the default 30-second limit.
    find.waitForFinished(-1);
    const qsizetype found = find.readAllStandardOutput().count('\n');
    // Covers starting the process and counting its output as well as the walk.
    const double findSeconds = static_cast<double>(findTimer.nsecsElapsed()) / 1e9;

    qsizetype acceptedNoPause = 0;
    qsizetype acceptedPause = 0;
    const double noPause = scanSeconds(dir.path(), std::chrono::milliseconds(0), acceptedNoPause);
    // At 100,000 files, 1,000 pauses of 10 ms would add about 10 s.
    const double withPause = scanSeconds(dir.path(), std::chrono::milliseconds(10), acceptedPause);

    std::printf("find -type f:            %8.3f s (%lld files)\n", findSeconds, static_cast<long long>(found));
    std::printf("scan without the pause:  %8.3f s (%lld accepted)\n", noPause, static_cast<long long>(acceptedNoPause));
    std::printf("scan with 10 ms / 100:   %8.3f s (%lld accepted)\n", withPause, static_cast<long long>(acceptedPause));
    return 0;
}
