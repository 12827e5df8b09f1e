#include "foundation/qt_translations.h"
#include "foundation/translation_manager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zev;

namespace {

// The text Qt itself gives a standard button.
QString qtButtonText(const char* english)
{
    return QCoreApplication::translate("QPlatformTheme", english);
}

// Qt's texts stayed English in Chinese mode: no catalogue of Qt's own was ever installed.
TEST(QtTranslations, QtTextsFollowTheLanguageBothWays)
{
    QtTranslations qtTexts;
    ASSERT_TRUE(qtTexts.apply(TranslationManager::kChinese))
        << "Qt's Chinese catalogue is missing from " << QtTranslations::installation_folder().toStdString()
        << " (Debian package qt6-translations-l10n)";
    EXPECT_TRUE(qtTexts.chinese_installed());
    EXPECT_EQ(qtButtonText("Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(qtButtonText("OK"), QStringLiteral("确定"));
    EXPECT_EQ(qtButtonText("&Yes"), QStringLiteral("是(&Y)"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));

    EXPECT_TRUE(qtTexts.apply(TranslationManager::kChinese)); // again: still one catalogue
    EXPECT_TRUE(qtTexts.apply(TranslationManager::kEnglish));
    EXPECT_FALSE(qtTexts.chinese_installed());
    EXPECT_EQ(qtButtonText("Cancel"), QStringLiteral("Cancel"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
}

TEST(QtTranslations, MissingCatalogueKeepsQtsEnglishTexts)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    QtTranslations qtTexts(empty.path());
    EXPECT_FALSE(qtTexts.apply(TranslationManager::kChinese));
    EXPECT_FALSE(qtTexts.chinese_installed());
    EXPECT_EQ(qtButtonText("Cancel"), QStringLiteral("Cancel"));
    EXPECT_TRUE(qtTexts.apply(TranslationManager::kEnglish));
}

TEST(QtTranslations, FollowsEverySwitchOfTheTranslationStore)
{
    translation_manager().set_language(TranslationManager::kEnglish);
    follow_language_with_qt_translations();
    EXPECT_EQ(qtButtonText("Cancel"), QStringLiteral("Cancel"));
    translation_manager().set_language(TranslationManager::kChinese);
    EXPECT_EQ(qtButtonText("Cancel"), QStringLiteral("取消"));
    translation_manager().set_language(TranslationManager::kEnglish);
    EXPECT_EQ(qtButtonText("Cancel"), QStringLiteral("Cancel"));
}

} // namespace
