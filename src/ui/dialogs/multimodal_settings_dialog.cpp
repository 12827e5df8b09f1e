/*
 * Edits the image recognition settings (on or off, API address, key, model name) in a modal dialog
 * and can try them against the endpoint before they are saved. The constructor builds the widgets
 * first, then fills them from the settings file. Saving writes the file, emits settings_saved,
 * reloads the service and closes the dialog. A test runs on a detached thread and posts its answer
 * back to the GUI thread. The shared flag m_open, cleared by done() and the destructor, makes an
 * answer that comes too late be dropped.
 */
#include "dialogs/multimodal_settings_dialog.h"

#include "common/secret_scrubber.h"
#include "dialogs/modal_seam.h"
#include "extract/multimodal_settings.h"
#include "foundation/logger.h"
#include "widgets/screen_fit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <thread>

namespace zev {

namespace {

// The #multimodalPanel and #cancelButton rules match the object names set in build(); renaming one
// without the other loses the dark panel or the grey button.
const QString kSheet = QStringLiteral(
    "QDialog{background-color:#1e1e1e;color:white;}\n"
    "QWidget#multimodalPanel{background-color:#1e1e1e;}\n"
    "QScrollArea{background-color:#1e1e1e;border:none;}\n"
    "QLabel{color:white;}\n"
    "QLineEdit{background-color:#2a2a2a;color:white;border:1px solid #3a3a3a;border-radius:4px;padding:8px;}\n"
    "QGroupBox{color:white;border:2px solid #3a3a3a;border-radius:8px;margin-top:12px;padding-top:12px;font-weight:bold;}\n"
    "QGroupBox::title{subcontrol-origin:margin;left:10px;padding:0 4px;}\n"
    "QPushButton{background-color:#19AF39;color:white;border:none;border-radius:4px;padding:8px 16px;font-size:13px;}\n"
    "QPushButton:hover{background-color:#16973a;}\n"
    "QPushButton:disabled{background-color:#666666;color:#999999;}\n"
    "QPushButton#cancelButton{background-color:#6c757d;}\n"
    "QPushButton#cancelButton:hover{background-color:#5a6268;}");

// Shared by build() and show_test_answer(), so the button gets exactly its first caption back
// after a test.
const QString kTestCaption = QStringLiteral("🧪 测试配置");
const QString kIncomplete = QStringLiteral("多模态AI配置不完整，请检查API地址和模型名称");

// The common minimum width lines up the edits of all rows as long as no caption needs more than 80
// px.
QLabel* rowLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setMinimumWidth(80);
    return label;
}

} // namespace

MultimodalSettingsDialog::MultimodalSettingsDialog(ModalSeam& modal, QWidget* parent, MultimodalSettingsDialogOptions options)
    : QDialog(parent)
    , m_modal(modal)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("MultimodalSettingsDialog"));
    setWindowTitle(QStringLiteral("多模态AI图片识别设置"));
    setModal(true);
    setFixedSize(800, 600);
    setStyleSheet(kSheet);
    build();
    load_settings();
    fitIntoScreen(this, parent);
}

MultimodalSettingsDialog::~MultimodalSettingsDialog()
{
    // Covers a dialog destroyed without done(), for example by its parent, while a test is still
    // under way.
    m_open->store(false);
}

void MultimodalSettingsDialog::build()
{
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    // The panel follows the viewport's width, so the long labels wrap and no horizontal bar is
    // needed. The button row is added to the outer layout instead, and stays visible while the
    // panel scrolls.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panel = new QWidget(scroll);
    panel->setObjectName(QStringLiteral("multimodalPanel"));
    auto* column = new QVBoxLayout(panel);

    auto* intro = new QLabel(panel);
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    intro->setText(QStringLiteral("<b>多模态AI图片识别服务配置</b><br>"
                                  "<span style='font-size:12px;color:#cccccc;'>配置支持OpenAI格式的多模态AI服务，用于图片内容识别和文字提取。<br>"
                                  "大多数主流AI服务商都支持OpenAI兼容的API格式。</span>"));
    column->addWidget(intro);

    auto* group = new QGroupBox(QStringLiteral("🤖 多模态AI服务配置"), panel);
    auto* groupLayout = new QVBoxLayout(group);
    enable_check = new QCheckBox(QStringLiteral("启用多模态AI图片识别"), group);
    enable_check->setObjectName(QStringLiteral("enableMultimodal"));
    enable_check->setStyleSheet(QStringLiteral("QCheckBox{font-size:14px;font-weight:bold;color:#19AF39;}"));
    groupLayout->addWidget(enable_check);

    // The edit is taken as a reference to the pointer, so each call sets the dialog's own member;
    // the stretch of 1 gives the edit the width its label leaves.
    auto addRow = [&](const QString& caption, QLineEdit*& edit, const char* name, const QString& placeholder) {
        auto* row = new QHBoxLayout();
        row->addWidget(rowLabel(caption, group));
        edit = new QLineEdit(group);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(placeholder);
        row->addWidget(edit, 1);
        groupLayout->addLayout(row);
    };
    addRow(QStringLiteral("API地址:"), api_base_edit, "apiBase",
           QStringLiteral("例如: https://api.openai.com/v1 或 https://ark.cn-beijing.volces.com/api/v3"));
    addRow(QStringLiteral("API密钥:"), api_key_edit, "apiKey", QStringLiteral("输入你的API密钥..."));
    // Only the display is masked: text() still returns the real key for saving and testing.
    api_key_edit->setEchoMode(QLineEdit::Password);
    addRow(QStringLiteral("模型名称:"), model_edit, "modelName",
           QStringLiteral("例如: gpt-4-vision-preview 或 claude-3-5-sonnet-20241022"));
    column->addWidget(group);

    auto* examplesGroup = new QGroupBox(QStringLiteral("📋 常用配置示例"), panel);
    auto* examplesLayout = new QVBoxLayout(examplesGroup);
    examples_label = new QLabel(examplesGroup);
    examples_label->setTextFormat(Qt::RichText);
    examples_label->setWordWrap(true);
    examples_label->setStyleSheet(QStringLiteral("QLabel{font-size:11px;color:#cccccc;}"));
    examples_label->setText(QStringLiteral(
        "<b>🌙 Moonshot API (推荐 - 第一优先级文字识别):</b><br>"
        "• API地址: https://api.moonshot.cn/v1<br>• 模型名称: moonshot-v1-128k<br>"
        "• 说明: 专门优化的图片文字提取，识别准确度高<br><br>"
        "<b>OpenAI GPT-4 Vision:</b><br>• API地址: https://api.openai.com/v1<br>• 模型名称: gpt-4-vision-preview<br><br>"
        "<b>Claude 3.5 Sonnet:</b><br>• API地址: https://api.anthropic.com<br>• 模型名称: claude-3-5-sonnet-20241022<br><br>"
        "<b>火山引擎豆包:</b><br>• API地址: https://ark.cn-beijing.volces.com/api/v3<br>"
        "• 模型名称: doubao-1-5-thinking-vision-pro-250428<br><br>"
        "<b>💡 重要提示:</b><br>配置Moonshot API可以享受第一优先级的高精度文字识别服务。其他服务作为备用选择。"));
    examplesLayout->addWidget(examples_label);
    column->addWidget(examplesGroup);
    // Takes up the spare height, so the groups stay together at the top.
    column->addStretch(1);
    scroll->setWidget(panel);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    test_button = new QPushButton(kTestCaption, this);
    test_button->setObjectName(QStringLiteral("testButton"));
    save_button = new QPushButton(QStringLiteral("💾 保存设置"), this);
    save_button->setObjectName(QStringLiteral("saveButton"));
    cancel_button = new QPushButton(QStringLiteral("❌ 取消"), this);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(test_button);
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    outer->addLayout(buttons);

    connect(test_button, &QPushButton::clicked, this, &MultimodalSettingsDialog::test_configuration);
    connect(save_button, &QPushButton::clicked, this, &MultimodalSettingsDialog::save_settings);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Reading and writing both ask here, so an overriding path in the options applies to the two
// alike.
QString MultimodalSettingsDialog::settingsPath() const
{
    return m_options.settings_path.isEmpty() ? multimodal_settings_path() : m_options.settings_path;
}

void MultimodalSettingsDialog::load_settings()
{
    const Result<std::optional<MultimodalSettings>> read = read_multimodal_settings(settingsPath());
    // A failed read is logged, not shown in a box; the widgets keep the state build() gave them
    // and the user can still fill in the form.
    if (!read) {
        logger().error(QStringLiteral("加载设置失败: ") + SecretScrubber::scrub(read.error().text()));
        logger().info(QStringLiteral("使用默认多模态AI设置"));
        return;
    }
    // The read has two layers: the Result says whether it worked, the optional whether it found
    // settings. Success without settings leaves the form as built.
    if (!read.value())
        return;
    const MultimodalSettings& settings = *read.value();
    enable_check->setChecked(settings.enabled);
    api_base_edit->setText(settings.api_base);
    api_key_edit->setText(settings.api_key);
    model_edit->setText(settings.model);
    logger().info(QStringLiteral("多模态AI设置加载成功"));
}

void MultimodalSettingsDialog::save_settings()
{
    QVariantMap written;
    try {
        MultimodalSettings settings;
        settings.enabled = enable_check->isChecked();
        // Spaces around a pasted value are dropped, so " gpt-4 " is stored as "gpt-4". The form is
        // not checked for completeness here, and empty fields can be saved.
        settings.api_base = api_base_edit->text().trimmed();
        settings.api_key = api_key_edit->text().trimmed();
        settings.model = model_edit->text().trimmed();
        const Status saved = write_multimodal_settings(settings, settingsPath());
        // Thrown so that a returned error and a thrown exception share the handler below, which
        // shows the box and returns, leaving the dialog open with the user's entries.
        if (!saved)
            throw saved.error();
        // Listeners get the trimmed values just written, nested under one "multimodal" entry, and
        // only after the write has succeeded.
        written.insert(QStringLiteral("multimodal"),
                       QVariantMap{{QStringLiteral("enabled"), settings.enabled},
                                   {QStringLiteral("api_base"), settings.api_base},
                                   {QStringLiteral("api_key"), settings.api_key},
                                   {QStringLiteral("model"), settings.model}});
        Q_EMIT settings_saved(written);
    } catch (...) {
        const QString error = SecretScrubber::scrub(Error::fromCurrentException().text());
        logger().error(QStringLiteral("保存设置失败: ") + error);
        m_modal.critical(this, QStringLiteral("保存失败"), QStringLiteral("保存设置时出错：\n") + error);
        return;
    }
    // The settings are on disk by now, so a reload that fails or throws is only logged as a
    // warning; the user is still told that the save worked and the dialog closes.
    try {
        const bool reloaded = m_options.reload_service ? m_options.reload_service() : multimodal_service().reload_config();
        if (!reloaded)
            logger().warning(QStringLiteral("重新加载全局多模态服务配置失败: 配置文件未能读取"));
    } catch (...) {
        logger().warning(QStringLiteral("重新加载全局多模态服务配置失败: ")
                         + SecretScrubber::scrub(Error::fromCurrentException().text()));
    }
    m_modal.inform(this, QStringLiteral("保存成功"), QStringLiteral("多模态AI设置已保存！"));
    // QDialog::accept() goes through the overridden done(), which also drops the answer of a test
    // still running.
    accept();
}

void MultimodalSettingsDialog::test_configuration()
{
    const QString base = api_base_edit->text().trimmed();
    const QString key = api_key_edit->text().trimmed();
    const QString model = model_edit->text().trimmed();
    // The test needs all three fields, after trimming: a key of three spaces counts as missing.
    // The enable box plays no part. No thread starts, but test_finished is still emitted.
    if (base.isEmpty() || key.isEmpty() || model.isEmpty()) {
        m_modal.warn(this, QStringLiteral("测试结果"), kIncomplete);
        Q_EMIT test_finished(false, kIncomplete);
        return;
    }
    // The key may never have been saved, so it is registered before the request goes out;
    // show_test_answer() scrubs the error text afterwards.
    SecretScrubber::registerSecret(key);
    // Stays disabled until show_test_answer(), so a second click cannot start another test
    // alongside this one.
    test_button->setEnabled(false);
    test_button->setText(QStringLiteral("🔄 测试中..."));
    const MultimodalConfig config = m_options.endpoint_test_config;
    // The copied shared_ptr keeps the flag alive after the dialog is gone, so the worker can read
    // it without touching the dialog.
    const std::shared_ptr<std::atomic<bool>> open = m_open;
    QPointer<MultimodalSettingsDialog> self(this);
    // Detached: the request may outlive the dialog; it owns copies of everything it uses.
    std::thread([base, key, model, config, open, self] {
        const ProviderAnswer answer = test_own_vision_endpoint(base, key, model, config);
        // Nothing is posted once the dialog has closed or the application object is gone, as can
        // happen when the program ends during a request.
        if (!open->load() || !QCoreApplication::instance())
            return;
        // The application object is the context because the dialog may be destroyed at any moment;
        // the queued call runs on that object's thread, where widgets may be used.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [answer, open, self] {
                // Checked again because the dialog may close between posting and delivery. Here
                // the check and the call run on the dialog's own thread, so it cannot be destroyed
                // between them.
                if (open->load() && self)
                    self->show_test_answer(answer);
            },
            Qt::QueuedConnection);
    }).detach();
}

void MultimodalSettingsDialog::show_test_answer(const ProviderAnswer& answer)
{
    // The button is restored before either box opens, so it is ready again whatever the result.
    test_button->setEnabled(true);
    test_button->setText(kTestCaption);
    if (answer.ok) {
        const QString text = QStringLiteral("✅ 配置测试成功！\n\n• 模型测试正常\n• API连接正常\n• 配置参数有效\n\n可以开始使用多模态AI功能。");
        m_modal.inform(this, QStringLiteral("测试结果"), text);
        Q_EMIT test_finished(true, text);
        return;
    }
    // The scrubbed text goes to both the box and the signal. The signal follows once the box has
    // returned, so listeners hear of the result after the user has dismissed it.
    const QString text = QStringLiteral("❌ 配置测试失败：") + SecretScrubber::scrub(answer.text);
    m_modal.warn(this, QStringLiteral("测试结果"), text);
    Q_EMIT test_finished(false, text);
}

// QDialog sends accept, reject and closing the window through done(), so this one override covers
// them all. The flag is cleared first, so that an answer delivered from then on opens no box over
// a closed dialog.
void MultimodalSettingsDialog::done(int result)
{
    m_open->store(false);
    QDialog::done(result);
}

} // namespace zev
