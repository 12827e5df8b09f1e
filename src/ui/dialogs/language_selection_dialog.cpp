#include "ui/dialogs/language_selection_dialog.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zev {

namespace {

const QString kDialogStyle = QStringLiteral(
    "QDialog { background-color: #0e0e0e; border: 1px solid #333; }"
    "QLabel { color: white; font-size: 14px; }"
    "QPushButton { background-color: #19AF39; color: white; border: none; border-radius: 4px; font-size: 14px;"
    " padding: 8px 16px; min-width: 80px; }"
    "QPushButton:hover { background-color: #16973a; }"
    "QPushButton:pressed { background-color: #148231; }"
    "QComboBox { background-color: #1B1C1B; color: #B7B7B7; border: 1px solid #3B3C3B; border-radius: 4px;"
    " padding: 8px; min-width: 200px; }"
    "QComboBox::drop-down { border: none; }"
    "QComboBox::down-arrow { image: url(:/imgs/编组.png); width: 20px; height: 20px; }"
    "QComboBox QAbstractItemView { background-color: #1B1C1B; color: #B7B7B7;"
    " selection-background-color: #19AF39; selection-color: white; }");

} // namespace

LanguageSelectionDialog::LanguageSelectionDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Installer Language"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(430, 300);
    setStyleSheet(kDialogStyle);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(30);
    layout->setContentsMargins(40, 40, 40, 40);

    auto* header = new QHBoxLayout;
    auto* logo = new QLabel(this);
    const QPixmap pixmap(QStringLiteral(":/imgs/logo.png"));
    if (!pixmap.isNull())
        logo->setPixmap(pixmap.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    header->addWidget(logo);
    auto* title = new QLabel(QStringLiteral("Please select a language."), this);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: white;"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->addWidget(title, 1);
    layout->addLayout(header);

    language_combo = new QComboBox(this);
    language_combo->addItem(QStringLiteral("中文(简体)"), QStringLiteral("chinese"));
    language_combo->addItem(QStringLiteral("English"), QStringLiteral("english"));
    language_combo->setCurrentIndex(0);
    layout->addWidget(language_combo, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_button = new QPushButton(QStringLiteral("OK"), this);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(ok_button, &QPushButton::clicked, this, &LanguageSelectionDialog::accept_selection);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
}

void LanguageSelectionDialog::accept_selection()
{
    const QString value = language_combo->currentData().toString();
    m_selected = value.isEmpty() ? QStringLiteral("chinese") : value;
    accept();
}

} // namespace zev
