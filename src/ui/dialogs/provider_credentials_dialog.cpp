/*
 * Builds a form of credential fields and moves their text between the screen and the configuration
 * store. The constructor creates each line edit and enters it in m_fields under its option name,
 * then calls load(), which needs that map filled. From then on load(), save() and field() reach
 * the widgets by option name, so a name must be spelled the same here and in
 * credentialRecordOptions(). Store errors appear through the modal seam, and save() closes the
 * dialog only after a successful write.
 */
#include "dialogs/provider_credentials_dialog.h"

#include "dialogs/modal_seam.h"
#include "foundation/common.h"
#include "foundation/config_store.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zev {

namespace {

struct ProviderRow {
    const char* prefix; // option prefix: "<prefix>url", "<prefix>key", "<prefix>model"
    const char* title;
};

// Each row yields three fields, in this order on the form: "qwen" gives qwenurl, qwenkey and
// qwenmodel. Changing a prefix changes the option names that load() and save() use.
constexpr ProviderRow kProviders[] = {
    {"chatgpt", "ChatGPT"}, {"deepseek", "DeepSeek"}, {"qwen", "Qwen"}, {"moonshot", "Moonshot"}, {"doubao", "Doubao"},
};

// The # selectors match object names set in the constructor, so renaming a widget there drops its
// special colours.
const QString kSheet = QStringLiteral(
    "QDialog{background-color:#0e0e0e;}\n"
    "QLabel{color:#B7B7B7;font-size:14px;}\n"
    "QLabel#providerTitle{color:#19AF39;font-size:15px;}\n"
    "QLineEdit{color:#EBEBEB;background:#1B1C1B;border:1px solid #3B3C3B;border-radius:4px;padding:4px 8px;"
    "min-width:360px;}\n"
    "QPushButton{color:#EBEBEB;border-radius:4px;padding:6px 16px;min-width:80px;border:1px solid #A5A5A5;}\n"
    "QPushButton#saveCredentials{background:#19AF39;border:none;}");

} // namespace

ProviderCredentialsDialog::ProviderCredentialsDialog(ModalSeam& modal, const QString& language, QWidget* parent)
    : QDialog(parent)
    , m_modal(modal)
    , m_english(isEnglishLanguage(language))
{
    setObjectName(QStringLiteral("ProviderCredentialsDialog"));
    setWindowTitle(m_english ? QStringLiteral("Provider Credentials") : QStringLiteral("服务商凭据"));
    setStyleSheet(kSheet);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    const QString addressCaption = m_english ? QStringLiteral("Address:") : QStringLiteral("地址：");
    const QString keyCaption = m_english ? QStringLiteral("Key:") : QStringLiteral("密钥：");
    const QString modelCaption = m_english ? QStringLiteral("Model:") : QStringLiteral("模型：");

    // Registers one line edit under its option name, with a prefixed object name: "url" becomes
    // field_url. The dialog is the widget's parent and deletes it, so m_fields holds plain
    // pointers.
    auto addField = [&](const QString& option, const QString& caption, bool secret) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("field_") + option);
        if (secret)
            edit->setEchoMode(QLineEdit::Password);
        form->addRow(caption, edit);
        m_fields[option] = edit;
    };
    for (const ProviderRow& provider : kProviders) {
        auto* title = new QLabel(QString::fromLatin1(provider.title), this);
        title->setObjectName(QStringLiteral("providerTitle"));
        form->addRow(title);
        const QString prefix = QString::fromLatin1(provider.prefix);
        addField(prefix + QStringLiteral("url"), addressCaption, false);
        addField(prefix + QStringLiteral("key"), keyCaption, true);
        addField(prefix + QStringLiteral("model"), modelCaption, false);
    }
    // The generic pair has no prefix and no model field, so its options are plain url and key.
    auto* generic = new QLabel(m_english ? QStringLiteral("Other service") : QStringLiteral("其他服务"), this);
    generic->setObjectName(QStringLiteral("providerTitle"));
    form->addRow(generic);
    addField(QStringLiteral("url"), addressCaption, false);
    addField(QStringLiteral("key"), keyCaption, true);
    outer->addLayout(form);

    auto* note = new QLabel(m_english
            ? QStringLiteral("Leave an address empty to use the provider's default address; an empty model uses its default model.")
            : QStringLiteral("地址留空时使用该服务商的默认地址；模型留空时使用默认模型。"),
        this);
    note->setObjectName(QStringLiteral("credentialsNote"));
    note->setWordWrap(true);
    outer->addWidget(note);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(m_english ? QStringLiteral("Cancel") : QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancelCredentials"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save = new QPushButton(m_english ? QStringLiteral("Save") : QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("saveCredentials"));
    connect(m_save, &QPushButton::clicked, this, &ProviderCredentialsDialog::save);
    buttons->addWidget(m_save);
    outer->addLayout(buttons);

    // Comes last because it writes into the fields created above; a store error is therefore
    // reported before the constructor returns.
    load();
}

QLineEdit* ProviderCredentialsDialog::field(const QString& option) const
{
    // Uses find() because operator[] would insert a null entry for an unknown option, which load()
    // would later dereference.
    const auto it = m_fields.find(option);
    return it == m_fields.end() ? nullptr : it->second;
}

void ProviderCredentialsDialog::load()
{
    const Result<Config> config = Common::getConfig();
    if (!config) {
        m_modal.critical(this, m_english ? QStringLiteral("Error") : QStringLiteral("错误"), config.error().text());
        return;
    }
    // Replaces whatever the fields hold, unsaved edits included.
    for (const auto& [option, edit] : m_fields)
        edit->setText(config.value().value(option));
    // The hint is a placeholder, so it shows only while the field is empty and never becomes part
    // of the text that save() reads.
    for (const QString& option : config.value().unreadableKeys())
        if (QLineEdit* edit = field(option))
            edit->setPlaceholderText(unreadableKeyPlaceholder(m_english));
}

QString unreadableKeyPlaceholder(bool english)
{
    return english ? QStringLiteral("The stored key can no longer be read: please enter it again")
                   : QStringLiteral("已保存的密钥无法解密，请重新输入");
}

void ProviderCredentialsDialog::save()
{
    ConfigEntries entries;
    for (const QString& option : credentialRecordOptions()) {
        // An option without a field is left out of the batch, while an empty field still
        // contributes an entry with empty text. Trimming turns " abc " into "abc" and a field of
        // spaces into an empty one.
        if (QLineEdit* edit = field(option))
            entries.emplace_back(option, edit->text().trimmed());
    }
    // On failure the early return keeps the dialog open with the typed text, so the user can try
    // again.
    const Status saved = Common::configset(entries);
    if (!saved) {
        m_modal.critical(this, m_english ? QStringLiteral("Error") : QStringLiteral("错误"), saved.error().text());
        return;
    }
    m_modal.inform(this, m_english ? QStringLiteral("Saved") : QStringLiteral("保存成功"),
        m_english ? QStringLiteral("The provider credentials were saved.") : QStringLiteral("服务商凭据已保存。"));
    accept();
}

} // namespace zev
