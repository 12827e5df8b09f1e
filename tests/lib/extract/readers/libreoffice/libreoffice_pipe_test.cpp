#include "extract/readers/libreoffice/libreoffice_pipe.h"

#include "common/error.h"
#include "extract/readers/document_readers.h"
#include "extract/readers/libreoffice/com_worker.h"
#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/libreoffice_session.h"
#include "extract/readers/libreoffice/libreoffice_tmp_view.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "foundation/logger.h"

#include "support/office_fixture.h"
#include "support/scoped_environment.h"
#include "support/unix_socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::test {

namespace {

// Starting LibreOffice takes seconds, many on a busy machine: every wait is generous.
constexpr double kTaskSeconds = 240;
// An account that is not the user's, which root can give a socket to.
constexpr uid_t kOtherAccount = 65534;

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

// Whether process `pid` has ended (a zombie counts as ended), waiting for it as long as a busy machine may need.
bool ended(qint64 pid)
{
    QElapsedTimer wait;
    wait.start();
    for (;;) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && line.mid(close + 2, 1) == "Z")
            return true;
        if (wait.elapsed() > 600000)
            return false;
        QThread::msleep(20);
    }
}

QString appLog()
{
    logger().flush();
    QFile log(logger().appLogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A socket listening at `path`, given to `owner` when that is not the user. Whoever connects to it stays in its
// queue until it is closed, also after the connection ended.
class Listener {
public:
    Listener(const QString& path, uid_t owner)
        : m_path(QFile::encodeName(path))
        , m_fd(bindUnixSocket(path, true))
    {
        m_listening = m_fd >= 0 && (owner == ::getuid() || ::lchown(m_path.constData(), owner, owner) == 0);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.constData());
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool listening() const { return m_listening; }
    bool connectedTo() const
    {
        const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        ::close(connection);
        return true;
    }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_listening = false;
};

// A stand-in for LibreOffice that starts like it and then does what another account could do had it learned one
// of its pipe names before LibreOffice made the socket: it listens under the name first (its socket given to
// another account, or a link in its place to a socket elsewhere), under the pipe it is to accept (read from the
// profile's standing connection) or under its single-instance pipe (named for the profile's address), as "how"
// beside it says. It notes the names it took and every connection it gets, beside itself.
const char* const kSquattingOffice = R"(#!/usr/bin/python3
import hashlib, os, re, socket, sys
from urllib.parse import unquote, urlparse
here = os.path.dirname(os.path.abspath(__file__))
if "--terminate_after_init" in sys.argv:
    sys.exit(0)
how = open(os.path.join(here, "how")).read()
profile = os.environ["UserInstallation"]
if how == "single-instance":
    name = "SingleOfficeIPC_" + "".join("%x" % byte for byte in hashlib.md5(profile.encode("utf-16-le")).digest())
else:
    settings = open(os.path.join(unquote(urlparse(profile).path), "user", "registrymodifications.xcu")).read()
    name = re.search(r'"ooSetupConnectionURL"[^>]*><value>pipe,name=([^;<]+)', settings).group(1)
path = "%s/OSL_PIPE_%d_%s" % ("/tmp" if os.access("/tmp", os.W_OK) else "/var/tmp", os.getuid(), name)
with open(os.path.join(here, "planted"), "a") as planted:
    planted.write(path + "\n")
listener = socket.socket(socket.AF_UNIX)
if how == "link":
    # A short name: a socket's path holds at most 107 bytes, and the test's folder may be deep.
    target = os.path.join(here, "l-" + name[-12:])
    listener.bind(target)
    os.symlink(target, path)
else:
    # Made under another name and moved into place, so that the socket never shows under the pipe's name as
    # the user's.
    listener.bind(path + ".new")
    os.lchown(path + ".new", 65534, 65534)
    os.rename(path + ".new", path)
listener.listen(16)
while True:
    connection, _ = listener.accept()
    with open(os.path.join(here, "connections"), "a") as connections:
        connections.write(name + "\n")
    connection.close()
)";

} // namespace

// The pipes' sockets are checked before the companion is told where to connect: another account's socket under
// the name of the pipe LibreOffice is to accept or of its single-instance pipe (through which LibreOffice would
// hand its start over and wait for ever), or a link there, ends the start at once with a log line and an error
// that say why, naming the account, no connection is ever made to it, and the next start draws new names.
TEST(LibreOfficePipeTest, ASocketThatIsNotLibreOfficesOwnIsNeverConnectedTo)
{
    if (const QString missing = whyLibreOfficeCannotRun(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    struct Case {
        const char* how;
        QString error;  // how the error begins, after "LibreOffice could not start: "
        const char* problem;
        QString logged; // the log line of each start
        bool needsRoot;
    };
    const QString acceptPipe = QStringLiteral("LibreOffice's pipe is not the one LibreOffice made for this user: ");
    const QString acceptLogged = QStringLiteral("[LibreOffice] 管道不是 LibreOffice 为本用户建立的，不予连接，本次启动结束: ");
    const Case cases[] = {
        { "socket", acceptPipe, " belongs to the account 65534", acceptLogged, true },
        { "link", acceptPipe, " is a link", acceptLogged, false },
        { "single-instance", QStringLiteral("LibreOffice's single-instance pipe is not the one LibreOffice made for this user: "),
            " belongs to the account 65534", QStringLiteral("[LibreOffice] 单实例管道不是 LibreOffice 为本用户建立的，本次启动结束: "), true },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.how);
        if (row.needsRoot && !runsAsRoot())
            continue; // only root can give a socket to another account
        ScopedTestEnvironment env;
        env.setVariable("TMPDIR", env.root().toUtf8());
        // The stand-in squats where another account would: in the shared /tmp, not in a view of LibreOffice's own.
        LibreOfficeSessionOptions options;
        options.privateTmpView = false;
        options.program = writeFile(env.path(QStringLiteral("office/soffice")), kSquattingOffice);
        QFile::setPermissions(options.program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(env.path(QStringLiteral("office/how")), row.how);
        const auto removePlanted = qScopeGuard([&] {
            for (const QString& path : readText(env.path(QStringLiteral("office/planted"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                for (const QString& planted : QStringList { path, path + QStringLiteral(".new") })
                    ::unlink(QFile::encodeName(planted).constData());
        });

        LibreOfficeSession session(options);
        for (int start = 0; start < 2; ++start) {
            try {
                session.ensureRunning(LibreOfficeSession::Clock::now() + std::chrono::seconds(int(kTaskSeconds)));
                ADD_FAILURE() << "LibreOffice was taken as started";
            } catch (const Error& error) {
                EXPECT_EQ(error.kind(), QStringLiteral("OSError"));
                EXPECT_TRUE(error.text().startsWith(QStringLiteral("LibreOffice could not start: ") + row.error)) << error.text().toStdString();
                EXPECT_TRUE(error.text().endsWith(QLatin1String(row.problem))) << error.text().toStdString();
            }
            EXPECT_FALSE(session.running());
        }

        // Each call tries three starts, each ended at once, each under a name of its own.
        const QStringList planted = readText(env.path(QStringLiteral("office/planted"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(planted.size(), 6);
        EXPECT_EQ(QSet<QString>(planted.begin(), planted.end()).size(), 6) << "a later start used an earlier name";
        EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("office/connections"))))
            << "connected to: " << readText(env.path(QStringLiteral("office/connections"))).toStdString();
        EXPECT_EQ(appLog().count(row.logged), 6);
    }
}

// Fault pinned: the pipe was named for the program's process and a count of starts ("zev-office-<pid>-1"), so
// anyone who saw the pid could listen under its socket first; the companion connected there, LibreOffice did not
// start, and every legacy file of the run fell to the raw scan after the time limit. Listeners under every name
// of that form (another account's and the user's own) get no connection while .doc, .xls and .ppt files are
// read as always; each start has a pipe of its own drawn name, whose socket no other account may write.
TEST(LibreOfficePipeTest, ListenersUnderNamesThatCanBeWorkedOutNeverGetAConnection)
{
    if (const QString missing = whyLibreOfficeCannotRun(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ScopedTestEnvironment env;
    env.setVariable("TMPDIR", env.root().toUtf8());
    const QString fixtures = env.path(QStringLiteral("fixtures"));
    const QString doc = convertWithLibreOffice(writeWordPackage(env.path(QStringLiteral("letter.docx")), { QStringLiteral("Brief an die Kanzlei") }),
        QStringLiteral("doc"), fixtures);
    const QString xls = convertWithLibreOffice(
        writeWorkbookPackage(env.path(QStringLiteral("book.xlsx")), { { QStringLiteral("Kosten"), { { "Posten", "Betrag" }, { "Papier", "12" } } } }),
        QStringLiteral("xls"), fixtures);
    const QString ppt = convertWithLibreOffice(
        writePresentationPackage(env.path(QStringLiteral("deck.pptx")), { { QStringLiteral("Jahresrückblick"), QStringLiteral("Umsatz im Norden") } }),
        QStringLiteral("ppt"), fixtures);
    ASSERT_FALSE(doc.isEmpty() || xls.isEmpty() || ppt.isEmpty()) << "LibreOffice did not write the fixtures";

    const qint64 pid = QCoreApplication::applicationPid();
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int start = 1; start <= 4; ++start) {
        const uid_t owner = start % 2 == 0 && runsAsRoot() ? kOtherAccount : ::getuid();
        listeners.push_back(std::make_unique<Listener>(libreOfficePipePath(QStringLiteral("zev-office-%1-%2").arg(pid).arg(start)), owner));
        ASSERT_TRUE(listeners.back()->listening()) << std::strerror(errno);
    }
    // With a umask that lets everyone write what it makes, LibreOffice's socket is still the user's alone.
    const mode_t umask = ::umask(0);
    const auto restoreUmask = qScopeGuard([umask] { ::umask(umask); });

    const auto platform = std::make_shared<LibreOfficeAutomation>(QString(), kTaskSeconds);
    auto worker = COMWorker::create(platform);
    const auto pipeOfStart = [&] {
        const QString pipe = worker->submit([platform](COMWorker&) { return platform->officePipe(); }, kTaskSeconds);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^zev-office-%1-[0-9a-f]{32}$").arg(pid)).match(pipe).hasMatch()) << pipe.toStdString();
        // In the shared /tmp, or in the run folder that is /tmp in LibreOffice's private view.
        const QString folder = worker->submit([platform](COMWorker&) { return platform->inPrivateTmpView() ? platform->runFolder() : QString(); }, kTaskSeconds);
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(libreOfficePipePath(pipe, folder)).constData(), &info), 0) << pipe.toStdString();
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 077, 0u) << "others may connect to LibreOffice";
        return pipe;
    };
    EXPECT_EQ(worker->submit([doc](COMWorker& w) { return wordTask(w, doc); }, kTaskSeconds), QStringLiteral("Brief an die Kanzlei"));
    EXPECT_EQ(worker->submit([xls](COMWorker& w) { return excelTask(w, xls); }, kTaskSeconds),
        QStringLiteral("工作表: Kosten\nPosten | Betrag\nPapier | 12\n"));
    EXPECT_EQ(worker->submit([ppt](COMWorker& w) { return powerPointTask(w, ppt); }, kTaskSeconds),
        QStringList { QStringLiteral("幻灯片 1:\nJahresrückblick\nUmsatz im Norden") });
    const QString first = pipeOfStart();

    // The next start draws a name of its own.
    const qint64 office = worker->submit([platform](COMWorker&) { return platform->officeProcessId(); }, kTaskSeconds);
    ASSERT_GT(office, 0);
    ::kill(pid_t(office), SIGKILL);
    ASSERT_TRUE(ended(office));
    EXPECT_EQ(worker->submit([doc](COMWorker& w) { return wordTask(w, doc); }, kTaskSeconds), QStringLiteral("Brief an die Kanzlei"));
    EXPECT_NE(pipeOfStart(), first);
    worker->requestStop();
    ASSERT_TRUE(worker->waitUntilStopped(std::chrono::seconds(600)));

    for (std::size_t i = 0; i < listeners.size(); ++i)
        EXPECT_FALSE(listeners[i]->connectedTo()) << "the listener under zev-office-" << pid << "-" << (i + 1) << " got a connection";
}

} // namespace zev::test
