#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QPushButton;

namespace zev {

// The first-start question for the interface language. "OK" accepts with the selected entry's value
// ("chinese" or "english"); "Cancel" or closing rejects. GUI thread only.
class LanguageSelectionDialog final : public QDialog {
    Q_OBJECT
public:
    explicit LanguageSelectionDialog(QWidget* parent = nullptr);

    // The chosen value after "OK"; empty before.
    QString get_selected_language() const { return m_selected; }

    QComboBox* language_combo = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void accept_selection();

    QString m_selected;
};

} // namespace zev
