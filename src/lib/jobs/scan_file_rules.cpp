/*
 * Hands out shared helpers unchanged: a test function's address and an extension set.
 */
#include "jobs/scan_file_rules.h"

#include "foundation/common.h"

namespace zev {

TempFileTest standardTempFileTest()
{
    return &Common::is_temp_file;
}

QSet<QString> standardSupportedExtensions()
{
    return supported_extensions();
}

} // namespace zev
