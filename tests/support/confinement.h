#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace zev::test {

// How a test or a measurement puts the program where many desktops put it: without a private view of /tmp
// (user namespaces refused, or `mount` refused inside them), and as an account of its own, while another
// account runs beside it (tool_other_account.cpp).

// Which threads a step applies to: the calling one alone (and what it starts from then on: the programs it
// starts inherit both its account and its filter), or every thread of the process.
enum class ThreadScope { CallingThread, WholeProcess };

// What the system refuses: unshare() with CLONE_NEWUSER or CLONE_NEWNS (where unprivileged user namespaces are
// switched off), or mount() alone (Ubuntu's AppArmor restriction lets the namespaces be made and refuses the
// mount inside them). Either fails with EPERM.
enum class TmpViewRefusal { Namespaces, Mount };

// Installs a seccomp filter that refuses `refusal` (and sets no_new_privs, which a filter needs without root).
// It cannot be lifted: a test gives it to a thread of its own. Why it cannot, empty when done.
QString refuseTmpView(TmpViewRefusal refusal, ThreadScope scope);

// Gives `scope` the account `uid` and group `gid` (no supplementary groups); root only. For the calling thread
// alone the raw system calls are made (the C library's change every thread). Why it cannot, empty when done.
QString actAsAccount(uid_t uid, gid_t gid, ThreadScope scope);

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
};
// A plain account of the system's user list: neither root nor 65534 ("nobody", which plays the other account),
// the lowest such uid. Nothing when there is none.
std::optional<Account> plainAccount();
// An account that the system's user list does not know (as in some containers): a uid and gid without entries.
Account accountWithoutEntry();

// The account that plays "another account" beside the user.
inline constexpr uid_t kOtherAccount = 65534;

// Why the test cannot play both accounts here, empty when it can: only root can be another account.
QString whyAccountsCannotBePlayed();

} // namespace zev::test
