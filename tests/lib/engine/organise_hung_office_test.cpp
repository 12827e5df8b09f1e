// An organise job over legacy Office files while LibreOffice hangs: the file whose read hangs costs its own time
// limit, and the files after it are read by a LibreOffice started anew.
#include "engine/task_orchestrator.h"

#include "extract/readers/com_worker.h"
#include "extract/readers/libreoffice_automation.h"
#include "extract/readers/office_automation.h"
#include "foundation/common.h"

#include "support/fake_openai_server.h"
#include "support/office_fixture.h"
#include "support/process_status.h"
#include "support/scoped_environment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace zev::test {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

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

// Pins the fault where a LibreOffice that hung during a read held the office thread up to its own 120 s
// limit, so the file after it timed out too (and the ten after that) and was classified without its content:
// the hung read ends at its file's limit, LibreOffice is ended with it, and the next .doc is read by a new one.
TEST(OrganiseHungOffice, OnlyTheFileLibreOfficeHungOnTimesOut)
{
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8()); // LibreOffice's private folder lands where it is cleared
    const QString fixtures = env.path(QStringLiteral("fixtures"));
    const QStringList docs = convertWithLibreOffice(
        { writeWordPackage(env.path(QStringLiteral("hung.docx")), { QStringLiteral("HUNGMARK Protokoll der Sitzung") }),
            writeWordPackage(env.path(QStringLiteral("next.docx")), { QStringLiteral("NEXTMARK Angebot für die Renovierung") }) },
        QStringLiteral("doc"), fixtures);
    ASSERT_EQ(docs.size(), 2) << "LibreOffice (installed by scripts/setup.sh) did not write the .doc files";
    const QString hung = docs[0];
    const QString next = docs[1];

    // The kept LibreOffice runs, and is stopped: the first read sent to it hangs.
    ASSERT_TRUE(officeAutomationAvailable());
    const auto platform = std::dynamic_pointer_cast<LibreOfficeAutomation>(officeAutomationPlatform());
    ASSERT_TRUE(platform);
    const qint64 office = comWorker().submit([platform](COMWorker&) { return platform->officeProcessId(); }, 60);
    ASSERT_GT(office, 0);
    const qint64 group = ::getpgid(pid_t(office));
    ASSERT_EQ(::kill(pid_t(office), SIGSTOP), 0);

    FakeOpenAIServer server;
    TaskOptions options = json::object();
    options["filelist"] = toJson(QStringList { hung, next });
    options["onlinemodel"] = "local";
    options["islocal"] = false;
    options["localapiserver"] = server.baseUrl().toStdString();
    options["localapikey"] = "sk-test-secret";
    options["localmodel"] = "fake-model";
    options["params"] = json { { "content", true }, { "filename", false }, { "custom_prompt", "" } };
    options["enable_aggregation"] = false;
    OrchestratorServices services;
    services.pool_timing.pollInterval = 20ms;
    // The hung file's limit is short; the next one's leaves room for a LibreOffice start on a busy machine.
    constexpr double kHungLimit = 5;
    services.extraction_time_limit = [hung](const QString& path) -> std::optional<double> { return path == hung ? kHungLimit : 240; };
    TaskOrchestrator orchestrator(options, services);
    ASSERT_TRUE(orchestrator.init({}));
    orchestrator.max_worker = 1; // the files one after the other, as they wait for the office thread anyway

    const auto started = std::chrono::steady_clock::now();
    const OrganizedFiles result = orchestrator.organize({});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "[ figure ] the job took " << took.count() << " ms with a " << kHungLimit << " s limit for the hung file\n";

    EXPECT_EQ(result.classifiedCount() + int(result.unclassified.size()), 2);
    QStringList asked;
    for (const RecordedRequest& request : server.chatRequests())
        asked << request.messagesText();
    EXPECT_TRUE(asked.filter(QStringLiteral("NEXTMARK")).size() == 1) << "the next .doc was classified without its text";
    EXPECT_TRUE(asked.filter(QStringLiteral("HUNGMARK")).isEmpty());
    // Its limit, a new LibreOffice's start and the next read, far from the 120 s the hung read held before.
    EXPECT_LT(took, 90s);

    // Nothing of the stopped LibreOffice's group is left.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while ((processRuns(office) || !groupMembers(group).isEmpty()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(processRuns(office)) << "the stopped LibreOffice still runs";
    EXPECT_TRUE(groupMembers(group).isEmpty()) << "a process of the stopped LibreOffice's group still runs";
    if (processRuns(office))
        ::kill(-pid_t(group), SIGKILL); // never left behind after a failure
}

} // namespace zev::test
