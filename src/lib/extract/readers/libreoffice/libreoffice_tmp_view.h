#pragma once

#include <QString>

#include <functional>

namespace zev {

// A private view of /tmp for LibreOffice and its companion. LibreOffice makes its pipes in /tmp whenever it may
// write there, where every account may list them and learn their names (also from /proc/net/unix): in a view
// where a folder of the run is mounted over /tmp, its pipes are made in that folder, out of every other
// account's reach (their names still show in /proc/net/unix, as /tmp/..., which for any other account is the
// shared /tmp, where LibreOffice never looks). The view is a mount namespace of the process's own (in a user namespace of its
// own with the same user and group, for an account that is not root), where the system allows one.

// The exit code of a child that could not get its view.
inline constexpr int kNoTmpViewExit = 125;

// The step, run in the child between fork and exec (setOutsideProgramSetUp's `alsoInChild`), that gives the
// program a view in which `folder` (a path without links, as the program sees it now) is /tmp, and makes
// `workingFolder` (a path in that view) its working folder. A refused step ends the child with kNoTmpViewExit.
std::function<void()> privateTmpViewSetUp(const QString& folder, const QString& workingFolder);

// Whether `program` can be started in such a view: the view covers /tmp, so a program that lies below it (an
// installation unpacked or mounted there) cannot be found in it and runs without one.
bool startsInTmpView(const QString& program);

// Whether a program started now can get that view of `folder`: the step tried in a child process of its own
// that ends at once (a millisecond or so), never assumed from an earlier answer. False where the system forbids
// the namespaces (a sysctl, a container's policy).
bool privateTmpViewAllowed(const QString& folder);

} // namespace zev
