#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace zev {

// LibreOffice's named pipes. LibreOffice makes the socket of a pipe "NAME" of this user as "OSL_PIPE_<uid>_NAME"
// in /tmp (in /var/tmp when /tmp cannot be written), whatever the temporary folder is: a folder every account
// may write in, where anyone who knows a pipe's name can listen under it first, unless LibreOffice runs in a
// private view of /tmp (libreoffice_tmp_view.h), where the pipes are made in the run's own folder. Each
// function below takes the folder the pipes are made in as this process sees it; empty: the shared one.

// A new name for the pipe of one LibreOffice start: "zev-office-<pid>-<32 hex digits>", 128 bits from the
// system's random source, so no one can work it out before LibreOffice is started with it; the pid tells the
// clean-up of ended runs whose pipe it was.
QString newLibreOfficePipeName();

// The pipe through which a second LibreOffice on the same profile hands its arguments over to the first, for the
// profile at `profileUrl` as LibreOffice sees it: named for the MD5 of that address.
QString singleInstancePipeName(const QString& profileUrl);

// Where LibreOffice makes (and its clients look for) the socket of this user's pipe `name`.
QString libreOfficePipePath(const QString& name, const QString& folder = {});

// A socket of this user's own under the name of a pipe in the shared folder, made before LibreOffice is started
// with the name, that is, before any other account can read the name on its command line: while it is there no
// one else can take the name (the folder is sticky), and LibreOffice, which finds nobody listening on it, puts its
// own socket in its place at once. Held open until it goes, so that LibreOffice's socket is never taken for it.
// Nothing is made when the socket cannot be (the start then goes on without it).
class LibreOfficePipePlaceholder final {
public:
    explicit LibreOfficePipePlaceholder(const QString& name);
    ~LibreOfficePipePlaceholder(); // closes it; what lies under the name stays (removeLibreOfficePipe removes it)
    LibreOfficePipePlaceholder(const LibreOfficePipePlaceholder&) = delete;
    LibreOfficePipePlaceholder& operator=(const LibreOfficePipePlaceholder&) = delete;

    // Whether the file of `device` and `inode` is the placeholder itself.
    bool is(quint64 device, quint64 inode) const { return m_fd >= 0 && device == m_device && inode == m_inode; }

private:
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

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
// A `placeholder` still under the name counts as Missing: LibreOffice has not put its own there yet.
LibreOfficePipeCheck checkLibreOfficePipe(const QString& name, const QString& folder = {}, const LibreOfficePipePlaceholder* placeholder = nullptr);

// Removes this user's socket of the pipe `name` (in the shared folder: in /tmp and in /var/tmp); anything else
// under the name (another account's socket, a link) is not the program's to remove.
void removeLibreOfficePipe(const QString& name, const QString& folder = {});

// Removes this user's sockets of the program's pipes in the shared folders whose process `ended` tells has ended
// (the pipes of a private view go with its run's folder).
void removePipesOfEndedRuns(const std::function<bool(qint64 pid)>& ended);

} // namespace zev
