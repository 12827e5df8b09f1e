#include "confinement.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace zev::test {

namespace {

#if defined(__x86_64__)
constexpr __u32 kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr __u32 kArchitecture = 0;
#endif

QString lastError(const char* what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString refuseTmpView(TmpViewRefusal refusal, ThreadScope scope)
{
    if (kArchitecture == 0)
        return QStringLiteral("no seccomp filter is written for this processor");
    const __u32 namespaces = CLONE_NEWUSER | CLONE_NEWNS;
    constexpr __u32 refused = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    // A system call of another architecture (a 32-bit one) passes: the program makes none.
    std::vector<sock_filter> filter {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (refusal == TmpViewRefusal::Namespaces) {
        filter.insert(filter.end(), {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            // The flags are an int: the low half of the first argument.
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, namespaces, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, refused),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        });
    } else {
        filter.insert(filter.end(), {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mount, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, refused),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        });
    }
    sock_fprog program {};
    program.len = (unsigned short)filter.size();
    program.filter = filter.data();
    // Both are attributes of the calling thread; the filter's flag gives it to every thread.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return lastError("no_new_privs");
    const unsigned flags = scope == ThreadScope::WholeProcess ? SECCOMP_FILTER_FLAG_TSYNC : 0;
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program) != 0)
        return lastError("seccomp");
    return {};
}

QString actAsAccount(uid_t uid, gid_t gid, ThreadScope scope)
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can act as another account");
    if (scope == ThreadScope::WholeProcess) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            return lastError("the account cannot be taken");
        return ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 ? QString() : lastError("dumpable");
    }
    // The kernel keeps credentials per thread; the C library's wrappers change every thread of the process.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0)
        return lastError("the account cannot be taken");
    // A change of account leaves the process's /proc files to root until the next exec, as a program started
    // under the account never sees them: a child that sets up its namespaces before its exec needs its own.
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
        return lastError("dumpable");
    return {};
}

std::optional<Account> plainAccount()
{
    std::optional<Account> lowest;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (entry->pw_uid == 0 || entry->pw_uid == kOtherAccount || (lowest && lowest->uid <= entry->pw_uid))
            continue;
        lowest = Account { entry->pw_uid, entry->pw_gid, QString::fromLocal8Bit(entry->pw_name) };
    }
    ::endpwent();
    return lowest;
}

Account accountWithoutEntry()
{
    for (uid_t id = 4242420;; ++id) {
        if (!::getpwuid(id) && !::getgrgid(id))
            return Account { id, gid_t(id), QString() };
    }
}

QString whyAccountsCannotBePlayed()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can play another account (the suite runs as root in CI)");
    if (!::getpwuid(kOtherAccount))
        return QStringLiteral("the system has no account 65534 to play the other account");
    if (!plainAccount())
        return QStringLiteral("the system has no plain account to play the user");
    return {};
}

} // namespace zev::test
