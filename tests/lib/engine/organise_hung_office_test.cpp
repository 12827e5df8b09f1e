// An organise job over legacy Office files while LibreOffice hangs, in a read or in a start: the file it hangs on
// costs its own time limit, and the files after it are read by a LibreOffice started anew.
#include "engine/task_orchestrator.h"

#include "extract/readers/libreoffice/com_worker.h"
#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "foundation/common.h"
#include "foundation/folders.h"

#include "support/fake_openai_server.h"
#include "support/office_fixture.h"
#include "support/process_status.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace zev::test {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The limit of the files that must be read: many times a LibreOffice start and a read at load average 30.
constexpr double kReadLimit = 240;
// Waits for what does happen (a read reaching LibreOffice, a killed process ending): minutes, which cost nothing
// when all goes well.
constexpr auto kEventWait = 10min;

// Waits until the kept LibreOffice has been given its private copy of the file `name` to read (the copy lies in
// its run folder while the read is under way); false when that does not happen within minutes.
bool waitUntilLibreOfficeReads(const QString& name)
{
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (std::chrono::steady_clock::now() < until) {
        const QDir place(private_temp_dir());
        for (const QString& run : place.entryList({ QStringLiteral("zev-office-*") }, QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir folder(place.filePath(run));
            for (const QString& read : folder.entryList({ QStringLiteral("read-*") }, QDir::Dirs | QDir::NoDotAndDotDot))
                if (QFileInfo::exists(QDir(folder.filePath(read)).filePath(name)))
                    return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of a file, 0 when it cannot be read.
int lineCount(const QString& path)
{
    return int(readFile(path).count('\n'));
}

// When the `nth` line reached a file, watched on a thread of its own from the watch's start until stop():
// how long after the start that was, or nothing when it did not happen meanwhile.
class LineWatch {
public:
    LineWatch(QString path, int nth)
        : m_started(std::chrono::steady_clock::now())
        , m_thread([this, path = std::move(path), nth] {
            while (!m_stop.load()) {
                if (lineCount(path) >= nth) {
                    m_reached = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
                    return;
                }
                std::this_thread::sleep_for(20ms);
            }
        })
    {
    }
    ~LineWatch() { stop(); }

    std::optional<std::chrono::milliseconds> stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_reached;
    }

private:
    const std::chrono::steady_clock::time_point m_started;
    std::atomic<bool> m_stop { false };
    std::optional<std::chrono::milliseconds> m_reached; // written by the thread, read after its join
    std::thread m_thread;
};

// The running processes of a process group.
QList<qint64> groupMembers(qint64 group)
{
    QList<qint64> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && processRuns(pid) && ::getpgid(pid_t(pid)) == pid_t(group))
            members << pid;
    }
    return members;
}

} // namespace

// An organise job over .doc files, one mark each; with the kept LibreOffice stopped before the job, the first read
// sent to it hangs.
class OrganiseHungOffice : public ::testing::Test {
protected:
    struct Job {
        QStringList docs;
        QStringList asked; // the chat requests' texts
        qsizetype results = 0;
        std::chrono::milliseconds took {};
    };

    // A LibreOffice start and the conversion of the files, measured as they are written: what a start and a read
    // cost in this run, on this machine at its load.
    std::chrono::milliseconds officeRun {};

    // One .doc per mark, written by LibreOffice from a package; the mark is in the text only, not in the name.
    QStringList writeDocs(const QStringList& marks)
    {
        env.setVariable("TMPDIR", env.root().toUtf8()); // LibreOffice's private folder lands where it is cleared
        QStringList packages;
        for (const QString& mark : marks) {
            const QString name = QStringLiteral("minutes-%1.docx").arg(packages.size() + 1);
            packages << writeWordPackage(env.path(name), { mark + QStringLiteral(" Protokoll der Sitzung") });
        }
        const auto started = std::chrono::steady_clock::now();
        const QStringList docs = convertWithLibreOffice(packages, QStringLiteral("doc"), env.path(QStringLiteral("fixtures")));
        officeRun = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return docs;
    }

    // LibreOffice as the program finds it on PATH: a launcher that notes each start in "starts" beside it as the
    // start begins (one line each), and, once "hang" lies beside it, hangs in its next start instead.
    void putLauncherOnPath()
    {
        const QString office = LibreOfficeSession::officeBinary({});
        ASSERT_FALSE(office.isEmpty());
        launcherFolder = env.path(QStringLiteral("bin"));
        const QString launcher = writeFile(QDir(launcherFolder).filePath(QStringLiteral("soffice")),
            "#!/bin/sh\nhere=$(dirname \"$0\")\necho $$ >> \"$here/starts\"\n"
            "if [ -e \"$here/hang\" ]; then rm \"$here/hang\"; echo $$ > \"$here/hung\"; exec sleep 600; fi\nexec '"
                + QFile::encodeName(office) + "' \"$@\"\n");
        QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.setVariable("PATH", QFile::encodeName(launcherFolder) + ':' + qgetenv("PATH"));
    }
    QString startsLog() const { return QDir(launcherFolder).filePath(QStringLiteral("starts")); }

    // Stops the kept LibreOffice (started here when none runs yet); the process group is checked at the end.
    void stopLibreOffice()
    {
        ASSERT_TRUE(officeAutomationAvailable());
        office = startKeptLibreOffice();
        ASSERT_GT(office, 0);
        group = ::getpgid(pid_t(office));
        ASSERT_EQ(::kill(pid_t(office), SIGSTOP), 0);
    }

    // Organises `docs` with `workers` workers (0: the job's own number) and the given per-file limits.
    Job organise(const QStringList& docs, int workers, std::function<std::optional<double>(const QString&)> limit)
    {
        FakeOpenAIServer server;
        TaskOptions options = json::object();
        options["filelist"] = toJson(docs);
        options["onlinemodel"] = "local";
        options["islocal"] = false;
        options["localapiserver"] = server.baseUrl().toStdString();
        options["localapikey"] = "sk-test-secret";
        options["localmodel"] = "fake-model";
        options["params"] = json { { "content", true }, { "filename", false }, { "custom_prompt", "" } };
        options["enable_aggregation"] = false;
        OrchestratorServices services;
        services.pool_timing.pollInterval = 20ms;
        // The item limit is not what these tests are about: the files' own extraction limits are.
        services.organize_item_limit = 1h;
        services.extraction_time_limit = std::move(limit);
        TaskOrchestrator orchestrator(options, services);
        Job job;
        job.docs = docs;
        if (!orchestrator.init({})) {
            ADD_FAILURE() << "the job did not start";
            return job;
        }
        if (workers > 0)
            orchestrator.max_worker = workers;
        jobWorkers = orchestrator.max_worker;

        const auto started = std::chrono::steady_clock::now();
        const OrganizedFiles result = orchestrator.organize({});
        job.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        job.results = result.classifiedCount() + qsizetype(result.unclassified.size());
        for (const RecordedRequest& request : server.chatRequests())
            job.asked << request.messagesText();
        return job;
    }

    void TearDown() override
    {
        // A LibreOffice started through this test's launcher (which left the private /tmp view out) is ended,
        // so that a later test of the same run starts its own.
        if (!launcherFolder.isEmpty()) {
            try {
                comWorker().submit([](COMWorker& worker) {
                    worker.get_app(kWordProgId);
                    worker.drop_app(kWordProgId);
                }, 600);
            } catch (...) {
            }
        }
        if (office <= 0)
            return;
        // Nothing of the stopped LibreOffice's group is left.
        const auto until = std::chrono::steady_clock::now() + kEventWait;
        while ((processRuns(office) || !groupMembers(group).isEmpty()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(processRuns(office)) << "the stopped LibreOffice still runs";
        EXPECT_TRUE(groupMembers(group).isEmpty()) << "a process of the stopped LibreOffice's group still runs";
        if (processRuns(office))
            ::kill(-pid_t(group), SIGKILL); // never left behind after a failure
    }

    ScopedTestEnvironment env;
    QString launcherFolder;
    qint64 office = 0;
    qint64 group = 0;
    int jobWorkers = 0;
};

// Pins the fault where a LibreOffice that hung during a read held the office thread up to its own 120 s
// limit, so the file after it timed out too (and the ten after that) and was classified without its content:
// the hung read ends at its file's limit, LibreOffice is ended with it, and the next .doc is read by a new one.
TEST_F(OrganiseHungOffice, OnlyTheFileLibreOfficeHungOnTimesOut)
{
    const QStringList docs = writeDocs({ QStringLiteral("HUNGMARK"), QStringLiteral("NEXTMARK") });
    ASSERT_EQ(docs.size(), 2) << "LibreOffice (installed by scripts/setup.sh) did not write the .doc files";
    const QString hung = docs[0];
    putLauncherOnPath();
    if (HasFatalFailure())
        return;
    stopLibreOffice();
    if (HasFatalFailure())
        return;

    // The hung file's limit is short (its read hangs: it runs out by construction); the next one's is many times
    // a LibreOffice start on a busy machine (29 s at load average 30). One worker: the hung file is the first to
    // reach LibreOffice.
    constexpr double kHungLimit = 5;
    LineWatch nextStart(startsLog(), lineCount(startsLog()) + 1);
    const Job job = organise(docs, 1, [hung](const QString& path) -> std::optional<double> { return path == hung ? kHungLimit : kReadLimit; });
    const std::optional<std::chrono::milliseconds> startedAnew = nextStart.stop();
    std::cout << "[ figure ] the job took " << job.took.count() << " ms with a " << kHungLimit << " s limit for the hung file; "
              << "LibreOffice was started anew after " << (startedAnew ? startedAnew->count() : -1) << " ms (writing the files took "
              << officeRun.count() << " ms)\n";

    EXPECT_EQ(job.results, 2);
    EXPECT_TRUE(job.asked.filter(QStringLiteral("NEXTMARK")).size() == 1) << "the next .doc was classified without its text";
    EXPECT_TRUE(job.asked.filter(QStringLiteral("HUNGMARK")).isEmpty());
    // The office thread is free for the next file once the hung file's 5 s have run out: the next LibreOffice
    // begins to start then. A read that held it to its own 120 s let it start only after 120 s; the bound lies
    // halfway, and a LibreOffice start, however slow on this machine, is not part of it.
    ASSERT_TRUE(startedAnew) << "LibreOffice was not started anew for the next file";
    EXPECT_LT(*startedAnew, 60s);
}

// Pins the fault where the .doc files that started together with the hung one, on the job's other workers,
// used up their own limits while they waited for the one office thread behind the hung read, and timed out
// with it: their time in that queue is not theirs, so only the file whose read hung times out.
TEST_F(OrganiseHungOffice, FilesQueuedBehindTheHungReadKeepTheirOwnLimits)
{
    const QStringList marks { QStringLiteral("ALPHAMARK"), QStringLiteral("BRAVOMARK"), QStringLiteral("CHARLIEMARK"),
        QStringLiteral("DELTAMARK") };
    const QStringList docs = writeDocs(marks);
    ASSERT_EQ(docs.size(), marks.size()) << "LibreOffice (installed by scripts/setup.sh) did not write the .doc files";
    stopLibreOffice();
    if (HasFatalFailure())
        return;

    // The first file reaches the stopped LibreOffice first: the others begin once its read is under way (its
    // copy is in LibreOffice's run folder), and queue behind it. Its limit is short (its read hangs: it runs
    // out by construction); theirs are many times a new LibreOffice's start and a read on a busy machine.
    const QString hung = docs.front();
    constexpr double kHungLimit = 5;
    const Job job = organise(docs, 0, [&](const QString& path) -> std::optional<double> {
        if (path == hung)
            return kHungLimit;
        EXPECT_TRUE(waitUntilLibreOfficeReads(QFileInfo(hung).fileName())) << "the first file's read never reached LibreOffice";
        return kReadLimit;
    });
    ASSERT_GE(jobWorkers, int(docs.size())) << "the files are meant to start together";

    QStringList withText;
    for (const QString& mark : marks) {
        if (!job.asked.filter(mark).isEmpty())
            withText << mark;
    }
    std::cout << "[ figure ] " << jobWorkers << " workers, " << docs.size() << " files: " << docs.size() - withText.size()
              << " timed out, the job took " << job.took.count() << " ms with a " << kHungLimit << " s limit for the hung file\n";
    EXPECT_EQ(job.results, docs.size());
    EXPECT_EQ(withText, marks.mid(1)) << "read with their text: " << withText.join(QStringLiteral(", ")).toStdString();
}

// Pins the fault where a LibreOffice start that hung (here the start after LibreOffice was killed) was waited out to
// the office task's own 120 s, whatever the file's limit: the file whose limit ran out ended at its limit, but the
// next .doc, queued behind the hung start, ended after 120 s with "COM 任务超时 (120s)" and no text. The start
// hears the file's stop, its process group is ended there, and the next file is read by a new LibreOffice.
TEST_F(OrganiseHungOffice, OnlyTheFileWhoseLibreOfficeStartHangsTimesOut)
{
    const QStringList docs = writeDocs({ QStringLiteral("HANGSTARTMARK"), QStringLiteral("AFTERMARK") });
    ASSERT_EQ(docs.size(), 2) << "LibreOffice (installed by scripts/setup.sh) did not write the .doc files";
    // LibreOffice as the program finds it on PATH: a launcher whose next start hangs once "hang" lies beside it.
    putLauncherOnPath();
    if (HasFatalFailure())
        return;
    const QString bin = launcherFolder;

    // A LibreOffice that runs and is killed: the next file's read starts it again, and that start hangs.
    const qint64 first = startKeptLibreOffice();
    ASSERT_GT(first, 0);
    writeFile(QDir(bin).filePath(QStringLiteral("hang")), "");
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (processRuns(first) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);

    constexpr double kHungLimit = 5;
    const QString hung = docs.front();
    // The job's first start hangs; its second, for the next file, is a real one.
    LineWatch nextStart(startsLog(), lineCount(startsLog()) + 2);
    const Job job = organise(docs, 1, [hung](const QString& path) -> std::optional<double> { return path == hung ? kHungLimit : kReadLimit; });
    const std::optional<std::chrono::milliseconds> startedAnew = nextStart.stop();
    std::cout << "[ figure ] the job took " << job.took.count() << " ms with a " << kHungLimit << " s limit for the file whose start hung; "
              << "LibreOffice was started anew after " << (startedAnew ? startedAnew->count() : -1) << " ms (writing the files took "
              << officeRun.count() << " ms)\n";

    EXPECT_EQ(job.results, 2);
    EXPECT_EQ(job.asked.filter(QStringLiteral("AFTERMARK")).size(), 1) << "the next .doc was classified without its text";
    EXPECT_TRUE(job.asked.filter(QStringLiteral("HANGSTARTMARK")).isEmpty());
    const qint64 hanging = readFile(QDir(bin).filePath(QStringLiteral("hung"))).trimmed().toLongLong();
    ASSERT_GT(hanging, 0) << "the start did not hang";
    EXPECT_FALSE(processRuns(hanging)) << "the hung start still runs";
    // The next file's start begins once the hung start has heard its file's stop, after 5 s: one waited out to
    // the office task's own 120 s began only after 120 s. The bound lies halfway, whatever a start costs here.
    ASSERT_TRUE(startedAnew) << "LibreOffice was not started anew for the next file";
    EXPECT_LT(*startedAnew, 60s);
}

} // namespace zev::test
