/*
 * Encrypts and decrypts stored secrets with AES-256-GCM under one master key, which is found or
 * made on first need. Both directions go through fetchMasterKey, which tries the key file, then
 * the secret service, then a new key, and keeps the result in a KeyState shared by the whole
 * process. That state's mutex is held during the entire search, so the helpers ending in Locked
 * rely on it and must not lock it again. Non-empty clear values are registered with the scrubber
 * on the way in and on the way out.
 */
#include "key_protector.h"

#include "common/atomic_file.h"
#include "common/secret_scrubber.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {

namespace {

// These sizes fix the stored layout, so changing one makes existing values unreadable. A 5-byte
// text becomes 12 + 5 + 16 = 33 bytes, or 44 base64 characters after the prefix.
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// Reading and writing use this same pair; with either changed, a key stored earlier is no longer
// found.
const QString kService = QStringLiteral("zevorurud");
const QString kAccount = QStringLiteral("config-master-key");

Error protectionError(const QString& text)
{
    return Error(QStringLiteral("KeyProtectionError"), text);
}

// The system keychain, driven synchronously through a local event loop with a time limit.
class SystemSecretServiceStore final : public SecretServiceStore {
public:
    ReadStatus readMasterKey(QByteArray& key) override
    {
        // The local event loop in runJob needs an application object, so without one the store
        // counts as unavailable.
        if (!QCoreApplication::instance())
            return ReadStatus::Unavailable;
        QKeychain::ReadPasswordJob job(kService);
        // The job lives on the stack and must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setKey(kAccount);
        if (!runJob(job))
            return ReadStatus::Unavailable;
        if (job.error() == QKeychain::EntryNotFound)
            return ReadStatus::NotFound;
        if (job.error() != QKeychain::NoError)
            return ReadStatus::Unavailable;
        key = QByteArray::fromBase64(job.textData().toLatin1());
        // An entry of the wrong length is reported as Unavailable, not NotFound, so that
        // fetchMasterKey does not write a new key over it.
        return key.size() == kKeyBytes ? ReadStatus::Found : ReadStatus::Unavailable;
    }

    bool writeMasterKey(const QByteArray& key) override
    {
        if (!QCoreApplication::instance())
            return false;
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(kAccount);
        job.setTextData(QString::fromLatin1(key.toBase64()));
        return runJob(job) && job.error() == QKeychain::NoError;
    }

private:
    // Starts the job and waits for its finished signal or for five seconds, whichever comes first.
    // False means that time ran out; true says only that the job ended, so callers still check its
    // error.
    static bool runJob(QKeychain::Job& job)
    {
        QEventLoop loop;
        bool finished = false;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        job.start();
        // The job may finish inside start(), when there is no running loop to quit; entering the
        // loop then would wait for the timer.
        if (!finished)
            loop.exec();
        return finished;
    }
};

// The key file's bytes through the system (at most 4 KiB and one byte: more is no key either): 0, or the
// errno of the failure. A link is not followed, and a folder, FIFO or device is refused without waiting on
// it (EINVAL).
int readKeyFileBytes(const QString& path, QByteArray& bytes)
{
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open of a FIFO from
    // waiting for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    char buffer[4097];
    ssize_t total = 0;
    // A read may return fewer bytes than asked for, so this goes on until end of file, a full
    // buffer or an error; an interrupted read is simply repeated.
    while (err == 0 && total < static_cast<ssize_t>(sizeof buffer)) {
        const ssize_t n = ::read(fd, buffer + total, sizeof buffer - static_cast<size_t>(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        else if (n == 0)
            break;
        else
            total += n;
    }
    ::close(fd);
    if (err == 0)
        bytes = QByteArray(buffer, static_cast<int>(total));
    return err;
}

// What the key file gave.
struct KeyFileContent {
    enum class Status {
        Key, // read, holds a key
        Missing, // no file
        Unreadable, // stands, but reading it failed (permission, I/O error, not a plain file)
        Damaged, // read, holds no usable key
    };
    Status status = Status::Missing;
    QByteArray key;
    QString reason; // Unreadable: the system's reason
};

// At most one of key and failure is set. Both empty means that the next fetch searches again.
struct KeyState {
    std::mutex mutex;
    std::shared_ptr<SecretServiceStore> store; // guarded by mutex; nullptr: the system store
    std::optional<QByteArray> key; // guarded by mutex
    std::optional<Error> failure; // guarded by mutex: the cached failure to get a key
    KeyProtector::KeyFileReader reader; // guarded by mutex; empty: readKeyFileBytes
    QSet<QString> reportedUnreadable; // guarded by mutex: the reasons already logged
};

KeyState& state()
{
    static KeyState s;
    return s;
}

// Call with the state's mutex held.
KeyFileContent readKeyFileLocked(KeyState& s, const QString& path)
{
    QByteArray bytes;
    const int err = s.reader ? s.reader(path, bytes) : readKeyFileBytes(path, bytes);
    // ENOTDIR means that a part of the path is not a folder, so no key file can exist there
    // either.
    if (err == ENOENT || err == ENOTDIR)
        return {KeyFileContent::Status::Missing, {}, {}};
    if (err != 0) {
        QString reason = QString::fromLocal8Bit(std::strerror(err));
        if (err == ELOOP)
            reason = QStringLiteral("it is a symbolic link, which is not followed");
        else if (err == EINVAL)
            reason = QStringLiteral("it is not a plain file");
        // An unreadable file is not cached as a failure, so each fetch comes through here again;
        // remembering the reason keeps the log to one warning for each.
        if (!s.reportedUnreadable.contains(reason)) {
            s.reportedUnreadable.insert(reason);
            logger().warning(QStringLiteral("⚠️ [KeyProtector] 无法读取主密钥文件 %1: %2；已保存的密钥暂不可用，文件与已保存的密钥均保持原样")
                                 .arg(path, reason));
        }
        return {KeyFileContent::Status::Unreadable, {}, reason};
    }
    // Trimming removes the line end that createKeyFileLocked writes. A good file is 44 base64
    // characters and a newline, which decode to 32 bytes.
    const QByteArray key = QByteArray::fromBase64(bytes.trimmed());
    if (key.size() != kKeyBytes)
        return {KeyFileContent::Status::Damaged, {}, {}};
    return {KeyFileContent::Status::Key, key, {}};
}

// Creates the key file exclusively (mode 0600); when another process made it first, its key wins. Call with
// the state's mutex held.
Result<QByteArray> createKeyFileLocked(KeyState& s, const QString& path, const QByteArray& key)
{
    // On a first start the folder may not exist yet, and the open below would fail without it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST) {
            // The file appeared after fetchMasterKey looked. A usable key in it is taken over, so
            // that both processes protect values under the same one; otherwise the EEXIST error is
            // returned.
            const KeyFileContent existing = readKeyFileLocked(s, path);
            if (existing.status == KeyFileContent::Status::Key)
                return existing.key;
        }
        return Error::fromErrno(err, QStringLiteral("cannot create the key file %1").arg(path));
    }
    const QByteArray text = key.toBase64() + '\n';
    // The sync comes before success is reported, so that no value is protected under a key that
    // has not yet reached the disk.
    const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() && ::fsync(fd) == 0;
    // close and unlink may change errno, so the cause is saved first.
    const int savedErrno = errno;
    ::close(fd);
    // A partly written file would read as damaged and block the exclusive create next time, so it
    // is removed.
    if (!ok) {
        ::unlink(name.constData());
        return Error::fromErrno(savedErrno, QStringLiteral("cannot write the key file %1").arg(path));
    }
    return key;
}

Result<QByteArray> fetchMasterKey()
{
    KeyState& s = state();
    // Held through the file, keychain and random steps, so two threads cannot each make a key.
    // Other callers may therefore wait as long as the keychain takes.
    std::lock_guard lock(s.mutex);
    if (s.key)
        return *s.key;
    // A cached failure is returned without another try until one of the two setters clears it.
    if (s.failure)
        return *s.failure;

    const QString path = KeyProtector::keyFilePath();
    const KeyFileContent file = readKeyFileLocked(s, path);
    if (file.status == KeyFileContent::Status::Key) {
        s.key = file.key;
        return *s.key;
    }
    if (file.status == KeyFileContent::Status::Unreadable) {
        // The file may hold the key of every stored value: it is neither moved nor replaced, and no other key
        // is made or fetched, since values protected under it would not open once the file reads again.
        // Not cached: once the file reads, the key is used.
        return protectionError(QStringLiteral("the key file %1 cannot be read (%2); stored keys stay unopened and no key is saved until it can be read")
                                   .arg(path, file.reason));
    }
    if (file.status == KeyFileContent::Status::Damaged) {
        // Empty, truncated or garbage: no key can come from it, and while it stands no new key file can be
        // made. The values it protected stay stored as they are; the settings page asks for them again.
        if (const auto aside = setDamagedFileAside(path); aside.ok())
            logger().warning(QStringLiteral("⚠️ [KeyProtector] 主密钥文件已损坏，已移至 %1 并生成新密钥；无法解密的已保存密钥需要重新输入")
                                 .arg(aside.value()));
        else
            logger().warning(QStringLiteral("⚠️ [KeyProtector] 主密钥文件已损坏且无法移开: ") + aside.error().text());
    }
    // Built on first need, so a program whose key file is good never asks the keychain.
    if (!s.store)
        s.store = makeSystemSecretServiceStore();
    QByteArray fromService;
    const auto status = s.store->readMasterKey(fromService);
    if (status == SecretServiceStore::ReadStatus::Found) {
        s.key = fromService;
        return *s.key;
    }
    QByteArray fresh(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeyBytes) != 1) {
        s.failure = protectionError(QStringLiteral("no random source for a new master key"));
        return *s.failure;
    }
    // Only a clear NotFound lets the new key into the service. If the service is unavailable it
    // may hold a key that cannot be seen now, so the key goes to a file instead, as it does when
    // the write fails.
    if (status == SecretServiceStore::ReadStatus::NotFound && s.store->writeMasterKey(fresh)) {
        s.key = fresh;
        return *s.key;
    }
    auto created = createKeyFileLocked(s, path, fresh);
    if (!created.ok()) {
        s.failure = protectionError(created.error().text());
        return *s.failure;
    }
    // This may be another process's key and not the fresh one, so the returned value is what gets
    // cached.
    s.key = created.value();
    return *s.key;
}

} // namespace

std::unique_ptr<SecretServiceStore> makeSystemSecretServiceStore()
{
    return std::make_unique<SystemSecretServiceStore>();
}

QString KeyProtector::keyFilePath()
{
    return QDir(home_dot_dir()).filePath(QStringLiteral("master.key"));
}

void KeyProtector::setSecretServiceStore(std::shared_ptr<SecretServiceStore> store)
{
    KeyState& s = state();
    std::lock_guard lock(s.mutex);
    s.store = std::move(store);
    // A key or failure from the previous store must not outlive it; the next fetch starts the
    // search again.
    s.key.reset();
    s.failure.reset();
}

void KeyProtector::setKeyFileReader(KeyFileReader reader)
{
    KeyState& s = state();
    std::lock_guard lock(s.mutex);
    s.reader = std::move(reader);
    s.key.reset();
    s.failure.reset();
    // Warnings already given belong to the old reader, so the new one may report the same reasons
    // again.
    s.reportedUnreadable.clear();
}

std::optional<QString> KeyProtector::unreadableKeyFileReason()
{
    KeyState& s = state();
    std::lock_guard lock(s.mutex);
    // With a key cached, the state of the file no longer affects protecting or opening values, so
    // it is not read.
    if (s.key)
        return std::nullopt;
    const KeyFileContent file = readKeyFileLocked(s, keyFilePath());
    if (file.status != KeyFileContent::Status::Unreadable)
        return std::nullopt;
    return file.reason;
}

bool KeyProtector::isProtected(const QString& stored)
{
    return stored.startsWith(QLatin1String(kPrefix));
}

Result<QString> KeyProtector::protect(const QString& clear)
{
    // No prefix is added to an empty value, and unprotect returns it unchanged, so it survives the
    // round trip without a master key.
    if (clear.isEmpty())
        return QString();
    // Registered before the key is fetched, since that step may write log lines.
    SecretScrubber::registerSecret(clear);
    auto key = fetchMasterKey();
    if (!key.ok())
        return key.error();

    const QByteArray plain = clear.toUtf8();
    // One buffer holds nonce, ciphertext and tag in that order; the steps below write into it in
    // place.
    QByteArray out(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // GCM must not use a nonce twice under one key, so each call draws a new one. Protecting the
    // same text twice thus gives different results.
    if (RAND_bytes(nonce, kNonceBytes) != 1)
        return protectionError(QStringLiteral("no random source"));

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.value().constData());
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, keyBytes, nonce) == 1
        && EVP_EncryptUpdate(ctx.get(), nonce + kNonceBytes, &len,
                             reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<int>(plain.size()))
            == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceBytes + total, &len) == 1;
    // GCM ciphertext is as long as the plain text, so the tag goes directly after plain.size()
    // bytes. It can be had only after the final step.
    ok = ok
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, nonce + kNonceBytes + plain.size()) == 1;
    if (!ok)
        return protectionError(QStringLiteral("encryption failed"));
    return QString(QLatin1String(kPrefix) + QString::fromLatin1(out.toBase64()));
}

Result<QString> KeyProtector::unprotect(const QString& stored)
{
    if (!isProtected(stored)) {
        SecretScrubber::registerSecret(stored);
        return stored;
    }
    const QByteArray data = QByteArray::fromBase64(stored.mid(int(qstrlen(kPrefix))).toLatin1());
    // Anything under 28 bytes cannot hold a nonce and a tag, and would make cipherSize negative.
    // Exactly 28 bytes is an encrypted empty text.
    if (data.size() < kNonceBytes + kTagBytes)
        return protectionError(QStringLiteral("the protected value is damaged"));
    auto key = fetchMasterKey();
    if (!key.ok())
        return key.error();

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    // The reverse of the layout in protect: 33 bytes leave 33 - 12 - 16 = 5 bytes of text.
    const int cipherSize = static_cast<int>(data.size()) - kNonceBytes - kTagBytes;
    QByteArray plain(cipherSize, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    QByteArray tag = data.right(kTagBytes);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.value().constData());
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, keyBytes, bytes) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceBytes,
                             cipherSize)
            == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1;
    int finalLen = 0;
    // The tag is verified here, so a wrong master key or a single changed byte fails at this call.
    // Until it succeeds, the bytes in plain must not be used.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) == 1;
    if (!ok)
        return protectionError(QStringLiteral("the master key does not open the protected value"));
    const QString clear = QString::fromUtf8(plain.left(len + finalLen));
    SecretScrubber::registerSecret(clear);
    return clear;
}

} // namespace zev
