#pragma once

#include "foundation/key_protector.h"

#include <memory>

namespace zev::test {

// A secret service held in memory: "available" with an optional stored key, or not running at all.
// install() makes the key protector use it (and forget any cached master key).
class FakeSecretService final : public SecretServiceStore {
public:
    bool running = true;
    QByteArray storedKey; // empty: no entry yet
    int reads = 0;

    ReadStatus readMasterKey(QByteArray& key) override
    {
        ++reads;
        if (!running)
            return ReadStatus::Unavailable;
        if (storedKey.isEmpty())
            return ReadStatus::NotFound;
        key = storedKey;
        return ReadStatus::Found;
    }

    bool writeMasterKey(const QByteArray& key) override
    {
        if (!running)
            return false;
        storedKey = key;
        return true;
    }

    static std::shared_ptr<FakeSecretService> install(bool running = true)
    {
        auto fake = std::make_shared<FakeSecretService>();
        fake->running = running;
        KeyProtector::setSecretServiceStore(fake);
        return fake;
    }
};

} // namespace zev::test
