#pragma once

#include "common/private_folder.h"
#include "common/result.h"

#include <QString>

namespace zev {

// The folder of one LibreOffice run (a kept LibreOffice and its companion, or a one-off conversion):
// "zev-office-<pid>-<32 hex digits>", mode 0700, in a private place of private_temp_dir()'s chain. It holds
//   profile[-<32 hex digits>]/  LibreOffice's profile (its user installation), under a new name at every start
//   tmp/           LibreOffice's temporary files
//   work/          the working folder of LibreOffice and its companion, empty: nothing there can be imported
//   companion.py   the companion's source (kept runs)
//   read-<n>/ ...  the private copies of the documents read
// and, where LibreOffice runs in a private view of /tmp in which this folder is /tmp, LibreOffice's pipes.
// Move-only; the folder is removed with the object, never following a link.
class LibreOfficeRunFolder final {
public:
    // A new run folder in the first private place that takes it whole: the folder, the profile's settings, "tmp",
    // "work", with `companion` the companion's source, and room for its deepest paths (a private copy under a
    // name of 255 bytes, within PATH_MAX and the file system's own limit); a place that does not (no room left,
    // paths too long, a folder above it open to others) is passed over with a log line that says why. OSError
    // naming each place's reason when none takes it.
    static Result<LibreOfficeRunFolder> make(bool companion);

    const QString& path() const { return m_folder.path(); }
    QString profile() const;
    QString companion() const; // the companion's source, in a folder made with `companion`
    // Gives the profile a name no start of LibreOffice had, for the next start: LibreOffice's single-instance
    // pipe is named for the profile's address, and a start shows that name in /tmp, where another account that
    // saw it could listen under it as soon as that start has ended. Only while no LibreOffice runs on the
    // profile. False when it cannot be renamed.
    bool renewProfile();

    // Whether the folder is still there as it was made: a real folder of this user's (mode 0700, not a link)
    // with its profile's settings. A cleaner of the temporary folder may have removed it, or part of it.
    bool intact() const;
    // Writes again what every start needs that a cleaner may have removed (the companion's source, "tmp",
    // "work"). False when it cannot.
    bool refresh(bool companion) const;
    // Gives the folder up without removing anything: it is gone already.
    void forget() { m_folder.release(); }

    // Whether LibreOffice and the companion of the current start see this folder as /tmp (decided per start).
    bool viewed() const { return m_viewed; }
    void setViewed(bool viewed) { m_viewed = viewed; }
    // `path`, in this folder, as LibreOffice and its companion see it.
    QString seen(const QString& path) const;
    // The folder LibreOffice makes its pipes in as this process sees it: this folder in a view, else empty
    // (the shared folder, see libreoffice_pipe.h).
    QString pipeFolder() const { return m_viewed ? path() : QString(); }

    // Removes what runs of the program that no longer exist left: their folders in every private place
    // (profile, document copies, conversions) and the pipes their LibreOffice left in the shared folders. Only
    // this user's own folders and sockets under the program's names are removed, and never through a link.
    // Never touches anything of a process that still runs.
    static void removeLeftoversOfEndedRuns();

private:
    explicit LibreOfficeRunFolder(PrivateFolder folder) : m_folder(std::move(folder)) { }

    PrivateFolder m_folder;
    QString m_profileName = QStringLiteral("profile");
    bool m_viewed = false;
};

} // namespace zev
