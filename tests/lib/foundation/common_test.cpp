/*
 * Checks the helpers that clean file names, recognise temporary files, read file facts and turn
 * the saved config into task options. The name and temporary-file tests run tables of inputs
 * through one call and compare the exact result. The option tests work in two steps:
 * Common::configset stores the settings, then Common::getOptionData reads them back and adds the
 * file list. Because stored keys pass through KeyProtector, those tests share a fixture that
 * supplies a scoped environment and a fake secret service.
 */
#include "foundation/common.h"

#include "common/text_cut.h"
#include "support/fake_secret_service.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

// The expected names fix the order of the rules: unwanted characters become underscores, a run of
// them shrinks to one, underscores are trimmed from the ends, then dots and spaces, and an empty
// result becomes 未命名. Swapping the two trims would change the outcome of several rows.
TEST(SanitizeFilename, FollowsItsRulesInOrder)
{
    struct Case {
        QString input;
        QString expected;
    };
    // Two rows show the trim order. ". _x_ ." has no underscore at its ends, so only dots and
    // spaces go and "_x_" stays. "_ .报告. _" loses its outer underscores first, then the spaces and
    // dots, leaving "报告". A comma is replaced only together with the space after it, so "a,b" is
    // unchanged while "a, b" becomes "a_b".
    const Case cases[] = {
        { QString(), QStringLiteral("未命名") },
        { QStringLiteral("财务/报表: 2024"), QStringLiteral("财务_报表_ 2024") },
        { QStringLiteral("a, b"), QStringLiteral("a_b") },
        { QStringLiteral("a,b"), QStringLiteral("a,b") },
        { QStringLiteral("____"), QStringLiteral("未命名") },
        { QStringLiteral("【合同】(2024)"), QStringLiteral("合同_2024") },
        { QStringLiteral("问：好吗？是！"), QStringLiteral("问_好吗_是") },
        { QStringLiteral("a*?\"<>|b"), QStringLiteral("a_b") },
        { QStringLiteral("~`!@#$%^&()x"), QStringLiteral("x") },
        { QStringLiteral(". _x_ ."), QStringLiteral("_x_") },
        { QStringLiteral("_ .报告. _"), QStringLiteral("报告") },
        { QStringLiteral("..."), QStringLiteral("未命名") },
        { QStringLiteral("、；。"), QStringLiteral("未命名") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Common::sanitize_filename(c.input), c.expected) << c.input.toStdString();
}

// Regression: a NUL in a model's category cut the folder path short, and the apply then looked for a free
// name for ever. NUL and control characters are dropped before the other rules.
TEST(SanitizeFilename, DropsNulAndControlCharacters)
{
    const QChar nul(0);
    struct Case {
        QString input;
        QString expected;
    };
    // Dropped characters leave no underscore behind, and the text after a NUL survives: "x", NUL,
    // "/../../escape" first becomes "x/../../escape", then each slash turns into an underscore.
    // The inner dots stay because dots are trimmed only at the ends. A lone control character
    // leaves nothing, so the fallback name appears.
    const Case cases[] = {
        { QStringLiteral("a") + nul + QStringLiteral("b"), QStringLiteral("ab") },
        { QStringLiteral("x") + nul + QStringLiteral("/../../escape"), QStringLiteral("x_.._.._escape") },
        { QString(QChar(0x07)), QStringLiteral("未命名") },
        { QStringLiteral("\t报告\r\n") + QChar(0x7F) + QChar(0x85), QStringLiteral("报告") },
        { QStringLiteral("a\u00a0b"), QStringLiteral("a\u00a0b") }, // a no-break space is no control character
    };
    for (const Case& c : cases) {
        const QString cleaned = Common::sanitize_filename(c.input);
        EXPECT_EQ(cleaned, c.expected) << c.input.toStdString();
        EXPECT_FALSE(cleaned.contains(nul));
    }
}

// Two limits apply together, 100 characters and 255 bytes of UTF-8, and the tighter one wins.
// ASCII text reaches the character limit first; Chinese text and emoji reach the byte limit first.
TEST(SanitizeFilename, CutsToHundredCharactersAndAValidNameOnDisk)
{
    EXPECT_EQ(Common::sanitize_filename(QString(150, QLatin1Char('a'))), QString(100, QLatin1Char('a')));

    // Regression: 100 Chinese characters are 300 bytes, too long for a folder name.
    const QString chinese = QString(120, QChar(0x8D22));
    const QString cut = Common::sanitize_filename(chinese);
    EXPECT_LE(cut.toUtf8().size(), 255);
    // Each of these characters takes 3 bytes, so 85 of them fill the 255 bytes exactly.
    EXPECT_EQ(cut, QString(85, QChar(0x8D22)));

    // Emoji are never split.
    QString emoji;
    for (int i = 0; i < 120; ++i)
        emoji += QString::fromUtf8("😀");
    const QString emojiCut = Common::sanitize_filename(emoji);
    // An emoji here takes 4 bytes: 63 make 252, and a 64th would make 256. The 63 emoji are 126
    // UTF-16 units, so the limit of 100 must count code points and not QChars.
    EXPECT_EQ(codePointCount(emojiCut), 63);
    EXPECT_EQ(emojiCut.toUtf8().size(), 252);
    // A high surrogate at the end would mean the cut fell between the two halves of a pair.
    EXPECT_FALSE(emojiCut.back().isHighSurrogate());
    EXPECT_TRUE(QDir(QDir::tempPath()).mkpath(cut)) << "the cut name makes a folder";
    // rmdir removes the folder only while it is empty, which it is here, so the temporary
    // directory is left as it was found.
    QDir(QDir::tempPath()).rmdir(cut);
}

// Only the last path component counts: "/home/u/docs/~tmp" is temporary, but "/tmp/.x/file.txt" is
// not, despite its folders. Suffixes and DESKTOP.INI match in other letter cases too.
TEST(IsTempFile, JudgesTheBaseName)
{
    const char* temporary[] = { "~$report.docx", ".~lock.data.ods#", "notes.TMP", "Thumbs.db", ".DS_Store",
                                "plan.dwl2", "drawing.DWL", "sync.ffs_tmp", ".hidden", "/home/u/docs/~tmp",
                                "file.Bak", "x.swp", "y.swo", "z.temp", "a.backup", "DESKTOP.INI" };
    for (const char* name : temporary)
        EXPECT_TRUE(Common::is_temp_file(QString::fromUtf8(name))) << name;
    // A leading dot is not enough to make a name temporary, as .gitignore and .htaccess show
    // beside .hidden above. Words such as "backup" and "tmp" do not count when they stand before
    // the suffix.
    const char* ordinary[] = { ".gitignore", ".env.production", ".config.json", ".htaccess", "report.docx",
                               "backup.zip", "/tmp/.x/file.txt", ".", "..", "tmp.txt", "报告.pdf" };
    for (const char* name : ordinary)
        EXPECT_FALSE(Common::is_temp_file(QString::fromUtf8(name))) << name;
}

TEST(FileHelpers, ExtensionsAndSizes)
{
    // The exact count is pinned, so adding or removing a supported extension means updating this
    // number too.
    EXPECT_EQ(supported_extensions().size(), 39);
    EXPECT_TRUE(is_supported_file(QStringLiteral("/x/photo.JPG")));
    EXPECT_FALSE(is_supported_file(QStringLiteral("archive.tar.gz")));
    // The text after a leading dot is not taken as an extension, so a file named just ".md" is not
    // supported.
    EXPECT_FALSE(is_supported_file(QStringLiteral(".md")));
    EXPECT_EQ(Common::getfilesuffix(QStringLiteral("/a.b/c.Docx")), QStringLiteral("Docx"));
    EXPECT_EQ(Common::getfilesuffix(QStringLiteral("/a.b/README")), QString());
    // This filter asks only for a suffix, not for a supported one: b.tar.gz stays although
    // is_supported_file rejects a .tar.gz name, while README and .bashrc drop out.
    EXPECT_EQ(Common::getValidFileList({ QStringLiteral("/d/README"), QStringLiteral("/d/a.txt"),
                                         QStringLiteral("/d/.bashrc"), QStringLiteral("/d/b.tar.gz") }),
              QStringList({ QStringLiteral("/d/a.txt"), QStringLiteral("/d/b.tar.gz") }));
    // The flag tells how to read the second value: a message when it is false, the suffix in lower
    // case when it is true. getfilesuffix, by contrast, keeps the case of the name.
    EXPECT_EQ(Common::assetIdentify(QStringLiteral("Notes")),
              std::make_pair(false, QStringLiteral("没有后缀名 Notes")));
    EXPECT_EQ(Common::assetIdentify(QStringLiteral("A.PDF")), std::make_pair(true, QStringLiteral("pdf")));

    ScopedTestEnvironment env;
    struct SizeCase {
        qsizetype bytes;
        const char* text;
    };
    // One MB is 1048576 bytes, so 1572864 bytes give 1.50. 5243 is the first whole byte count
    // above 0.005 MB (5242.88 bytes) and so rounds up to 0.01.
    for (const SizeCase c : { SizeCase { 0, "0.00MB" }, SizeCase { 1572864, "1.50MB" }, SizeCase { 5243, "0.01MB" } }) {
        const QString path = writeFile(env.path(QStringLiteral("size.bin")), QByteArray(c.bytes, 'x'));
        EXPECT_EQ(Common::getfilesize(path).value(), QString::fromLatin1(c.text));
    }
    EXPECT_FALSE(Common::getfilesize(env.path(QStringLiteral("gone"))).ok());
    EXPECT_FALSE(Common::getctime(env.path(QStringLiteral("gone"))).ok());
    // Uses the size.bin left by the loop above, so this check has to follow it. Parsing the text
    // back proves both its format and that it is a real date.
    EXPECT_TRUE(QDateTime::fromString(Common::getctime(env.path(QStringLiteral("size.bin"))).value(),
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                    .isValid());
}

TEST(FileHelpers, RandomStringsAndKeywords)
{
    const QString letters = Common::getRandomStr(26).value();
    // A set of 26 distinct characters out of 26 means none repeats. That is why 27 is refused
    // below.
    EXPECT_EQ(QSet<QChar>(letters.begin(), letters.end()).size(), 26);
    EXPECT_EQ(Common::getRandomStr(5).value().size(), 5);
    EXPECT_FALSE(Common::getRandomStr(27).ok());
    const QMap<QString, QStringList> data { { QStringLiteral("a"), { QStringLiteral("x"), QStringLiteral("y") } },
                                            { QStringLiteral("b"), { QStringLiteral("z") } } };
    // A keyword counts as used when it appears in the list of any entry: x is under "a" and z
    // under "b", so only w is left.
    EXPECT_EQ(Common::getLeftKeywords(data, { QStringLiteral("x"), QStringLiteral("w"), QStringLiteral("z") }),
              QStringList { QStringLiteral("w") });
}

// The environment is a member, so it exists before SetUp runs and outlives TearDown; the fake
// service is installed and removed while it is in place.
class OptionDataTest : public ::testing::Test {
protected:
    void SetUp() override { FakeSecretService::install(); }
    // The store is shared beyond a single test, so it is reset here to keep the fake from reaching
    // the next one.
    void TearDown() override { KeyProtector::setSecretServiceStore(nullptr); }
    ScopedTestEnvironment env;
};

TEST_F(OptionDataTest, BuildsTheKeysInOrder)
{
    ASSERT_TRUE(Common::configset({ { QStringLiteral("localapikey"), QStringLiteral("sk-local-0004") },
                                    { QStringLiteral("deepseekkey"), QStringLiteral("sk-ds-0005") },
                                    { QStringLiteral("tesseract"), QStringLiteral("/usr/bin/tesseract") },
                                    { QStringLiteral("language"), QStringLiteral("english") } })
                    .ok());
    auto options = Common::getOptionData({ QStringLiteral("/data/in/a.txt"), QStringLiteral("/data/b.txt") }, true);
    ASSERT_TRUE(options.ok()) << options.error().describe().toStdString();
    std::vector<std::string> keys;
    for (const auto& item : options.value().items())
        keys.push_back(item.key());
    // Compares the sequence as well as the names, so an option that is moved, added or dropped
    // fails here.
    EXPECT_EQ(keys, (std::vector<std::string> { "userpath", "filelist", "key", "mode", "rename", "basenow", "islocal",
                                                "localapiserver", "localapikey", "localmodel", "onlinemodel", "language",
                                                "tesseract_path", "pic_mode", "enable_aggregation", "max_categories",
                                                "folder_classify_mode", "thread_count" }));
    const TaskOptions& o = options.value();
    // The folder comes from the first file in the list; the second one lies in /data.
    EXPECT_EQ(optionText(o, "userpath"), QStringLiteral("/data/in"));
    EXPECT_EQ(optionList(o, "filelist").size(), 2);
    // No onlinemodel was saved above, so the default source, deepseek, decides which key is taken.
    EXPECT_EQ(optionText(o, "key"), QStringLiteral("sk-ds-0005"));
    EXPECT_EQ(optionText(o, "localapikey"), QStringLiteral("sk-local-0004"));
    EXPECT_EQ(optionText(o, "tesseract_path"), QString());
    EXPECT_TRUE(optionFlag(o, "basenow"));
    EXPECT_FALSE(optionFlag(o, "islocal"));
    EXPECT_EQ(optionInt(o, "max_categories"), 8);
    // The thread count stays text as in the config, where its default is 4, unlike max_categories,
    // which is a number.
    EXPECT_EQ(optionText(o, "thread_count"), QStringLiteral("4"));
    EXPECT_FALSE(withoutCredentials(o).contains("key"));
    EXPECT_FALSE(withoutCredentials(o).contains("localapikey"));
}

TEST_F(OptionDataTest, ChoosesTheKeyOfTheModelSource)
{
    struct Case {
        const char* name;
        ConfigEntries config;
        const char* key;
        bool islocal;
    };
    // An online source uses its own key if there is one and otherwise the general "key"; an
    // unknown source goes straight to "key" and ignores deepseekkey. A local source gives "ollama"
    // even when "key" is set. Having no key is not an error here and gives empty text.
    const Case cases[] = {
        { "deepseek's own key", { { "onlinemodel", "deepseek" }, { "deepseekkey", "sk-d" }, { "key", "sk-g" } }, "sk-d", false },
        { "deepseek falls back to key", { { "onlinemodel", "deepseek" }, { "key", "sk-g" } }, "sk-g", false },
        { "chatgpt's own key", { { "onlinemodel", "chatgpt" }, { "chatgptkey", "sk-c" }, { "key", "sk-g" } }, "sk-c", false },
        { "qwen falls back to key", { { "onlinemodel", "qwen" }, { "key", "sk-g" } }, "sk-g", false },
        { "another source takes key", { { "onlinemodel", "other" }, { "deepseekkey", "sk-d" }, { "key", "sk-g" } }, "sk-g", false },
        { "no key at all", { { "onlinemodel", "deepseek" } }, "", false },
        { "older local name", { { "onlinemodel", "本地模型" }, { "key", "sk-g" } }, "ollama", true },
        { "local", { { "onlinemodel", "local" } }, "ollama", true },
    };
    for (const Case& c : cases) {
        // Saving keeps options that are not named, so without a new environment the deepseekkey of
        // the first case would hide the fallback tested by the second.
        ScopedTestEnvironment fresh;
        ASSERT_TRUE(Common::configset(c.config).ok()) << c.name;
        auto options = Common::getOptionData({ QStringLiteral("/x/y.txt") });
        ASSERT_TRUE(options.ok()) << c.name;
        EXPECT_EQ(optionText(options.value(), "key"), QString::fromUtf8(c.key)) << c.name;
        EXPECT_EQ(optionFlag(options.value(), "islocal"), c.islocal) << c.name;
    }
}

TEST_F(OptionDataTest, AnEmptyListFailsWithTheMessageOfTheLanguage)
{
    struct Case {
        const char* language;
        const char* onlinemodel;
        const char* message;
    };
    // The last row matters: isEnglishLanguage returns false for an empty language, yet the local
    // source answers in English, so that function alone cannot choose the message.
    const Case cases[] = {
        { "chinese", "deepseek", "文件数量不能低于1" },
        { "chinese", "local", "文件数量不能低于1" },
        { "english", "deepseek", "The number of files cannot be less than 1" },
        { "", "local", "The number of files cannot be less than 1" },
    };
    for (const Case& c : cases) {
        // Both options are written in each round, so the cases can share one environment without
        // inheriting values from each other.
        ASSERT_TRUE(Common::configset({ { QStringLiteral("language"), QString::fromUtf8(c.language) },
                                        { QStringLiteral("onlinemodel"), QString::fromUtf8(c.onlinemodel) } })
                        .ok());
        auto options = Common::getOptionData({});
        ASSERT_FALSE(options.ok());
        EXPECT_EQ(options.error().text(), QString::fromUtf8(c.message)) << c.language << "/" << c.onlinemodel;
    }
}

} // namespace
} // namespace zev::test
