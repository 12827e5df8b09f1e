#pragma once

#include <QString>

#include <functional>

namespace zev {

// Where the search index may live. The configuration folder comes from the configuration store
// (it may fail: then the index falls back); the fallback is the foundation's per-user temporary folder,
// never a shared name directly in the system temporary folder.
struct SearchIndexFolders {
    std::function<QString()> configFolder; // may throw zev::Error
    std::function<QString()> perUserTempFolder;

    // The program's folders.
    static SearchIndexFolders standard();
};

} // namespace zev
