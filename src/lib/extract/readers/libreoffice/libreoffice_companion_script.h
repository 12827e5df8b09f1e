#pragma once

namespace zev {

// The source of the companion program (Python, run by the system's python3 with LibreOffice's Python bridge)
// that reads documents through the LibreOffice kept running for the program: libreoffice_companion.py in this
// folder, built into the library as it stands there.
//
// The companion reads one request per line from standard input and answers each with one line of JSON (ASCII
// only) on standard output. The first line it writes tells whether it reached LibreOffice ("ready") or why not.
// Requests: {"op": "word" | "excel" | "powerpoint" | "quit", "path": ..., "maxSheets": n, "maxRows": n,
// "maxSlides": n}. A failure answers {"ok": false, "kind": ..., "message": ...}; kind "Disposed" means that
// LibreOffice went away in the middle of the request. An answer for a document names the import filter that read
// it ("filter"), as does the failure for a file that loads as another kind of document.
// The same script is a module of LibreOffice's Python component loader: the companion loads it into LibreOffice's
// own process and has the requests of IN_OFFICE answered there (see InOffice), so nothing at its top level may act
// unless it runs as the companion.
const char* libreOfficeCompanionScript();

} // namespace zev
