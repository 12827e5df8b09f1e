// How the kept LibreOffice starts, against stand-ins for LibreOffice and its companion that do at each start
// what a real one may do there: crash, end, hang, or start, noting how they were started.
#include "extract/readers/libreoffice/libreoffice_session.h"

#include "common/abandonable_call.h"
#include "common/error.h"
#include "common/tree_removal.h"
#include "extract/readers/document_readers.h"
#include "extract/readers/libreoffice/com_worker.h"
#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_tmp_view.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include "support/office_fixture.h"
#include "support/process_status.h"
#include "support/scoped_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::test {

namespace {

using namespace std::chrono_literals;

// Limits of the steps that must succeed: many times what a start of the stand-ins costs on a busy machine.
constexpr double kTaskSeconds = 240;

// The stand-in for LibreOffice. Each start notes a line "start <arguments>", its working folder, its process and
// its environment in "office-starts" beside it. Any start crashes while "crashes" beside it holds a count of
// starts still to crash. The profile's set-up (--terminate_after_init) then ends at once, or ends once with the
// code "fails" holds, or hangs (with "hang-init"); any other start runs until it is ended.
const QByteArray kOffice = R"SH(#!/bin/sh
here=$(dirname "$0")
{ echo "start $*"; echo "cwd $(pwd)"; echo "pid $$"; env | sed 's/^/env /'; echo "tmp $(ls /tmp | tr '\n' ' ')"; echo noted; } >> "$here/office-starts"
if [ -s "$here/crashes" ]; then
    left=$(cat "$here/crashes")
    if [ "$left" -gt 0 ]; then echo $((left - 1)) > "$here/crashes"; kill -KILL $$; fi
fi
case "$*" in
*--terminate_after_init*)
    if [ -s "$here/fails" ]; then code=$(cat "$here/fails"); rm "$here/fails"; exit "$code"; fi
    [ -e "$here/hang-init" ] && exec sleep 600
    exit 0;;
esac
exec sleep 600
)SH";

// The stand-in for the companion: notes its starts as the office does in "companion-starts", refuses to start
// without its source (its argument after -I, a descriptor it inherits), hangs before it is ready (with
// "hang-ready"), says it cannot reach LibreOffice once per line of "unreachable", and else answers every request
// with a text.
const QByteArray kCompanion = R"SH(#!/bin/sh
here=$(dirname "$0")
{ echo "start $*"; echo "cwd $(pwd)"; echo "pid $$"; env | sed 's/^/env /'; echo noted; } >> "$here/companion-starts"
[ -e "$here/hang-ready" ] && exec sleep 600
if [ ! -f "$2" ]; then echo '{"ok": false, "kind": "FileNotFoundError", "message": "no companion source"}'; exit 0; fi
if [ -s "$here/unreachable" ]; then
    sed -i 1d "$here/unreachable"
    echo '{"ok": false, "kind": "OSError", "message": "cannot reach LibreOffice: refused"}'
    exit 0
fi
echo '{"ok": true, "ready": true}'
while read request; do echo '{"ok": true, "text": "read by the stand-in", "slideCount": 1, "slides": [{"texts": ["read by the stand-in"]}]}'; done
)SH";

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString appLog()
{
    logger().flush();
    return readText(logger().appLogPath());
}

bool waitUntilGone(qint64 pid)
{
    QElapsedTimer wait;
    wait.start();
    while (processRuns(pid) && wait.elapsed() < 600000)
        QThread::msleep(20);
    return !processRuns(pid);
}

// One start of a stand-in as it noted it.
struct Start {
    QString arguments;
    QString workingFolder;
    qint64 pid = 0;
    QStringList environment; // NAME=value
    QString tmp;              // what /tmp held as it saw it
    bool noted = false;       // all of it: a start ended meanwhile has noted only part

    QString variable(const QString& name) const
    {
        for (const QString& entry : environment)
            if (entry.startsWith(name + QLatin1Char('=')))
                return entry.mid(name.size() + 1);
        return {};
    }
};

QList<Start> startsIn(const QString& file)
{
    QList<Start> starts;
    for (const QString& line : readText(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("start "))) {
            starts.push_back(Start {});
            starts.back().arguments = line.mid(6);
        } else if (starts.isEmpty()) {
            continue;
        } else if (line.startsWith(QLatin1String("cwd "))) {
            starts.back().workingFolder = line.mid(4);
        } else if (line.startsWith(QLatin1String("pid "))) {
            starts.back().pid = line.mid(4).toLongLong();
        } else if (line.startsWith(QLatin1String("env "))) {
            starts.back().environment << line.mid(4);
        } else if (line.startsWith(QLatin1String("tmp "))) {
            starts.back().tmp = line.mid(4);
        } else if (line == QLatin1String("noted")) {
            starts.back().noted = true;
        }
    }
    return starts;
}

// The stand-ins in a folder of their own, and the session options that start them.
class StandIns {
public:
    // In `folder`: below /tmp they run without a private view of /tmp (which would hide them).
    explicit StandIns(const QString& folder)
        : m_folder(folder)
    {
        options.program = program(QStringLiteral("soffice"), kOffice);
        options.python = program(QStringLiteral("python3"), kCompanion);
        options.quitGrace = 200ms;
    }

    QString path(const QString& name) const { return QDir(m_folder).filePath(name); }
    void set(const QString& name, const QByteArray& content) const { writeFile(path(name), content); }
    void clear(const QString& name) const { QFile::remove(path(name)); }
    QList<Start> officeStarts() const { return startsIn(path(QStringLiteral("office-starts"))); }
    QList<Start> companionStarts() const { return startsIn(path(QStringLiteral("companion-starts"))); }
    // Waits until `count` starts of the office (and `companions` of the companion) have noted themselves whole (a
    // start goes on noting itself while the session already uses it); false when they have not within minutes.
    bool waitForStarts(qsizetype count, qsizetype companions = 0) const
    {
        QElapsedTimer wait;
        wait.start();
        const auto whole = [](const QList<Start>& starts, qsizetype atLeast) {
            return starts.size() >= atLeast && std::all_of(starts.begin(), starts.end(), [](const Start& start) { return start.noted; });
        };
        const auto noted = [&] { return whole(officeStarts(), count) && whole(companionStarts(), companions); };
        while (!noted() && wait.elapsed() < 600000)
            QThread::msleep(10);
        return noted();
    }

    LibreOfficeSessionOptions options;

private:
    QString program(const QString& name, const QByteArray& script) const
    {
        const QString written = writeFile(path(name), script);
        QFile::setPermissions(written, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return written;
    }

    QString m_folder;
};

// A folder outside /tmp for stand-ins that must run in a private view of /tmp (which hides everything below
// /tmp): beside the test program, unless the build lies below /tmp (a clone made there), else in /var/tmp, else
// in the account's home. Nothing where none of them is outside /tmp.
std::unique_ptr<QTemporaryDir> folderOutsideTmp()
{
    const QString tmp = QFileInfo(QStringLiteral("/tmp")).canonicalFilePath();
    const passwd* account = ::getpwuid(::getuid());
    for (const QString& place : { QCoreApplication::applicationDirPath(), QStringLiteral("/var/tmp"), account ? QFile::decodeName(account->pw_dir) : QString() }) {
        auto folder = std::make_unique<QTemporaryDir>(place + QStringLiteral("/stand-ins-XXXXXX"));
        const QString real = folder->isValid() ? QFileInfo(folder->path()).canonicalFilePath() : QString();
        if (!real.isEmpty() && !real.startsWith(tmp + QLatin1Char('/')))
            return folder;
    }
    return nullptr;
}

// The run folder of a start of a stand-in: the folder of the profile it was given.
QString runFolderOf(const Start& start)
{
    const QString profile = start.variable(QStringLiteral("UserInstallation"));
    return profile.isEmpty() ? QString() : QFileInfo(QUrl(profile).toLocalFile()).path();
}

// A legacy file whose raw bytes a scan reads as text runs: what the readers gave when LibreOffice was switched off.
QString writeScannableFile(const QString& path)
{
    QByteArray bytes;
    for (const char* run : { "Quarterly budget review", "Travel expenses summary", "Approved by the board", "Next steps for spring" })
        bytes += QByteArray::fromHex("00ff01fe") + run;
    return writeFile(path, bytes);
}

nlohmann::json readWord(LibreOfficeSession& session, const QString& file)
{
    return session.read(QStringLiteral("word"), file, nlohmann::json::object(),
        LibreOfficeSession::Clock::now() + std::chrono::seconds(int(kTaskSeconds)));
}

} // namespace

// Pins the fault where one failed start switched LibreOffice off for the rest of the run (every later .doc and
// .ppt came back as the raw scan's noise): a start that fails for any reason is logged with its cause and tried
// again, afresh, in a new run folder, within the same file's limit, and the file is read.
TEST(LibreOfficeStartTest, AFailedStartIsLoggedAndTriedAgainAfreshWithinTheFilesLimit)
{
    struct Case {
        const char* name;
        QString file;
        QByteArray content;
        QString cause;
    };
    const Case cases[] = {
        { "a crash at the first start", QStringLiteral("crashes"), "1", QStringLiteral("LibreOffice crashed at start (signal 9)") },
        { "an exit at the first start", QStringLiteral("fails"), "3", QStringLiteral("LibreOffice ended at start (exit code 3)") },
        { "a companion that cannot reach LibreOffice", QStringLiteral("unreachable"), "once\n",
            QStringLiteral("cannot reach LibreOffice: refused") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestEnvironment env;
        env.setVariable("TMPDIR", env.root().toUtf8());
        const StandIns standIns(env.path(QStringLiteral("office")));
        standIns.set(c.file, c.content);
        const QString doc = writeScannableFile(env.path(QStringLiteral("minutes.doc")));

        LibreOfficeSession session(standIns.options);
        const nlohmann::json answer = readWord(session, doc);
        EXPECT_EQ(answer.value("text", std::string()), "read by the stand-in");
        EXPECT_TRUE(appLog().contains(QStringLiteral("[LibreOffice] 启动失败 (第 1 次): OSError: ") + c.cause)) << appLog().toStdString();

        // The start after the failure had a run folder of its own; the failed one's is gone.
        QStringList runs;
        // (A start ended as it was noting itself may lack its environment.)
        for (const Start& start : standIns.officeStarts())
            if (const QString run = runFolderOf(start); !run.isEmpty() && !runs.contains(run))
                runs << run;
        ASSERT_EQ(runs.size(), 2) << runs.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(runs.back(), session.folder());
        EXPECT_FALSE(QFileInfo::exists(runs.front())) << "the failed start's run folder stayed";
    }
}

// Pins the fault where a LibreOffice whose starts failed sent every later .doc and .ppt to the raw scan, whose
// OLE strings reached the model as the file's text: starts that keep failing end the file with an error that
// names the cause (three starts tried, then no scan), LibreOffice stays available, and the next file starts it
// afresh and is read.
TEST(LibreOfficeStartTest, StartsThatKeepFailingEndTheFileWithTheirCauseAndTheNextFileIsRead)
{
    for (const QString& name : { QStringLiteral("minutes.doc"), QStringLiteral("review.ppt") }) {
        SCOPED_TRACE(name.toStdString());
        ScopedTestEnvironment env;
        env.setVariable("TMPDIR", env.root().toUtf8());
        const StandIns standIns(env.path(QStringLiteral("office")));
        auto platform = std::make_shared<LibreOfficeAutomation>(standIns.options, kTaskSeconds);
        auto worker = COMWorker::create(platform);
        ReaderServices services = readerServicesOn(worker);
        services.automationAvailable = [platform] { return platform->checkAvailable(); };
        const auto readLegacy = [&](const QString& path) {
            return path.endsWith(QLatin1String(".doc")) ? extract_doc_content(path, 5000, true, {}, services)
                                                        : extract_ppt_content(path, 5000, {}, true, {}, services);
        };
        const QString file = writeScannableFile(env.path(name));
        standIns.set(QStringLiteral("crashes"), "1000");
        const qsizetype startsBefore = standIns.officeStarts().size();
        const ReaderResult failed = readLegacy(file);
        EXPECT_TRUE(failed.text.isEmpty()) << failed.method.toStdString() << ": " << failed.text.toStdString();
        EXPECT_EQ(failed.method, reader_labels::kNothingRead);
        ASSERT_TRUE(failed.unreadable.has_value());
        EXPECT_EQ(failed.unreadable->kind(), QStringLiteral("OSError"));
        EXPECT_TRUE(failed.unreadable->text().endsWith(QStringLiteral("LibreOffice could not start: LibreOffice crashed at start (signal 9)")))
            << failed.unreadable->text().toStdString();
        EXPECT_EQ(standIns.officeStarts().size() - startsBefore, 3) << "the starts tried for the file";
        EXPECT_TRUE(platform->checkAvailable()) << "a failed start switched LibreOffice off";

        standIns.clear(QStringLiteral("crashes"));
        const ReaderResult read = readLegacy(file);
        EXPECT_EQ(read.method, reader_labels::kAutomation);
        EXPECT_TRUE(read.text.contains(QStringLiteral("read by the stand-in"))) << read.text.toStdString();
        worker->requestStop();
        EXPECT_TRUE(worker->waitUntilStopped(600s));
    }
}

// Pins the fault where, in a shared /tmp whose inodes another account had used up, every .doc and .ppt ended
// with "LibreOffice ended at start (exit code 1)" after three futile starts each, or waited out its limit for a
// LibreOffice that never made its pipe, the cause named nowhere: the error names the want of room for
// LibreOffice's pipes, found before the start (none is made) or after it failed, and no start is tried again,
// for the file nor for any file within the minute after it; the first read after the minute starts afresh.
TEST(LibreOfficeStartTest, AStartWithoutRoomForItsPipesSaysSoAndIsNotRepeatedWithinTheMinute)
{
    const QString noRoom = QStringLiteral("no room in /tmp for LibreOffice's pipes: no free inodes (ENOSPC)");
    struct Case {
        const char* name;
        int asksWithRoom; // the checks that still find room: the room goes after them
        qsizetype starts;  // of LibreOffice's profile, for the first file
        QString cause;
    };
    const Case cases[] = {
        { "no room before the start", 0, 0, noRoom },
        { "the room gone during the start", 1, 1, noRoom + QStringLiteral("; LibreOffice ended at start (exit code 1)") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestEnvironment env;
        env.setVariable("TMPDIR", env.root().toUtf8());
        StandIns standIns(env.path(QStringLiteral("office")));
        int asksWithRoom = c.asksWithRoom; // the automation thread is this one
        bool roomMade = false;
        QStringList asked;
        standIns.options.whyNoRoomForPipes = [&](const QString& pipeFolder) {
            asked << pipeFolder;
            return roomMade || asksWithRoom-- > 0 ? QString() : noRoom;
        };
        LibreOfficeSession::Clock::time_point now = LibreOfficeSession::Clock::now();
        standIns.options.now = [&] { return now; };
        // A start ends at once as LibreOffice does where it cannot make its pipes; the start after it would start.
        standIns.set(QStringLiteral("fails"), "1");
        const QString doc = writeScannableFile(env.path(QStringLiteral("minutes.doc")));
        LibreOfficeSession session(standIns.options);

        for (const std::chrono::seconds later : { 0s, 59s }) {
            SCOPED_TRACE(later.count());
            now += later;
            try {
                readWord(session, doc);
                ADD_FAILURE() << "the file was read";
            } catch (const LibreOfficeStartError& error) {
                EXPECT_EQ(error.describe(), QStringLiteral("OSError: LibreOffice could not start: ") + c.cause);
            }
            EXPECT_EQ(standIns.officeStarts().size(), c.starts) << "a start was repeated";
        }
        EXPECT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.count(QString()), asked.size()) << "the room was asked elsewhere than in the shared folder";
        EXPECT_EQ(appLog().count(QStringLiteral("[LibreOffice] 启动失败 (第 1 次): OSError: ") + c.cause), 1);

        // Room is made; the minute is over: the next file starts LibreOffice and is read.
        roomMade = true;
        standIns.clear(QStringLiteral("fails"));
        now += 2s;
        EXPECT_EQ(readWord(session, doc).value("text", std::string()), "read by the stand-in");
    }
}

// Pins the fault where a start that hung (while the profile was set up, or while LibreOffice got ready) was
// waited out to the office task's own 120 s whatever the file's limit, and every queued file waited behind it:
// the start hears its caller's stop, ends its whole process group there, and the office thread is free again.
TEST(LibreOfficeStartTest, AStartThatHangsEndsAtTheCallersStopWithItsWholeGroup)
{
    struct Case {
        const char* name;
        QString hang;
    };
    const Case cases[] = { { "while the profile is set up", QStringLiteral("hang-init") }, { "while LibreOffice gets ready", QStringLiteral("hang-ready") } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestEnvironment env;
        env.setVariable("TMPDIR", env.root().toUtf8());
        const StandIns standIns(env.path(QStringLiteral("office")));
        standIns.set(c.hang, "");
        const QString doc = writeScannableFile(env.path(QStringLiteral("minutes.doc")));
        // Only the stop can end the start: its own limit is far away.
        auto platform = std::make_shared<LibreOfficeAutomation>(standIns.options, 3600);
        auto worker = COMWorker::create(platform);

        auto call = AbandonableCall<QString>::start([worker, doc] { return worker->submit([doc](COMWorker& w) { return wordTask(w, doc); }, 3600); });
        // The profile's set-up hangs in its first start; LibreOffice's getting ready, once the companion and the
        // kept LibreOffice have started.
        const bool init = c.hang == QLatin1String("hang-init");
        ASSERT_TRUE(standIns.waitForStarts(init ? 1 : 2, init ? 0 : 1)) << "the stand-ins never started";
        QThread::msleep(200); // the start is in its wait
        call->abandon();
        ASSERT_TRUE(call->wait(600s)) << "the start did not hear the stop";
        try {
            call->take();
            ADD_FAILURE() << "a start given up on gave a text";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), QStringLiteral("Timeout")) << error.describe().toStdString();
        }
        for (const QList<Start>& starts : { standIns.officeStarts(), standIns.companionStarts() })
            for (const Start& start : starts)
                EXPECT_TRUE(waitUntilGone(start.pid)) << "process " << start.pid << " of the hung start still runs";
        EXPECT_EQ(worker->submit([](COMWorker&) { return 7; }, kTaskSeconds), 7) << "the office thread is still held";
        // Its names were shown to everyone in /tmp: the next start has a run folder, a profile and pipes of its own.
        for (const Start& start : standIns.officeStarts()) {
            if (const QString run = runFolderOf(start); !run.isEmpty()) {
                EXPECT_FALSE(QFileInfo::exists(run)) << "the run folder of the start given up on stayed: " << run.toStdString();
            }
        }
        worker->requestStop();
        EXPECT_TRUE(worker->waitUntilStopped(600s));
    }
}

// Pins the fault where, once a temporary-file cleaner had removed the LibreOffice run folder (or the first of two
// tests in one process had), no later start wrote the profile or the companion's source again and every start
// failed for the rest of the process: the folder is checked at each start and made again, and what a start needs
// that a cleaner removed from it is written again.
TEST(LibreOfficeStartTest, ARunFolderACleanerRemovedIsMadeAgainAtTheNextStart)
{
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    const StandIns standIns(env.path(QStringLiteral("office")));
    const QString doc = writeScannableFile(env.path(QStringLiteral("minutes.doc")));
    LibreOfficeSession session(standIns.options);
    EXPECT_EQ(readWord(session, doc).value("text", std::string()), "read by the stand-in");
    const QString first = session.folder();

    // The whole folder, while LibreOffice runs.
    ASSERT_TRUE(removeTree(first).ok());
    EXPECT_EQ(readWord(session, doc).value("text", std::string()), "read by the stand-in");
    EXPECT_NE(session.folder(), first);
    EXPECT_TRUE(QFileInfo(session.folder()).isDir());
    EXPECT_TRUE(appLog().contains(QStringLiteral("[LibreOffice] 运行目录已被删除或不完整，重新建立: ") + first)) << appLog().toStdString();

    // The companion's source alone, and LibreOffice ended meanwhile: the same folder, its source written again.
    const QString second = session.folder();
    const QString source = QDir(second).filePath(QStringLiteral("companion.py"));
    ASSERT_TRUE(QFile::remove(source));
    session.kill();
    EXPECT_EQ(readWord(session, doc).value("text", std::string()), "read by the stand-in");
    EXPECT_EQ(session.folder(), second);
    EXPECT_TRUE(QFileInfo(source).isFile());
}

// Pins the fault where LibreOffice and the companion started with the program's whole environment and working
// folder, so LibreOffice's Python honoured PYTHONPATH (whose empty entry is the working folder) and imported what
// was planted where the program was started: both start without any PYTHON* variable, in the run's own empty
// working folder, the profile given in the environment (which only the user may read). And the fault where the
// companion's command line (`python3 -I <run folder>/companion.py`, which every account may read) led to the
// profile's address and from it to LibreOffice's single-instance pipe, which another account then listened under
// first: no command line names anything of the run folder (the companion reads its source through a descriptor
// it inherits, LibreOffice accepts its pipe as a setting of the profile), and no start uses a profile an earlier
// start used, the profile's set-up among them, so no single-instance pipe a start showed in /tmp serves again.
// In a private view of /tmp the run folder is /tmp.
TEST(LibreOfficeStartTest, LibreOfficeAndItsCompanionStartWithoutPythonVariablesInTheRunsOwnWorkingFolder)
{
    for (const bool view : { false, true }) {
        SCOPED_TRACE(view ? "private view of /tmp" : "shared /tmp");
        ScopedTestEnvironment env;
        env.setVariable("TMPDIR", env.root().toUtf8());
        if (view && !privateTmpViewAllowed(env.root())) {
            std::cout << "[ skipped ] this system allows no private view of /tmp\n";
            continue;
        }
        const std::unique_ptr<QTemporaryDir> outside = view ? folderOutsideTmp() : nullptr;
        if (view && !outside) {
            std::cout << "[ skipped ] no folder outside /tmp for the stand-ins (the view hides everything below /tmp)\n";
            continue;
        }
        StandIns standIns(view ? outside->path() : env.path(QStringLiteral("office")));
        standIns.options.privateTmpView = view;
        for (const char* name : { "PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE", "PYTHONSAFEPATH", "PYTHONINSPECT" })
            env.setVariable(name, QByteArrayLiteral(":/planted"));
        LibreOfficeSession session(standIns.options);
        const QString doc = writeScannableFile(env.path(QStringLiteral("minutes.doc")));
        EXPECT_EQ(readWord(session, doc).value("text", std::string()), "read by the stand-in");
        EXPECT_EQ(session.inPrivateTmpView(), view);
        // A start after LibreOffice ended, on the same profile (once the first start has noted itself whole).
        ASSERT_TRUE(standIns.waitForStarts(2, 1));
        session.kill();
        EXPECT_EQ(readWord(session, doc).value("text", std::string()), "read by the stand-in");

        const QString run = session.folder();
        const QString seen = view ? QStringLiteral("/tmp") : run;
        ASSERT_TRUE(standIns.waitForStarts(3, 2));
        const QList<Start> office = standIns.officeStarts();
        const QList<Start> companion = standIns.companionStarts();
        ASSERT_EQ(office.size(), 3); // the profile's set-up, and two starts that stay
        ASSERT_EQ(companion.size(), 2);
        for (const Start& start : office + companion) {
            SCOPED_TRACE(start.arguments.toStdString());
            for (const QString& variable : start.environment)
                EXPECT_FALSE(variable.startsWith(QLatin1String("PYTHON"))) << variable.toStdString();
            EXPECT_EQ(start.workingFolder, seen + QStringLiteral("/work"));
            EXPECT_EQ(start.variable(QStringLiteral("TMPDIR")), seen + QStringLiteral("/tmp"));
            for (const QString& told : { run, QStringLiteral("UserInstallation"), QStringLiteral("profile"), QStringLiteral("accept"), QStringLiteral("zev-office") })
                EXPECT_FALSE(start.arguments.contains(told)) << "on the command line: " << told.toStdString();
        }
        QStringList profiles;
        for (const Start& start : office) {
            const QString profile = start.variable(QStringLiteral("UserInstallation"));
            EXPECT_TRUE(profile.startsWith(QUrl::fromLocalFile(seen + QStringLiteral("/profile-")).toString(QUrl::FullyEncoded))) << profile.toStdString();
            EXPECT_FALSE(profiles.contains(profile)) << "a start used the profile of an earlier one: " << profile.toStdString();
            profiles << profile;
            if (view) {
                EXPECT_TRUE(start.tmp.contains(QLatin1String("companion.py"))) << "its /tmp is not the run folder: " << start.tmp.toStdString();
            }
        }
        for (const Start& start : companion)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^-I /dev/fd/\\d+$")).match(start.arguments).hasMatch()) << start.arguments.toStdString();
    }
}

// Pins the faults where the run folder's place was taken although its deepest paths could not be made there (a
// temporary folder without room left, one so long that the run's files would pass PATH_MAX) or although a folder
// above it let other accounts move it aside, so every start of the run failed or ran what another account put
// there: such a place is passed over for the next of the chain, with a log line that says why, and files are read.
TEST(LibreOfficeStartTest, APlaceThatCannotHoldTheRunFolderIsPassedOverForTheNext)
{
    struct Case {
        const char* name;
        std::function<QString(ScopedTestEnvironment& env)> temporaryFolder; // empty: the case cannot be made here
        QString logged; // the reason logged for the place passed over, empty when the place is never offered
    };
    const Case cases[] = {
        { "a temporary folder too deep for PATH_MAX",
            [](ScopedTestEnvironment& env) {
                QString deep = env.path(QStringLiteral("deep"));
                while (QFile::encodeName(deep).size() < 3700)
                    deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
                return QDir().mkpath(deep) ? deep : QString();
            },
            QStringLiteral("its paths would pass PATH_MAX") },
        { "a temporary folder inside one other accounts may write",
            [](ScopedTestEnvironment& env) {
                const QString open = env.path(QStringLiteral("open"));
                const QString mine = QDir(open).filePath(QStringLiteral("mine"));
                QDir().mkpath(mine);
                ::chmod(QFile::encodeName(open).constData(), 0777);
                ::chmod(QFile::encodeName(mine).constData(), 0700);
                return mine;
            },
            QString() },
        { "a temporary folder without room left",
            [](ScopedTestEnvironment& env) {
                // Only root mounts a small file system of its own; another account skips the case.
                const QString full = env.path(QStringLiteral("full"));
                QDir().mkpath(full);
                if (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=1777") != 0)
                    return QString();
                QFile filler(QDir(full).filePath(QStringLiteral("filler")));
                if (filler.open(QIODevice::WriteOnly))
                    while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) { }
                return full;
            },
            QStringLiteral("LibreOffice's profile cannot be written") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestEnvironment env;
        const QString temporary = c.temporaryFolder(env);
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(env.path(QStringLiteral("full"))).constData(), MNT_DETACH); });
        if (temporary.isEmpty()) {
            std::cout << "[ skipped ] " << c.name << " cannot be made here\n";
            continue;
        }
        env.setVariable("TMPDIR", QFile::encodeName(temporary));
        const QString runtime = env.path(QStringLiteral("run-user"));
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        env.setVariable("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        const StandIns standIns(env.path(QStringLiteral("office")));

        LibreOfficeSession session(standIns.options);
        EXPECT_EQ(readWord(session, writeScannableFile(env.path(QStringLiteral("minutes.doc")))).value("text", std::string()),
            "read by the stand-in");
        EXPECT_EQ(QFileInfo(session.folder()).path(), QDir(runtime).filePath(QStringLiteral("zevorurud")));
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(appLog().contains(QStringLiteral(" 无法容纳运行目录，改用下一个位置: ") + c.logged)) << appLog().toStdString();
        }
        session.kill();
    }
}

} // namespace zev::test
