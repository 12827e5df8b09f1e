/*
 * Builds a form for AI provider settings and turns its state into a QVariantMap on request. The
 * constructor creates the controls and fills m_providers, which get_current_config() later walks
 * to find the chosen provider and the keys. save_config() hands that map to listeners of
 * config_changed and stores nothing itself. The test button only plays a timed sequence of fixed
 * texts, and the page builders create simple placeholder pages on demand.
 */
#include "widgets/multimodal_config_widget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace zev {

MultimodalConfigWidget::MultimodalConfigWidget(QWidget* parent, int testDelayMs)
    : QWidget(parent)
    , m_testDelayMs(testDelayMs)
{
    setObjectName(QStringLiteral("MultimodalConfigWidget"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel(QStringLiteral("多模态AI图片识别配置"), this));

    auto* providers = new QGroupBox(QStringLiteral("AI服务商配置"), this);
    auto* providerLayout = new QVBoxLayout(providers);
    m_group = new QButtonGroup(this);
    // The keys are string literals, which live as long as the program, so ProviderField can keep
    // the bare pointers after this local table is gone. A new row here adds both a radio button
    // with its field and an entry in "api_keys".
    const struct {
        const char* key;
        const char* title;
        const char* placeholder;
    } rows[] = {
        {"claude", "Claude 3.5 Sonnet", "输入Claude API密钥..."},
        {"gpt4_vision", "GPT-4 Vision", "输入OpenAI API密钥..."},
        {"gemini_pro", "Gemini Pro Vision", "输入Google API密钥..."},
        {"wenxin", "文心一言4.0", "输入百度API密钥..."},
    };
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout();
        auto* radio = new QRadioButton(QString::fromUtf8(row.title), providers);
        auto* edit = new QLineEdit(providers);
        // Masks the key on screen only; text() still returns it as typed, and that is what the
        // configuration map carries.
        edit->setEchoMode(QLineEdit::Password);
        edit->setPlaceholderText(QString::fromUtf8(row.placeholder));
        line->addWidget(radio);
        line->addWidget(edit, 1);
        providerLayout->addLayout(line);
        m_group->addButton(radio);
        m_providers.push_back({row.key, radio, edit});
    }
    // Needs the loop above to have filled m_providers. The first row is "claude", the same
    // provider get_current_config() starts from.
    m_providers.front().radio->setChecked(true);
    column->addWidget(providers);

    auto* cost = new QGroupBox(QStringLiteral("成本控制"), this);
    auto* costForm = new QFormLayout(cost);
    m_budget = new QDoubleSpinBox(cost);
    m_budget->setRange(1.0, 1000.0);
    m_budget->setValue(50.0);
    m_budget->setSuffix(QStringLiteral(" USD"));
    costForm->addRow(QStringLiteral("月度预算限制:"), m_budget);
    m_maxImages = new QSpinBox(cost);
    // The range has to come before the value: a QSpinBox stops at 99 by default, so setting 100
    // first would leave 99.
    m_maxImages->setRange(1, 1000);
    m_maxImages->setValue(100);
    costForm->addRow(QStringLiteral("单次最大处理图片数:"), m_maxImages);
    usage_label = new QLabel(QStringLiteral("本月已使用: $0.00 / $50.00"), cost);
    costForm->addRow(usage_label);
    column->addWidget(cost);

    auto* advanced = new QGroupBox(QStringLiteral("高级设置"), this);
    auto* advancedForm = new QFormLayout(advanced);
    m_quality = new QComboBox(advanced);
    m_quality->addItems({QStringLiteral("快速"), QStringLiteral("标准"), QStringLiteral("精确")});
    // Index 1 is "标准", so reordering the items changes the default.
    m_quality->setCurrentIndex(1);
    advancedForm->addRow(QStringLiteral("识别质量:"), m_quality);
    m_smartRouting = new QCheckBox(QStringLiteral("启用智能路由（自动选择最佳服务商）"), advanced);
    m_enableCache = new QCheckBox(QStringLiteral("启用结果缓存（提高重复处理速度）"), advanced);
    m_fallbackOcr = new QCheckBox(QStringLiteral("AI失败时自动降级到OCR"), advanced);
    // All three options start switched on.
    for (QCheckBox* box : {m_smartRouting, m_enableCache, m_fallbackOcr}) {
        box->setChecked(true);
        advancedForm->addRow(box);
    }
    column->addWidget(advanced);

    auto* testing = new QGroupBox(QStringLiteral("服务测试"), this);
    auto* testLayout = new QVBoxLayout(testing);
    test_button = new QPushButton(QStringLiteral("测试当前配置"), testing);
    status_label = new QLabel(QStringLiteral("未测试"), testing);
    result_view = new QTextEdit(testing);
    result_view->setReadOnly(true);
    result_view->setPlaceholderText(QStringLiteral("测试结果将显示在这里..."));
    result_view->setMaximumHeight(150);
    testLayout->addWidget(test_button);
    testLayout->addWidget(status_label);
    testLayout->addWidget(result_view);
    column->addWidget(testing);
    connect(test_button, &QPushButton::clicked, this, &MultimodalConfigWidget::test_configuration);
}

QVariantMap MultimodalConfigWidget::get_current_config() const
{
    // Stays in force if no radio button is checked.
    QString provider = QStringLiteral("claude");
    QVariantMap keys;
    for (const ProviderField& field : m_providers) {
        if (field.radio->isChecked())
            provider = QString::fromLatin1(field.key);
        // Every provider's key goes into the map, not just the chosen one's; a field left blank
        // gives an empty string.
        keys.insert(QString::fromLatin1(field.key), field.edit->text());
    }
    // "quality_level" is the text shown in the combo box, for example "标准", not an index, so
    // rewording an item changes the value that readers of the map receive.
    return {{QStringLiteral("provider"), provider},
            {QStringLiteral("api_keys"), keys},
            {QStringLiteral("budget_limit"), m_budget->value()},
            {QStringLiteral("max_images_per_batch"), m_maxImages->value()},
            {QStringLiteral("quality_level"), m_quality->currentText()},
            {QStringLiteral("smart_routing"), m_smartRouting->isChecked()},
            {QStringLiteral("enable_cache"), m_enableCache->isChecked()},
            {QStringLiteral("fallback_ocr"), m_fallbackOcr->isChecked()}};
}

void MultimodalConfigWidget::save_config()
{
    Q_EMIT config_changed(get_current_config());
}

void MultimodalConfigWidget::test_configuration()
{
    // Disabled until the timer fires, so clicks cannot start a second run while one is pending.
    test_button->setEnabled(false);
    status_label->setText(QStringLiteral("测试中..."));
    // With this widget as the timer's context, the lambda is dropped if the widget is destroyed
    // first. At the default of 2000 ms the final text appears about two seconds after the click,
    // whatever the form contains.
    QTimer::singleShot(m_testDelayMs, this, [this] {
        status_label->setText(QStringLiteral("测试完成"));
        result_view->setPlainText(QStringLiteral("测试结果示例：\n• 服务商连接正常\n• 图片识别功能可用"));
        test_button->setEnabled(true);
    });
}

QWidget* MultimodalConfigWidget::create_cost_page()
{
    // The page is a child of this widget and is deleted with it unless the caller gives it another
    // parent. Each call builds a new page.
    auto* page = new QWidget(this);
    (new QVBoxLayout(page))->addWidget(new QLabel(QStringLiteral("此功能已简化，只保留AI服务商配置"), page));
    return page;
}

QWidget* MultimodalConfigWidget::create_advanced_page()
{
    auto* page = new QWidget(this);
    (new QVBoxLayout(page))->addWidget(new QLabel(QStringLiteral("此功能已简化"), page));
    return page;
}

QWidget* MultimodalConfigWidget::create_statistics_page()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    // Kept in a member so that refresh_statistics() can change the text later; a second call makes
    // it point to the newer page's label.
    statistics_label = new QLabel(QStringLiteral("此功能已简化"), page);
    layout->addWidget(statistics_label);
    return page;
}

void MultimodalConfigWidget::refresh_statistics()
{
    // Null until create_statistics_page() has run, so an earlier refresh does nothing. The figures
    // are fixed text, not counted from real calls.
    if (statistics_label)
        statistics_label->setText(QStringLiteral("总调用次数: 0\n总费用: $0.00\n平均费用: $0.00"));
}

} // namespace zev
