#pragma once

#include <QDialog>
#include <QString>

#include <map>

class QLineEdit;
class QPushButton;

namespace zev {

class ModalSeam;

// Entry of the provider credential record of config.ini: each provider's address, key and model
// (ChatGPT, DeepSeek, Qwen, Moonshot, Doubao) and the generic `url` and `key`. Key fields are masked. Save
// hands all seventeen options to the configuration store, which keeps the keys protected on disk and every
// other option as it was; an emptied field removes its option. Texts follow the window's language.
// GUI thread only.
class ProviderCredentialsDialog final : public QDialog {
    Q_OBJECT
public:
    ProviderCredentialsDialog(ModalSeam& modal, const QString& language, QWidget* parent = nullptr);

    // The field of one record option ("deepseekkey", "url", ...), or nullptr.
    QLineEdit* field(const QString& option) const;
    QPushButton* saveButton() const { return m_save; }

    // Reads the record into the fields; a store error is shown and leaves them empty.
    void load();
    // Writes the fields; on success says so and closes the dialog with Accepted, else shows the store's error.
    void save();

private:
    ModalSeam& m_modal;
    bool m_english;
    std::map<QString, QLineEdit*> m_fields;
    QPushButton* m_save = nullptr;
};

// The hint in a key field whose stored value can no longer be opened (the master key was replaced): the
// field is empty and the user is asked to enter the key again.
QString unreadableKeyPlaceholder(bool english);

} // namespace zev
