#pragma once

#include "result.h"

#include <QString>

#include <utility>

namespace zev {

// 32 lower-case hexadecimal digits: 128 bits from the system's random source, for names that no one else can
// work out beforehand.
QString unguessableHex();

// A folder for one piece of work: "<prefix><unguessableHex()>" made in `parent` with mode 0700 by an
// exclusive mkdir (never an existing folder, never through a link), and removed with everything in it,
// never following a link, when the object goes. Move-only; a moved-from object removes nothing.
class PrivateFolder final {
public:
    // OSError (or the errno's kind) when the folder cannot be made.
    static Result<PrivateFolder> create(const QString& parent, const QString& prefix);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const QString& path() const { return m_path; }
    // Removes the folder now (nothing when it was removed already).
    Status remove();
    // Gives the folder up: it stays, and this object removes nothing. Returns its path.
    QString release() { return std::exchange(m_path, QString()); }

private:
    explicit PrivateFolder(QString path) : m_path(std::move(path)) { }

    QString m_path;
};

} // namespace zev
