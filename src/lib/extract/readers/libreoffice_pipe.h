#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace zev {

// LibreOffice's named pipes. LibreOffice makes the socket of a pipe "NAME" of this user as "OSL_PIPE_<uid>_NAME"
// in /tmp (in /var/tmp when /tmp cannot be written), whatever the temporary folder is: a folder every account
// may write in, where anyone who knows a pipe's name can listen under it first.

// A new name for the pipe of one LibreOffice start: "zev-office-<pid>-<32 hex digits>", 128 bits from the
// system's random source, so no one can work it out before LibreOffice is started with it; the pid tells the
// clean-up of ended runs whose pipe it was.
QString newLibreOfficePipeName();

// Where LibreOffice makes (and its clients look for) the socket of this user's pipe `name`.
QString libreOfficePipePath(const QString& name);

// Whether the socket of a pipe is the one LibreOffice made for this user, to be connected to.
struct LibreOfficePipeCheck {
    enum class State {
        Missing, // nothing there yet: LibreOffice has not made it
        Own,     // this user's socket, not a link, in a folder where no one else can replace it
        Refused, // something else: never connect to it
    };
    State state = State::Missing;
    QString problem; // with Refused: what is wrong with it, for the log
};
LibreOfficePipeCheck checkLibreOfficePipe(const QString& name);

// Removes this user's socket of the pipe `name`; anything else under the name (another account's socket, a
// link) is not the program's to remove.
void removeLibreOfficePipe(const QString& name);

// Removes this user's sockets of the program's pipes whose process `ended` tells has ended.
void removePipesOfEndedRuns(const std::function<bool(qint64 pid)>& ended);

} // namespace zev
