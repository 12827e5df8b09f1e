#pragma once

#include <QString>

namespace zev {

// The settings the program writes into a LibreOffice profile (its user installation) of its own.

// Makes `folder` a LibreOffice profile that starts without the first-start work of a new installation (a profile
// that already holds settings is left as it is). False when it cannot be written.
bool prepareLibreOfficeProfile(const QString& folder);

// The connection LibreOffice accepts on the pipe `pipe` for the companion.
QString libreOfficeAcceptString(const QString& pipe);

// Makes the profile `folder` accept the connection `accept` (libreOfficeAcceptString) once LibreOffice has
// started on it, as its standing connection (the setting ooSetupConnectionURL), in place of an --accept on
// LibreOffice's command line, where every account can read the pipe's name before LibreOffice has made it; an
// empty `accept` takes the standing connection away. Only while no LibreOffice runs on the profile: LibreOffice
// writes its settings back as it ends. False when the settings cannot be read or written.
bool setLibreOfficeStandingConnection(const QString& folder, const QString& accept);

} // namespace zev
