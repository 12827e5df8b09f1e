// LibreOffice read beside another account that does what it can to stall it or switch it off (another account
// on the same machine, played by tests/support/tool_other_account.cpp as the account 65534): it polls /proc
// every millisecond, watches /tmp, and binds every pipe name it learns the moment the name is free. The user is
// a plain account of the system (the office thread takes it; LibreOffice and its companion run as it), in a
// private view of /tmp or in the shared /tmp where the system refuses the view (a seccomp filter on the office
// thread refuses the namespaces, or the mount).
#include "extract/readers/document_readers.h"
#include "extract/readers/libreoffice/com_worker.h"
#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/libreoffice/libreoffice_tmp_view.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "foundation/logger.h"

#include "support/confinement.h"
#include "support/office_fixture.h"
#include "support/other_account.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace zev::test {

namespace {

// Starting LibreOffice takes seconds, many on a busy machine: every wait is generous.
constexpr double kTaskSeconds = 240;

QString appLog()
{
    logger().flush();
    QFile log(logger().appLogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// How the system treats LibreOffice in a run: it gives it a private view of /tmp, or refuses it one.
struct Form {
    const char* name;
    std::optional<TmpViewRefusal> refusal; // none: the view, where the system allows it
};

// What came of one file.
struct FileRead {
    QString file;
    ReaderResult result;
    bool read = false; // by LibreOffice, with its text
};

// One run: the user's .doc and .ppt files read in rounds (LibreOffice started anew for each round, or for each
// file), on an office thread of the user's account in the form given, while the other account runs.
class OtherAccountRun {
public:
    // Why the run cannot be made here, empty when it can.
    static QString whyNot()
    {
        if (const QString why = whyAccountsCannotBePlayed(); !why.isEmpty())
            return why;
        return whyLibreOfficeCannotRun();
    }

    OtherAccountRun()
    {
        env.setVariable("TMPDIR", env.root().toUtf8());
        const QString fixtures = env.path(QStringLiteral("fixtures"));
        m_files << convertWithLibreOffice(writeWordPackage(env.path(QStringLiteral("letter.docx")), { QStringLiteral("Brief an die Kanzlei") }),
            QStringLiteral("doc"), fixtures)
                << convertWithLibreOffice(writePresentationPackage(env.path(QStringLiteral("deck.pptx")), { { QStringLiteral("Jahresrückblick") } }),
                       QStringLiteral("ppt"), fixtures);
        // The log is opened now, as root; the office thread writes to it as the user.
        logger().info(QStringLiteral("[test] LibreOffice beside another account"));
    }

    bool fixturesWritten() const { return !m_files.contains(QString()); }

    // Reads the files `rounds` times as `user` in `form`, the other account started with `options` (its owner
    // set to the user) watching; LibreOffice is ended after every round, or after every file. Nothing where the
    // system gives the user no private view of /tmp for a form that has one (said on the output).
    std::optional<std::vector<FileRead>> read(const Account& user, const Form& form, OtherAccount::Options options, int rounds, bool restartEveryFile)
    {
        EXPECT_TRUE(giveTo(env.root(), user));
        m_viewed = false;
        const auto platform = std::make_shared<LibreOfficeAutomation>(LibreOfficeSessionOptions {}, kTaskSeconds);
        auto worker = COMWorker::create(platform);
        const auto stopWorker = qScopeGuard([worker] {
            worker->requestStop();
            EXPECT_TRUE(worker->waitUntilStopped(std::chrono::seconds(600)));
        });
        const QString root = env.root();
        const QString confined = worker->submit(
            [&](COMWorker&) {
                QString why = actAsAccount(user.uid, user.gid, ThreadScope::CallingThread);
                if (why.isEmpty() && form.refusal)
                    why = refuseTmpView(*form.refusal, ThreadScope::CallingThread);
                else if (why.isEmpty() && !privateTmpViewAllowed(root))
                    return QStringLiteral("no view");
                return why;
            },
            kTaskSeconds);
        if (confined == QLatin1String("no view")) {
            std::cout << "[ skipped ] " << form.name << ": this system gives the account " << user.uid << " no private view of /tmp\n";
            return std::nullopt;
        }
        EXPECT_EQ(confined, QString()) << "the office thread could not be confined";
        if (!confined.isEmpty())
            return std::nullopt;
        options.owner = user.uid;
        OtherAccount other(options, env.path(QStringLiteral("other-account-%1.log").arg(++m_runs)));
        EXPECT_EQ(other.failure(), QString());
        const ReaderServices services = readerServicesOn(worker);
        std::vector<FileRead> reads;
        for (int round = 0; round < rounds; ++round) {
            for (const QString& file : m_files) {
                const bool word = file.endsWith(QLatin1String(".doc"));
                FileRead read { file, word ? extract_doc_content(file, 5000, true, {}, services) : extract_ppt_content(file, 5000, {}, true, {}, services) };
                read.read = read.result.method == reader_labels::kAutomation
                    && read.result.text.contains(word ? QStringLiteral("Brief an die Kanzlei") : QStringLiteral("Jahresrückblick"));
                if (read.read)
                    m_viewed = worker->submit([platform](COMWorker&) { return platform->inPrivateTmpView(); }, kTaskSeconds);
                reads.push_back(std::move(read));
                if (restartEveryFile)
                    worker->submit([](COMWorker& w) { w.drop_app(kWordProgId); w.drop_app(kPowerPointProgId); }, kTaskSeconds);
            }
            worker->submit([](COMWorker& w) { w.drop_app(kWordProgId); w.drop_app(kPowerPointProgId); }, kTaskSeconds);
        }
        report = other.stop();
        return reads;
    }

    // Whether the last LibreOffice that read a file had a private view of /tmp.
    bool viewed() const { return m_viewed; }

    ScopedTestEnvironment env;
    OtherAccountReport report; // of the last run

private:
    QStringList m_files;
    int m_runs = 0;
    bool m_viewed = false;
};

// Every file read by LibreOffice with its text, and a figure for the run.
void expectEveryFileRead(const std::vector<FileRead>& reads, const OtherAccountRun& run, const Form& form)
{
    int read = 0;
    for (const FileRead& file : reads) {
        read += file.read ? 1 : 0;
        EXPECT_TRUE(file.read) << file.file.toStdString() << ": " << file.result.method.toStdString() << ": "
                               << (file.result.unreadable ? file.result.unreadable->describe().toStdString() : file.result.text.toStdString());
    }
    EXPECT_EQ(run.viewed(), !form.refusal.has_value()) << "the system's refusal did not decide the form";
    std::cout << "[ figure ] " << form.name << ": " << read << " of " << reads.size() << " files read by LibreOffice; the other account read "
              << run.report.commandLines.size() << " command lines, saw " << run.report.seen.size() << " names, learned " << run.report.learned.size()
              << ", took " << run.report.bound.size() << ", got " << run.report.connected.size() << " connections\n";
}

// What the other account read on the command lines of LibreOffice and its companion: nothing of the run folder.
void expectCommandLinesTellNothing(const OtherAccountReport& report)
{
    bool companion = false;
    for (const QString& line : report.commandLines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.contains(QLatin1String("zev-office")) || line.contains(QLatin1String("profile")) || line.contains(QLatin1String("--accept"))
            || line.contains(QLatin1String("companion.py")));
        if (line.startsWith(QLatin1String("/usr/bin/python3"))) {
            companion = true;
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^/usr/bin/python3 -I /dev/fd/\\d+$")).match(line).hasMatch());
        }
    }
    EXPECT_TRUE(companion) << "the other account never read the companion's command line: it tested nothing";
}

// The tests' run, where one can be made; skipped with the reason where not.
class LibreOfficeOtherAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = OtherAccountRun::whyNot(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        run.emplace();
        ASSERT_TRUE(run->fixturesWritten()) << "LibreOffice did not write the fixtures";
    }

    // Reads as a plain account in `form` beside the other account (`only` the pipes it goes after) and expects
    // what every such run must show: every file read by LibreOffice, nothing of the run on a command line, no
    // connection to the other account. False where the form cannot be had here.
    bool readUnharmed(const Form& form, const QString& only, int rounds, bool restartEveryFile)
    {
        OtherAccount::Options options;
        options.only = only;
        const std::optional<std::vector<FileRead>> reads = run->read(*plainAccount(), form, options, rounds, restartEveryFile);
        if (!reads)
            return false;
        expectEveryFileRead(*reads, *run, form);
        expectCommandLinesTellNothing(run->report);
        EXPECT_EQ(run->report.connected, QStringList()) << "a connection reached the other account";
        return true;
    }

    std::optional<OtherAccountRun> run;
};

} // namespace

// Pins the fault where another account learned LibreOffice's single-instance pipe, from the companion's command
// line (`python3 -I <run folder>/companion.py`: the run folder gives the profile's address, whose MD5 names the
// pipe) or from the /tmp listing while the profile's set-up start ran, and listened under it before the kept
// LibreOffice made it: LibreOffice handed it its arguments and waited for ever, and every .doc and .ppt waited out
// its limit with no text. Now no command line leads to the pipe and no start uses a single-instance pipe an
// earlier one showed in /tmp: the other account takes every name it saw once its start has ended, gets no
// connection, and every file is read by LibreOffice, in a private view of /tmp and in the shared /tmp alike.
TEST_F(LibreOfficeOtherAccountTest, NoStartOfLibreOfficeHandsItselfOverToAnotherAccountsSingleInstancePipe)
{
    const Form forms[] = { { "private view of /tmp", std::nullopt }, { "shared /tmp, user namespaces refused", TmpViewRefusal::Namespaces } };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        if (readUnharmed(form, QStringLiteral("single-instance"), 2, false) && form.refusal) {
            // It saw the set-up start's pipe and took it after that start: the test tested something.
            EXPECT_FALSE(run->report.learnedFrom(QStringLiteral("/tmp")).filter(QStringLiteral("SingleOfficeIPC_")).isEmpty());
            EXPECT_FALSE(run->report.bound.filter(QStringLiteral("SingleOfficeIPC_")).isEmpty()) << "the other account took no name: it tested nothing";
        }
    }
}

// Pins the fault where another account read the pipe LibreOffice was to accept on its command line (--accept) or
// from the placeholder that held the name in /tmp, and spun bind() on it: LibreOffice unlinks the placeholder
// before it binds its own socket, the other account landed in that gap, and 48 of 49 starts were lost ("the pipe
// is not the one LibreOffice made for this user"). Now the pipe is a setting of the private profile, and its name
// first shows when LibreOffice's socket holds it: over many starts (one per file) the other account takes no
// pipe before LibreOffice, no start fails, and every file is read by LibreOffice.
TEST_F(LibreOfficeOtherAccountTest, NoStartOfLibreOfficeLosesItsPipeToAnotherAccount)
{
    const Form forms[] = { { "shared /tmp, mount refused", TmpViewRefusal::Mount }, { "private view of /tmp", std::nullopt } };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        if (!readUnharmed(form, QStringLiteral("accept"), 3, true))
            continue;
        EXPECT_FALSE(appLog().contains(QStringLiteral("[LibreOffice] 启动失败"))) << appLog().toStdString();
        if (form.refusal) {
            QSet<QString> pipes;
            for (const QString& seen : run->report.seen.filter(QStringLiteral("zev-office-")))
                pipes << seen.section(QLatin1Char(' '), 1);
            EXPECT_GE(pipes.size(), 6) << "the other account did not see the starts' pipes: it tested nothing";
        }
    }
}

// Pins the fault where, for an account that the system's user list does not know (as in some containers),
// LibreOffice named its pipes "OSL_PIPE_<name>" (without the uid, mode 0777) while the program waited for
// "OSL_PIPE_<uid>_<name>": every .doc and .ppt waited out its limit. In a private view of /tmp that form is known
// and checked as the other, and the files are read; in the shared /tmp, where such pipes are open to every
// account, no start is made: each file ends at once with that cause, said once in the log, never a start tried.
TEST_F(LibreOfficeOtherAccountTest, AnAccountTheUserListDoesNotKnowReadsInAPrivateViewAndStartsNothingInTheSharedTmp)
{
    const Account user = accountWithoutEntry();
    {
        const Form view { "private view of /tmp, an account the user list does not know", std::nullopt };
        SCOPED_TRACE(view.name);
        if (const std::optional<std::vector<FileRead>> reads = run->read(user, view, {}, 2, false)) {
            expectEveryFileRead(*reads, *run, view);
            EXPECT_EQ(run->report.connected, QStringList());
        }
    }
    const Form shared { "shared /tmp, an account the user list does not know", TmpViewRefusal::Namespaces };
    SCOPED_TRACE(shared.name);
    const qsizetype startsBefore = appLog().count(QStringLiteral("[LibreOffice] 已启动"));
    const std::optional<std::vector<FileRead>> reads = run->read(user, shared, {}, 2, false);
    ASSERT_TRUE(reads.has_value());
    ASSERT_EQ(reads->size(), 4u);
    for (const FileRead& file : *reads) {
        SCOPED_TRACE(file.file.toStdString());
        EXPECT_TRUE(file.result.text.isEmpty()) << file.result.text.toStdString();
        ASSERT_TRUE(file.result.unreadable.has_value());
        EXPECT_EQ(file.result.unreadable->kind(), QStringLiteral("OSError"));
        EXPECT_TRUE(file.result.unreadable->text().endsWith(
            QStringLiteral("LibreOffice could not start: no start of LibreOffice can be protected here: this account (uid %1) is not in the system's "
                           "user list, so LibreOffice would open its pipes in the shared /tmp to every account, and LibreOffice can have no private "
                           "view of /tmp here")
                .arg(user.uid)))
            << file.result.unreadable->text().toStdString();
    }
    const QString log = appLog();
    EXPECT_EQ(log.count(QStringLiteral("[LibreOffice] 无法保护 LibreOffice 的启动，不启动 LibreOffice: ")), 1) << "said more than once";
    EXPECT_FALSE(log.contains(QStringLiteral("[LibreOffice] 启动失败"))) << "a start was tried again";
    EXPECT_EQ(log.count(QStringLiteral("[LibreOffice] 已启动")), startsBefore);
    for (const QString& line : run->report.commandLines)
        EXPECT_FALSE(line.contains(QLatin1String("soffice"))) << "LibreOffice was started: " << line.toStdString();
}

} // namespace zev::test
