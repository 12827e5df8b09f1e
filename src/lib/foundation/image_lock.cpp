/*
 * Hands out one function-local static mutex, built thread-safely on first use.
 */
#include "image_lock.h"

namespace zev {

std::mutex& image_lock()
{
    static std::mutex lock;
    return lock;
}

} // namespace zev
