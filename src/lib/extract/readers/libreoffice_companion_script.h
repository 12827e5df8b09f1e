#pragma once

namespace zev {

// The source of the companion program (Python, run by the system's python3 with LibreOffice's Python bridge)
// that reads documents through the LibreOffice kept running for the program.
const char* libreOfficeCompanionScript();

} // namespace zev
