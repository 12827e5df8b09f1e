#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QPushButton;
class QTextBrowser;

namespace zev {

// The old-Windows warning: three buttons record "fix", "guide" or "ignore" and accept the dialog; closing it
// leaves no action. GUI thread only.
class SystemWarningDialog final : public QDialog {
    Q_OBJECT
public:
    explicit SystemWarningDialog(const QString& system_name, QWidget* parent = nullptr);

    std::optional<QString> get_user_action() const { return m_action; }

    QTextBrowser* text_area = nullptr;
    QPushButton* fix_button = nullptr;
    QPushButton* guide_button = nullptr;
    QPushButton* ignore_button = nullptr;

private:
    void choose(const QString& action);

    std::optional<QString> m_action;
};

// A plain variant with the message in a word-wrapped label.
class SimpleSystemWarningDialog final : public QDialog {
    Q_OBJECT
public:
    explicit SimpleSystemWarningDialog(const QString& message, QWidget* parent = nullptr);

    std::optional<QString> get_user_action() const { return m_action; }

    QPushButton* fix_button = nullptr;
    QPushButton* guide_button = nullptr;
    QPushButton* ignore_button = nullptr;

private:
    void choose(const QString& action);

    std::optional<QString> m_action;
};

} // namespace zev
