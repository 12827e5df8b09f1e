#include "foundation/common.h"
#include "foundation/image_limits.h"
#include "foundation/key_protector.h"
#include "common/atomic_file.h"

#include "support/fake_secret_service.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace zev::test {
namespace {

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override { secrets = FakeSecretService::install(); }
    void TearDown() override
    {
        KeyProtector::setKeyFileReader({});
        KeyProtector::setSecretServiceStore(nullptr);
    }

    QString configFile() const { return QDir(env.workingDirectory()).filePath(QStringLiteral("zevorurud/config.ini")); }
    QByteArray fileText() const
    {
        QFile f(configFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    Config read() const
    {
        auto config = Common::getConfig();
        EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().describe().toStdString());
        return config.ok() ? config.value() : Config();
    }
    void save(const ConfigEntries& entries) const
    {
        const Status saved = Common::configset(entries);
        ASSERT_TRUE(saved.ok()) << saved.error().describe().toStdString();
    }

    ScopedTestEnvironment env;
    std::shared_ptr<FakeSecretService> secrets;
};

TEST_F(ConfigStoreTest, FirstReadWritesTheElevenDefaultsPrivately)
{
    const Config config = read();
    EXPECT_EQ(fileText(), QByteArray("[global]\n"
                                     "localapiserver = \n"
                                     "localapikey = \n"
                                     "localmodel = \n"
                                     "onlinemodel = deepseek\n"
                                     "language = \n"
                                     "tesseract = \n"
                                     "storage_path = \n"
                                     "page1_custom_prompt = \n"
                                     "page2_custom_prompt = \n"
                                     "page3_custom_prompt = \n"
                                     "thread_count = 4\n"
                                     "\n"));
    EXPECT_EQ(config.value(QStringLiteral("onlinemodel")), QStringLiteral("deepseek"));
    EXPECT_FALSE(config.contains(QStringLiteral("deepseekkey")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(configFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigStoreTest, MissingOptionsReadAsDefaultsAndComeBackOnSave)
{
    QDir().mkpath(QFileInfo(configFile()).absolutePath());
    writeFile(configFile(), "[global]\nlanguage = english\n");
    Config config = read();
    EXPECT_EQ(config.value(QStringLiteral("thread_count")), QStringLiteral("4"));
    EXPECT_FALSE(config.contains(QStringLiteral("thread_count")));
    save({});
    config = read();
    EXPECT_TRUE(config.contains(QStringLiteral("thread_count")));
    EXPECT_EQ(config.value(QStringLiteral("language")), QStringLiteral("english"));
}

TEST_F(ConfigStoreTest, EverySaverKeepsTheOtherOptions)
{
    save({ { QStringLiteral("localapiserver"), QStringLiteral("http://127.0.0.1:11434/v1") },
           { QStringLiteral("onlinemodel"), QStringLiteral("local") },
           { QStringLiteral("thread_count"), QStringLiteral("12") },
           { QStringLiteral("deepseekkey"), QStringLiteral("sk-deepseek-0001") },
           { QStringLiteral("qwenmodel"), QStringLiteral("qwen-max") } });
    ASSERT_TRUE(Common::save_storage_path(QStringLiteral("/data/输出")).ok());
    ASSERT_TRUE(Common::save_custom_prompts(QStringLiteral("p1\n\n第二段"), QString(), QStringLiteral("p3")).ok());
    ASSERT_TRUE(Common::configset({ { QStringLiteral("language"), QStringLiteral("chinese") } }).ok());

    const Config config = read();
    const ConfigEntries expected {
        { QStringLiteral("localapiserver"), QStringLiteral("http://127.0.0.1:11434/v1") },
        { QStringLiteral("onlinemodel"), QStringLiteral("local") },
        { QStringLiteral("thread_count"), QStringLiteral("12") },
        { QStringLiteral("deepseekkey"), QStringLiteral("sk-deepseek-0001") },
        { QStringLiteral("qwenmodel"), QStringLiteral("qwen-max") },
        { QStringLiteral("storage_path"), QStringLiteral("/data/输出") },
        { QStringLiteral("page1_custom_prompt"), QStringLiteral("p1\n\n第二段") },
        { QStringLiteral("page2_custom_prompt"), QString() },
        { QStringLiteral("page3_custom_prompt"), QStringLiteral("p3") },
        { QStringLiteral("language"), QStringLiteral("chinese") },
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(config.value(name), value) << name.toStdString();
    auto prompts = Common::load_custom_prompts();
    ASSERT_TRUE(prompts.ok());
    EXPECT_EQ(prompts.value().value(QStringLiteral("page3_custom_prompt")), QStringLiteral("p3"));
    EXPECT_EQ(Common::load_storage_path().value(), QStringLiteral("/data/输出"));
    // Record options follow the eleven, in their order.
    const QByteArray text = fileText();
    EXPECT_LT(text.indexOf("thread_count"), text.indexOf("deepseekkey"));
    EXPECT_LT(text.indexOf("deepseekkey"), text.indexOf("qwenmodel"));
}

// The pixel limit of an image that may be decoded is a setting a user writes by hand: every save keeps it
// (the settings page rewrites the file whole), and only a positive whole number replaces the default.
TEST_F(ConfigStoreTest, TheImagePixelLimitIsKeptBySavesAndReadAsAPositiveNumber)
{
    QDir().mkpath(QFileInfo(configFile()).absolutePath());
    writeFile(configFile(), "[global]\nlanguage = english\nimage_max_pixels = 50000000\n");
    ASSERT_TRUE(Common::save_storage_path(QStringLiteral("/out")).ok());
    save({ { QStringLiteral("thread_count"), QStringLiteral("8") } });
    EXPECT_TRUE(fileText().contains("\nimage_max_pixels = 50000000\n")) << fileText().constData();
    EXPECT_EQ(maxImagePixelsSetting(read()), 50'000'000);

    const std::pair<const char*, qint64> values[] = {
        { " 2000 ", 2000 },
        { "", ImageLimits::kDefaultMaxPixels },
        { "0", ImageLimits::kDefaultMaxPixels },
        { "-5", ImageLimits::kDefaultMaxPixels },
        { "1e6", ImageLimits::kDefaultMaxPixels },
        { "lots", ImageLimits::kDefaultMaxPixels },
    };
    for (const auto& [text, expected] : values) {
        writeFile(configFile(), QByteArray("[global]\nimage_max_pixels = ") + text + "\n");
        EXPECT_EQ(maxImagePixelsSetting(read()), expected) << text;
    }
    writeFile(configFile(), "[global]\nlanguage = english\n");
    EXPECT_EQ(maxImagePixelsSetting(read()), ImageLimits::kDefaultMaxPixels);
    save({});
    EXPECT_FALSE(fileText().contains("image_max_pixels")) << "written only when set";
}

TEST_F(ConfigStoreTest, ARecordOptionSavedEmptyDisappears)
{
    save({ { QStringLiteral("chatgpturl"), QStringLiteral("https://example.invalid/v1") },
           { QStringLiteral("chatgptkey"), QStringLiteral("sk-chatgpt-0002") } });
    EXPECT_TRUE(fileText().contains("chatgpturl"));
    save({ { QStringLiteral("chatgpturl"), QString() }, { QStringLiteral("chatgptkey"), QString() } });
    const Config config = read();
    EXPECT_FALSE(config.contains(QStringLiteral("chatgpturl")));
    EXPECT_FALSE(config.contains(QStringLiteral("chatgptkey")));
    EXPECT_FALSE(fileText().contains("chatgpt"));
}

TEST_F(ConfigStoreTest, KeysAreStoredProtectedAndAClearKeyIsUpgraded)
{
    QDir().mkpath(QFileInfo(configFile()).absolutePath());
    writeFile(configFile(), "[global]\nlocalapikey = sk-clear-local-key\nkey = sk-clear-generic\n");
    EXPECT_EQ(read().value(QStringLiteral("localapikey")), QStringLiteral("sk-clear-local-key"));

    ASSERT_TRUE(Common::save_storage_path(QStringLiteral("/out")).ok());
    const QByteArray text = fileText();
    EXPECT_FALSE(text.contains("sk-clear")) << text.constData();
    EXPECT_TRUE(text.contains("localapikey = enc1:"));
    EXPECT_TRUE(text.contains("\nkey = enc1:"));
    const Config config = read();
    EXPECT_EQ(config.value(QStringLiteral("localapikey")), QStringLiteral("sk-clear-local-key"));
    EXPECT_EQ(config.value(QStringLiteral("key")), QStringLiteral("sk-clear-generic"));

    // A new process (forgetting the cached key) opens the values with the same master key.
    KeyProtector::setSecretServiceStore(secrets);
    EXPECT_EQ(read().value(QStringLiteral("localapikey")), QStringLiteral("sk-clear-local-key"));
}

TEST_F(ConfigStoreTest, AnUndecryptableKeySurvivesEverySave)
{
    save({ { QStringLiteral("localapikey"), QStringLiteral("sk-secret-local") },
           { QStringLiteral("moonshotkey"), QStringLiteral("sk-secret-moon") } });
    const QByteArray before = fileText();
    auto storedLine = [](const QByteArray& text, const char* name) {
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith(QByteArray(QByteArray(name) + " = ")))
                return line;
        }
        return QByteArray();
    };

    // The master key is lost: the secret service now holds another one.
    secrets->storedKey = QByteArray(32, 'x');
    KeyProtector::setSecretServiceStore(secrets);
    const Config config = read();
    EXPECT_EQ(config.value(QStringLiteral("localapikey")), QString());
    EXPECT_TRUE(config.unreadableKeys().contains(QStringLiteral("moonshotkey")));

    // The settings page hands over the (empty) field it showed; the prompts are saved on a keystroke.
    save({ { QStringLiteral("localapikey"), QString() }, { QStringLiteral("language"), QStringLiteral("english") } });
    ASSERT_TRUE(Common::save_custom_prompts(QStringLiteral("x")).ok());
    const QByteArray after = fileText();
    EXPECT_EQ(storedLine(after, "localapikey"), storedLine(before, "localapikey"));
    EXPECT_EQ(storedLine(after, "moonshotkey"), storedLine(before, "moonshotkey"));
    EXPECT_FALSE(storedLine(before, "moonshotkey").isEmpty());

    // A key typed anew replaces it.
    save({ { QStringLiteral("localapikey"), QStringLiteral("sk-new-local") } });
    EXPECT_EQ(read().value(QStringLiteral("localapikey")), QStringLiteral("sk-new-local"));
}

// Regression: a damaged master.key silently disabled every stored key, and every later key save failed
// with "File exists" because the bad file blocked a new one. It is set aside, a new key is made, and the
// values the old key protected are kept byte for byte until the user enters them again.
TEST_F(ConfigStoreTest, ADamagedKeyFileIsSetAsideAndANewKeyIsMade)
{
    struct Case {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        { "garbage", "not a key at all \x01\x02" },
        { "empty", QByteArray() },
        { "truncated", QByteArray(QByteArray(32, 'k').toBase64().left(20)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString keyFile = KeyProtector::keyFilePath();
        const QDir keyFolder = QFileInfo(keyFile).absoluteDir();
        QFile::remove(configFile());
        QFile::remove(keyFile);
        for (const QString& old : keyFolder.entryList({ QStringLiteral("master.key.bad-*") }, QDir::Files))
            QFile::remove(keyFolder.filePath(old));
        FakeSecretService::install(false); // no secret service: the key lives in the key file
        save({ { QStringLiteral("deepseekkey"), QStringLiteral("sk-before-damage") } });
        ASSERT_TRUE(QFileInfo::exists(keyFile));
        auto storedLine = [this] {
            for (const QByteArray& line : fileText().split('\n'))
                if (line.startsWith("deepseekkey = "))
                    return line;
            return QByteArray();
        };
        const QByteArray before = storedLine();
        ASSERT_TRUE(before.contains(KeyProtector::kPrefix));

        writeFile(keyFile, c.content);
        FakeSecretService::install(false); // a new start: the cached key is forgotten
        const Config config = read();
        EXPECT_EQ(config.value(QStringLiteral("deepseekkey")), QString());
        EXPECT_TRUE(config.unreadableKeys().contains(QStringLiteral("deepseekkey")));

        // The damaged file is kept beside the new one.
        const QStringList aside = keyFolder.entryList({ QStringLiteral("master.key.bad-*") }, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(keyFolder.filePath(aside.front()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.content);

        // Saving other keys works again, and the unreadable value stays as it was stored.
        save({ { QStringLiteral("qwenkey"), QStringLiteral("sk-after-damage") } });
        EXPECT_EQ(storedLine(), before);
        FakeSecretService::install(false);
        EXPECT_EQ(read().value(QStringLiteral("qwenkey")), QStringLiteral("sk-after-damage"));
        save({ { QStringLiteral("deepseekkey"), QStringLiteral("sk-entered-again") } });
        EXPECT_EQ(read().value(QStringLiteral("deepseekkey")), QStringLiteral("sk-entered-again"));
    }
}

// Regression: an intact master.key that could not be read (no read permission) was taken as damaged: set
// aside and replaced by a new key, so every stored key stopped opening. Only a file that was read and
// holds no key is damaged. One that cannot be read stays as it is, the stored keys stay as they are, no
// other key is made (a key saved under it would not open once the file reads again), and once it reads
// the stored keys open as before.
TEST_F(ConfigStoreTest, AKeyFileThatCannotBeReadIsLeftAloneAndNoOtherKeyIsMade)
{
    const int failures[] = { EACCES, EIO };
    for (const int failure : failures) {
        SCOPED_TRACE(std::strerror(failure));
        const QString keyFile = KeyProtector::keyFilePath();
        QFile::remove(configFile());
        QFile::remove(keyFile);
        FakeSecretService::install(false); // no secret service: the key lives in the key file
        save({ { QStringLiteral("deepseekkey"), QStringLiteral("sk-stored-before") },
               { QStringLiteral("storage_path"), QStringLiteral("/out") } });
        const QByteArray keyBefore = readWholeFile(keyFile).value();
        const QByteArray configBefore = fileText();

        // A new start, with a secret service that would hand out a fresh key if asked.
        auto service = FakeSecretService::install(true);
        KeyProtector::setKeyFileReader([failure](const QString&, QByteArray&) { return failure; });
        EXPECT_EQ(KeyProtector::unreadableKeyFileReason(), QString::fromLocal8Bit(std::strerror(failure)));
        const Config config = read();
        EXPECT_EQ(config.value(QStringLiteral("deepseekkey")), QString());
        EXPECT_TRUE(config.unreadableKeys().contains(QStringLiteral("deepseekkey")));
        EXPECT_EQ(config.value(QStringLiteral("storage_path")), QStringLiteral("/out"));

        // Saving a key now fails and names the file; a save without a key keeps the stored one byte for byte.
        const Status withKey = Common::configset({ { QStringLiteral("qwenkey"), QStringLiteral("sk-typed-meanwhile") } });
        ASSERT_FALSE(withKey.ok());
        EXPECT_TRUE(withKey.error().text().contains(keyFile)) << withKey.error().text().toStdString();
        EXPECT_EQ(fileText(), configBefore);
        ASSERT_TRUE(Common::save_custom_prompts(QStringLiteral("按年份")).ok());
        EXPECT_EQ(fileText(), QByteArray(configBefore).replace("page1_custom_prompt = \n", "page1_custom_prompt = 按年份\n"));

        // The file was neither moved nor replaced, and no key was made anywhere else.
        EXPECT_EQ(readWholeFile(keyFile).value(), keyBefore);
        EXPECT_TRUE(QFileInfo(keyFile).absoluteDir().entryList({ QStringLiteral("master.key.bad-*") }, QDir::Files).isEmpty());
        EXPECT_TRUE(service->storedKey.isEmpty());
        EXPECT_EQ(service->reads, 0);

        // Readable again: the stored key opens as before.
        KeyProtector::setKeyFileReader({});
        EXPECT_FALSE(KeyProtector::unreadableKeyFileReason().has_value());
        EXPECT_EQ(read().value(QStringLiteral("deepseekkey")), QStringLiteral("sk-stored-before"));
    }
}

TEST_F(ConfigStoreTest, AnUnparseableFileFailsReadsAndSavesAndStaysAsItWas)
{
    QDir().mkpath(QFileInfo(configFile()).absolutePath());
    const QByteArray broken = "[global]\nthis line is nothing\nlanguage = english\n";
    writeFile(configFile(), broken);
    auto config = Common::getConfig();
    ASSERT_FALSE(config.ok());
    EXPECT_TRUE(config.error().text().contains(QStringLiteral("line 2")));
    EXPECT_FALSE(Common::save_storage_path(QStringLiteral("/x")).ok());
    auto options = Common::getOptionData({ QStringLiteral("/a/b.txt") });
    EXPECT_FALSE(options.ok());
    EXPECT_EQ(fileText(), broken);
}

TEST_F(ConfigStoreTest, OlderValuesOfLanguageAndModelSourceAreUnderstood)
{
    for (const char* english : { "English", "english", "ENGLISH" })
        EXPECT_TRUE(isEnglishLanguage(QString::fromUtf8(english))) << english;
    for (const char* chinese : { "", "chinese", "中文" })
        EXPECT_FALSE(isEnglishLanguage(QString::fromUtf8(chinese))) << chinese;
    for (const char* local : { "local", "本地模型", "Local model" })
        EXPECT_TRUE(isLocalModelSource(QString::fromUtf8(local))) << local;
    for (const char* online : { "deepseek", "chatgpt", "qwen", "Local" })
        EXPECT_FALSE(isLocalModelSource(QString::fromUtf8(online))) << online;
}

TEST_F(ConfigStoreTest, AnExistingKeyFileIsPreferredAndNoServiceMeansAPrivateKeyFile)
{
    // No secret service: the master key goes to a key file of mode 0600.
    secrets->running = false;
    save({ { QStringLiteral("key"), QStringLiteral("sk-generic-0003") } });
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(KeyProtector::keyFilePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Later the secret service runs (with a key of its own): the key file still wins.
    secrets->running = true;
    secrets->storedKey = QByteArray(32, 'y');
    KeyProtector::setSecretServiceStore(secrets);
    EXPECT_EQ(read().value(QStringLiteral("key")), QStringLiteral("sk-generic-0003"));
}

} // namespace
} // namespace zev::test
