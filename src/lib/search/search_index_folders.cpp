/*
 * Hands out the standard folders as functions, so building the set looks up no path yet.
 */
#include "search/search_index_folders.h"

#include "foundation/common.h"
#include "foundation/folders.h"

namespace zev {

namespace {

QString standardConfigFolder()
{
    auto folder = Common::getConfigPath();
    // The plain QString return cannot carry the error, so it is thrown.
    if (!folder.ok())
        throw folder.error();
    return folder.value();
}

} // namespace

SearchIndexFolders SearchIndexFolders::standard()
{
    return SearchIndexFolders { &standardConfigFolder, &private_temp_dir };
}

} // namespace zev
