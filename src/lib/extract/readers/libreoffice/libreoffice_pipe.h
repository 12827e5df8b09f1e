#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace zev {

// LibreOffice's named pipes. LibreOffice makes the socket of a pipe "NAME" of this user as "OSL_PIPE_<uid>_NAME"
// in /tmp (in /var/tmp when /tmp cannot be written), whatever the temporary folder is: a folder every account
// may list and write in, where anyone who knows a pipe's name before LibreOffice has made it can listen under it
// first, unless LibreOffice runs in a private view of /tmp (libreoffice_tmp_view.h), where the pipes are made in
// the run's own folder. For an account that the system's user list does not know, LibreOffice names the socket
// "OSL_PIPE_NAME" and opens it to every account (mode 0777). Each function below takes the folder the pipes are
// made in as this process sees it; empty: the shared one.

// Whether LibreOffice finds this account in the system's user list, as it looks it up (getpwuid): else its
// pipes bear no uid and every account may connect to them.
bool libreOfficeKnowsTheAccount();

// A new name for the pipe of one LibreOffice start: "zev-office-<pid>-<32 hex digits>", 128 bits from the
// system's random source, so no one can work it out before LibreOffice has made it; the pid tells the clean-up
// of ended runs whose pipe it was.
QString newLibreOfficePipeName();

// The pipe through which a second LibreOffice on the same profile hands its arguments over to the first, for the
// profile at `profileUrl` as LibreOffice sees it: named for the MD5 of that address.
QString singleInstancePipeName(const QString& profileUrl);

// The folder LibreOffice makes its pipes in: `folder` when given, else the first shared one it may write in;
// empty when there is none.
QString libreOfficePipeFolder(const QString& folder = {});

// Why the folder LibreOffice makes its pipes in (as libreOfficePipeFolder gives it for `folder`) has no room for
// them, or empty text where it has: its file system has no inode left for this user (statvfs), or a file cannot
// be made there for want of room (ENOSPC, EDQUOT: a probe under an unguessable name, removed at once). A socket
// needs an inode, not bytes: a file system whose bytes alone are used up still takes pipes. Asked before a start
// of LibreOffice and when one failed, which then says why. Never throws.
QString whyNoRoomForPipes(const QString& folder = {});

// Where LibreOffice makes (and its clients look for) the socket of this user's pipe `name`.
QString libreOfficePipePath(const QString& name, const QString& folder = {});

// Whether the socket of a pipe is the one LibreOffice made for this user, to be connected to.
struct LibreOfficePipeCheck {
    enum class State {
        Missing, // nothing there yet: LibreOffice has not made it
        Own,     // this user's socket, not a link, in a folder where no one else can replace it, that no other
                 // account may connect to
        Refused, // something else: never connect to it
    };
    State state = State::Missing;
    QString problem; // with Refused: what is wrong with it, for the log and the error
};
LibreOfficePipeCheck checkLibreOfficePipe(const QString& name, const QString& folder = {});

// Removes this user's socket of the pipe `name` (in the shared folder: in /tmp and in /var/tmp); anything else
// under the name (another account's socket, a link) is not the program's to remove.
void removeLibreOfficePipe(const QString& name, const QString& folder = {});

// Removes this user's sockets of the program's pipes in the shared folders whose process `ended` tells has ended
// (the pipes of a private view go with its run's folder).
void removePipesOfEndedRuns(const std::function<bool(qint64 pid)>& ended);

} // namespace zev
