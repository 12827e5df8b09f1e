/*
 * Matches the lowercased address against two fixed host-and-port texts, without parsing a URL.
 */
#include "local_address.h"

namespace zev {

bool isLocalOllamaAddress(const QString& apiBase)
{
    const QString lower = apiBase.toLower();
    return lower.contains(QLatin1String("localhost:11434")) || lower.contains(QLatin1String("127.0.0.1:11434"));
}

} // namespace zev
