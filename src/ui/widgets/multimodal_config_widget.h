#pragma once

#include <QVariantMap>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTextEdit;

namespace zev {

// The window's own multimodal configuration form. The window keeps one hidden and shows it nowhere; its
// map is the content of multimodal_config.json. Its test contacts no endpoint. GUI thread only.
class MultimodalConfigWidget final : public QWidget {
    Q_OBJECT
public:
    explicit MultimodalConfigWidget(QWidget* parent = nullptr, int testDelayMs = 2000);

    // {"provider", "api_keys" {claude, gpt4_vision, gemini_pro, wenxin}, "budget_limit", "max_images_per_batch",
    //  "quality_level", "smart_routing", "enable_cache", "fallback_ocr"}
    QVariantMap get_current_config() const;
    void save_config(); // emits config_changed with the current map
    void load_config() { }
    void test_configuration();

    // Pages of the older dialog form, each a single label; nothing shows them.
    QWidget* create_cost_page();
    QWidget* create_advanced_page();
    QWidget* create_statistics_page();
    void refresh_statistics();

    QLabel* status_label = nullptr;
    QPushButton* test_button = nullptr;
    QTextEdit* result_view = nullptr;
    QLabel* usage_label = nullptr;
    QLabel* statistics_label = nullptr;

Q_SIGNALS:
    void config_changed(const QVariantMap& config);

private:
    struct ProviderField {
        const char* key;
        QRadioButton* radio;
        QLineEdit* edit;
    };
    std::vector<ProviderField> m_providers;
    QButtonGroup* m_group = nullptr;
    QDoubleSpinBox* m_budget = nullptr;
    QSpinBox* m_maxImages = nullptr;
    QComboBox* m_quality = nullptr;
    QCheckBox* m_smartRouting = nullptr;
    QCheckBox* m_enableCache = nullptr;
    QCheckBox* m_fallbackOcr = nullptr;
    int m_testDelayMs;
};

} // namespace zev
