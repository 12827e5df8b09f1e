#pragma once

#include <QString>

namespace zev {

// Removes secrets from any text before it is logged or shown: URL query strings, "user:pass@" in URLs,
// Authorization and Bearer values, and every key registered at run time. Thread-safe.
class SecretScrubber final {
public:
    static QString scrub(const QString& text);

    // Registers a secret value (an API key just read or typed) so that it never appears in scrubbed text.
    // Values shorter than 4 characters are ignored: they would blank ordinary words.
    static void registerSecret(const QString& secret);
    static void clearRegisteredSecrets(); // for tests

    static constexpr const char* kMask = "***";
};

} // namespace zev
