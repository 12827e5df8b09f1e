/*
 * Runs the resource initialiser at most once, from outside any namespace as Q_INIT_RESOURCE
 * requires.
 */
#include "resources.h"

#include <QtGlobal>

#include <mutex>

static void registerCompiledResources()
{
    Q_INIT_RESOURCE(zevorurud);
}

namespace zev {

void initResources()
{
    static std::once_flag once;
    std::call_once(once, registerCompiledResources);
}

} // namespace zev
