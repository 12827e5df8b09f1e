/*
 * Checks the credentials dialog from its input fields through saving to the config file and back
 * again. Each test sets up a scoped environment first, then a scripted modal seam that the dialog
 * reports through, so a message can be read from modal.shown(). The round trip is followed at
 * three levels: the raw bytes on disk, the values Common::getConfig() returns, and the fields of a
 * second dialog.
 */
#include "dialogs/provider_credentials_dialog.h"

#include "foundation/common.h"
#include "support/gui_scripted_modal.h"
#include "support/scoped_environment.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace zev;
using namespace zev::test;

namespace {

// Goes past Common::getConfig() to the stored bytes, so a test sees how a value is written and not
// how it reads back. A file that cannot be opened gives an empty array, for which every "does not
// contain" check holds, so the caller has to rule that out first.
QByteArray configFileBytes()
{
    const auto folder = Common::getConfigPath();
    QFile file(folder.value() + QStringLiteral("/config.ini"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

TEST(ProviderCredentialsDialog, CoversEveryRecordOptionWithMaskedKeys)
{
    ScopedTestEnvironment env;
    ScriptedModalSeam modal;
    ProviderCredentialsDialog dialog(modal, QStringLiteral("chinese"));
    for (const QString& option : credentialRecordOptions()) {
        QLineEdit* edit = dialog.field(option);
        ASSERT_NE(edit, nullptr) << option.toStdString();
        // Comparing two booleans checks both directions: a name ending in "key" must be masked,
        // and one such as deepseekurl must stay readable. The bare name "key" matches the suffix
        // as well.
        EXPECT_EQ(edit->echoMode() == QLineEdit::Password, option.endsWith(QStringLiteral("key")))
            << option.toStdString();
    }
    EXPECT_EQ(credentialRecordOptions().size(), 17);
    EXPECT_EQ(dialog.saveButton()->text(), QStringLiteral("保存"));
    ProviderCredentialsDialog english(modal, QStringLiteral("English"));
    EXPECT_EQ(english.saveButton()->text(), QStringLiteral("Save"));
}

TEST(ProviderCredentialsDialog, RoundTripKeepsKeysProtectedOnDiskAndOtherOptions)
{
    ScopedTestEnvironment env;
    ScriptedModalSeam modal;
    // Stored before the dialog exists, so the checks at the end can tell a save that merges into
    // the config from one that writes the credentials alone.
    ASSERT_TRUE(Common::configset({ { QStringLiteral("language"), QStringLiteral("English") },
        { QStringLiteral("localapiserver"), QStringLiteral("http://127.0.0.1:11434/v1") } }));

    const QString deepseekKey = QStringLiteral("sk-deepseek-0123456789abcdef");
    const QString genericKey = QStringLiteral("generic-secret-key-42");
    {
        ProviderCredentialsDialog dialog(modal, QStringLiteral("chinese"));
        dialog.field(QStringLiteral("deepseekurl"))->setText(QStringLiteral("https://api.example.test/v1"));
        dialog.field(QStringLiteral("deepseekkey"))->setText(deepseekKey);
        dialog.field(QStringLiteral("deepseekmodel"))->setText(QStringLiteral("deepseek-chat"));
        // The blanks around the key are part of the test: the value read back below equals
        // genericKey without them.
        dialog.field(QStringLiteral("key"))->setText(QStringLiteral("  ") + genericKey + QStringLiteral(" "));
        dialog.saveButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The save used to close the dialog without a word.
        ASSERT_EQ(modal.shown().size(), 1u);
        EXPECT_EQ(modal.shown()[0].kind, QStringLiteral("inform"));
        EXPECT_EQ(modal.shown()[0].text, QStringLiteral("服务商凭据已保存。"));
    }
    const QByteArray onDisk = configFileBytes();
    ASSERT_FALSE(onDisk.isEmpty());
    EXPECT_FALSE(onDisk.contains(deepseekKey.toUtf8()));
    EXPECT_FALSE(onDisk.contains(genericKey.toUtf8()));
    // An option name in clear text shows that the save reached this file, so the absent keys are
    // not just a write that never happened.
    EXPECT_TRUE(onDisk.contains("deepseekmodel"));

    const auto config = Common::getConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config.value().value(QStringLiteral("deepseekkey")), deepseekKey);
    EXPECT_EQ(config.value().value(QStringLiteral("key")), genericKey);
    EXPECT_EQ(config.value().value(QStringLiteral("language")), QStringLiteral("English"));
    EXPECT_EQ(config.value().value(QStringLiteral("localapiserver")), QStringLiteral("http://127.0.0.1:11434/v1"));

    // A new dialog shows what was saved.
    ProviderCredentialsDialog reopened(modal, QStringLiteral("chinese"));
    EXPECT_EQ(reopened.field(QStringLiteral("deepseekkey"))->text(), deepseekKey);
    EXPECT_EQ(reopened.field(QStringLiteral("deepseekurl"))->text(), QStringLiteral("https://api.example.test/v1"));
    EXPECT_TRUE(reopened.field(QStringLiteral("chatgpturl"))->text().isEmpty());
}

// The dialog says what an empty field means: the provider's default address (and default model).
TEST(ProviderCredentialsDialog, SaysThatAnEmptyAddressMeansTheDefaultOneInBothLanguages)
{
    ScopedTestEnvironment env;
    ScriptedModalSeam modal;
    struct Case {
        const char* language;
        const char* mentions;
    };
    for (const Case c : { Case { "chinese", "默认地址" }, Case { "English", "default address" } }) {
        ProviderCredentialsDialog dialog(modal, QString::fromUtf8(c.language));
        // The note is found by its object name, so renaming it gives null here and stops the test.
        auto* note = dialog.findChild<QLabel*>(QStringLiteral("credentialsNote"));
        ASSERT_NE(note, nullptr) << c.language;
        EXPECT_TRUE(note->text().contains(QString::fromUtf8(c.mentions))) << note->text().toStdString();
    }
}
