#include "extract/readers/libreoffice/libreoffice_tmp_view.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zev {

namespace {

// Everything the step needs, made before the fork: the child may not allocate.
struct ViewSetUp {
    QByteArray folder;
    QByteArray workingFolder;
    QByteArray userMap;  // "<uid> <uid> 1": the same user inside the namespace as outside
    QByteArray groupMap; // "<gid> <gid> 1"
    bool root = false;
};

bool writeWhole(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    return ::close(fd) == 0 && written;
}

// Runs in the child: system calls only.
void enterView(const ViewSetUp& setUp)
{
    // Root may have a mount namespace of its own; any other account needs a user namespace to own one. Its
    // capabilities there end with the exec, as the program runs as the user, not as root of the namespace.
    const bool ownNamespace = setUp.root && ::unshare(CLONE_NEWNS) == 0;
    if (!ownNamespace
        && (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeWhole("/proc/self/setgroups", QByteArrayLiteral("deny"))
            || !writeWhole("/proc/self/uid_map", setUp.userMap) || !writeWhole("/proc/self/gid_map", setUp.groupMap)))
        ::_exit(kNoTmpViewExit);
    // Nothing mounted here reaches the rest of the system (systemd shares "/" with every namespace).
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount(setUp.folder.constData(), "/tmp", nullptr, MS_BIND, nullptr) != 0 || ::chdir(setUp.workingFolder.constData()) != 0)
        ::_exit(kNoTmpViewExit);
}

} // namespace

std::function<void()> privateTmpViewSetUp(const QString& folder, const QString& workingFolder)
{
    ViewSetUp setUp;
    setUp.folder = QFile::encodeName(folder);
    setUp.workingFolder = QFile::encodeName(workingFolder);
    setUp.userMap = QByteArray::number(::getuid()) + ' ' + QByteArray::number(::getuid()) + " 1\n";
    setUp.groupMap = QByteArray::number(::getgid()) + ' ' + QByteArray::number(::getgid()) + " 1\n";
    setUp.root = ::geteuid() == 0;
    return [setUp] { enterView(setUp); };
}

bool startsInTmpView(const QString& program)
{
    const QString tmp = QFileInfo(QStringLiteral("/tmp")).canonicalFilePath();
    const QString real = QFileInfo(program).canonicalFilePath();
    return !real.isEmpty() && (tmp.isEmpty() || !real.startsWith(tmp + QLatin1Char('/')));
}

bool privateTmpViewAllowed(const QString& folder)
{
    const std::function<void()> setUp = privateTmpViewSetUp(folder, QStringLiteral("/tmp"));
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        setUp();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace zev
