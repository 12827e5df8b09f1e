#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zev {

// The desktop's secret service as seen by the key protector: one stored value, the master key.
// Tests install a fake; the program uses the system's keychain (QtKeychain).
class SecretServiceStore {
public:
    enum class ReadStatus { Found, NotFound, Unavailable };
    virtual ~SecretServiceStore() = default;
    virtual ReadStatus readMasterKey(QByteArray& key) = 0;
    virtual bool writeMasterKey(const QByteArray& key) = 0;
};

// The system keychain under the service "zevorurud"; reports Unavailable where no secret service runs.
// Blocks the calling thread for at most a few seconds.
std::unique_ptr<SecretServiceStore> makeSystemSecretServiceStore();

// Protects stored keys (config.ini's key options, the vision settings' key) with AES-256-GCM under a
// random per-user master key. A protected value reads "enc1:" + base64(nonce | ciphertext | tag), so a
// value in clear text is told apart and still loads.
//
// The master key comes from, in this order: the key file (~/.zevorurud/master.key, mode 0600) when it
// exists, so that one start without the secret service never makes a second key; the secret service;
// a new random key, kept in the secret service, or in a new key file where no secret service runs.
// A key file that was read and holds no usable key is damaged: it is set aside and the order goes on.
// A key file that stands but cannot be read (permission, I/O error) stops the order: no key is had, so
// stored values stay unopened and nothing is protected, and the file is left as it is.
// It is fetched once per process and cached. Thread-safe.
class KeyProtector final {
public:
    static constexpr const char* kPrefix = "enc1:";

    static bool isProtected(const QString& stored);

    // The protected form of a clear value (an empty value stays empty).
    static Result<QString> protect(const QString& clear);
    // The clear value; a value without the prefix is returned as it is. Fails (kind "KeyProtectionError")
    // when the master key cannot be had or does not open the value. Registers the key with the
    // secret scrubber, so it never reaches a log line.
    static Result<QString> unprotect(const QString& stored);

    // Test seam: the secret service to use from now on (nullptr: the system one); forgets the cached key.
    static void setSecretServiceStore(std::shared_ptr<SecretServiceStore> store);
    // Test seam: reads the key file's bytes in place of the system, answering 0 or the errno of the failure
    // (an empty function: the system's read); forgets the cached key.
    using KeyFileReader = std::function<int(const QString& path, QByteArray& bytes)>;
    static void setKeyFileReader(KeyFileReader reader);
    // When the key file stands but cannot be read: the system's reason ("Permission denied"); nothing when
    // a key is in use, or the file reads, is missing or is damaged. Only reads: never makes or moves a key.
    static std::optional<QString> unreadableKeyFileReason();
    // The key file's path (in the home dot-folder).
    static QString keyFilePath();
};

} // namespace zev
