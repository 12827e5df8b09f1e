// The window's part of the vision settings: the settings-page button, the dialog run through the window
// with both confirmations in order, and the window's own multimodal configuration file.
#include "app/main_window.h"

#include "dialogs/multimodal_settings_dialog.h"
#include "extract/multimodal_ai_service.h"
#include "foundation/common.h"
#include "foundation/key_protector.h"
#include "widgets/multimodal_config_widget.h"
#include "widgets/progress_widgets.h"
#include "window_fixture.h"

#include "support/fake_secret_service.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zev::test {
namespace {

using json = nlohmann::json;

class VisionSettingsGlueTest : public PageWindowTest {
protected:
    void SetUp() override
    {
        PageWindowTest::SetUp();
        secrets = FakeSecretService::install();
    }
    std::shared_ptr<FakeSecretService> secrets;
};

TEST_F(VisionSettingsGlueTest, TheButtonSitsBeforeTheVideoButtonInTheWindowLanguage)
{
    for (const char* language : {"chinese", "english"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(Common::configset({{QStringLiteral("language"), QString::fromLatin1(language)}}));
        auto window = makeWindow();
        ASSERT_NE(window->btn_multimodal_ai, nullptr);
        EXPECT_EQ(window->btn_multimodal_ai->text(),
                  std::string(language) == "chinese" ? QStringLiteral("🤖 多模态AI") : QStringLiteral("🤖 Multimodal AI"));
        EXPECT_EQ(window->btn_multimodal_ai->size(), QSize(120, 32));
        const int at = window->horizontalLayout_15->indexOf(window->btn_multimodal_ai);
        EXPECT_GE(at, 0);
        EXPECT_EQ(window->horizontalLayout_15->indexOf(window->btn_video_plugin), at + 1);
    }
}

TEST_F(VisionSettingsGlueTest, SavingThroughTheWindowShowsItsConfirmationBeforeTheDialogs)
{
    ASSERT_TRUE(Common::configset({{QStringLiteral("language"), QStringLiteral("english")}}));
    WindowOptions options;
    bool ran = false;
    options.multimodalSettingsRunner = [&](MultimodalSettingsDialog& dialog) {
        ran = true;
        dialog.enable_check->setChecked(true);
        dialog.api_base_edit->setText(QStringLiteral("http://127.0.0.1:9/v1"));
        dialog.api_key_edit->setText(QStringLiteral("sk-window-key-2468"));
        dialog.model_edit->setText(QStringLiteral("m"));
        dialog.save_button->click();
        return dialog.result();
    };
    auto window = makeWindow(options);
    modal->clear();
    window->btn_multimodal_ai->click();
    ASSERT_TRUE(ran);
    EXPECT_EQ(shownTexts(), (QStringList{QStringLiteral("Settings Saved|Multimodal AI settings have been saved and applied!"),
                                          QStringLiteral("保存成功|多模态AI设置已保存！")}));
    // The process's service reloaded the file; the window's own service is not touched.
    EXPECT_EQ(zev::multimodal_service().api_key(QStringLiteral("multimodal")), QStringLiteral("sk-window-key-2468"));
    EXPECT_TRUE(window->multimodal_service->api_key(QStringLiteral("multimodal")).isEmpty());
    EXPECT_DOUBLE_EQ(window->cost_controller->budget_limit(), 50.0);
}

TEST_F(VisionSettingsGlueTest, TheHiddenFormFeedsTheWindowsOwnServiceAndFile)
{
    auto window = makeWindow();
    EXPECT_TRUE(window->_load_multimodal_config().value(QStringLiteral("provider")) == QStringLiteral("claude"));
    window->show_page3();
    window->show_page3();
    ASSERT_NE(window->multimodal_config_widget, nullptr);
    EXPECT_EQ(window->findChildren<MultimodalConfigWidget*>().size(), 1);
    EXPECT_TRUE(window->multimodal_config_widget->isHidden());
    ASSERT_NE(window->performance_indicator, nullptr);
    EXPECT_TRUE(window->performance_indicator->isHidden());

    QVariantMap config = window->multimodal_config_widget->get_current_config();
    QVariantMap keys = config.value(QStringLiteral("api_keys")).toMap();
    keys[QStringLiteral("gemini_pro")] = QStringLiteral("gemini-window-key-1357");
    config[QStringLiteral("api_keys")] = keys;
    config[QStringLiteral("budget_limit")] = 12.5;
    config[QStringLiteral("provider")] = QStringLiteral("gemini_pro");
    window->on_multimodal_config_changed(config);

    EXPECT_EQ(window->multimodal_service->api_key(QStringLiteral("gemini_pro")), QStringLiteral("gemini-window-key-1357"));
    EXPECT_TRUE(window->multimodal_service->api_key(QStringLiteral("claude")).isEmpty());
    EXPECT_DOUBLE_EQ(window->cost_controller->budget_limit(), 12.5);

    const QString path = window->multimodal_config_path();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const json written = json::parse(file.readAll().toStdString());
    // The parsed object sorts its keys; the file's own order is checked on the raw text.
    file.seek(0);
    const QByteArray raw = file.readAll();
    EXPECT_LT(raw.indexOf("\"provider\""), raw.indexOf("\"api_keys\""));
    EXPECT_LT(raw.indexOf("\"api_keys\""), raw.indexOf("\"budget_limit\""));
    EXPECT_LT(raw.indexOf("\"enable_cache\""), raw.indexOf("\"fallback_ocr\""));
    EXPECT_FALSE(raw.contains("gemini-window-key-1357"));
    EXPECT_TRUE(KeyProtector::isProtected(QString::fromStdString(written["api_keys"]["gemini_pro"])));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QVariantMap loaded = window->_load_multimodal_config();
    EXPECT_EQ(loaded.value(QStringLiteral("provider")).toString(), QStringLiteral("gemini_pro"));
    EXPECT_EQ(loaded.value(QStringLiteral("api_keys")).toMap().value(QStringLiteral("gemini_pro")).toString(),
              QStringLiteral("gemini-window-key-1357"));
    EXPECT_DOUBLE_EQ(loaded.value(QStringLiteral("budget_limit")).toDouble(), 12.5);
    EXPECT_EQ(loaded.value(QStringLiteral("quality_level")).toString(), QStringLiteral("标准"));

    writeFile(path, "{not json");
    EXPECT_DOUBLE_EQ(window->_load_multimodal_config().value(QStringLiteral("budget_limit")).toDouble(), 50.0);
}

} // namespace
} // namespace zev::test
