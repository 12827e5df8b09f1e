#include "dialogs/dark_dialog_theme.h"

#include <QColor>
#include <QWidget>

namespace zev {

namespace {

const QColor kWindow(28, 29, 28);      // dialog body, like the navigation column
const QColor kBase(14, 14, 14);        // lists, trees and fields, like the window background
const QColor kRaised(18, 20, 18);      // hovered and pressed controls
const QColor kText(0xEB, 0xEB, 0xEB);
const QColor kMuted(0xB7, 0xB7, 0xB7);
const QColor kDisabled(0x5C, 0x5C, 0x5C);
const QColor kAccent(0x19, 0xAF, 0x39);
const QColor kBorder(0x3B, 0x3C, 0x3B);

} // namespace

QPalette dark_dialog_palette()
{
    QPalette palette;
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, kWindow);
        palette.setColor(group, QPalette::WindowText, disabled ? kDisabled : kText);
        palette.setColor(group, QPalette::Base, kBase);
        palette.setColor(group, QPalette::AlternateBase, kWindow);
        palette.setColor(group, QPalette::Text, disabled ? kDisabled : kText);
        palette.setColor(group, QPalette::PlaceholderText, kMuted);
        palette.setColor(group, QPalette::Button, kWindow);
        palette.setColor(group, QPalette::ButtonText, disabled ? kDisabled : kText);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Highlight, disabled ? kBorder : kAccent);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, kWindow);
        palette.setColor(group, QPalette::ToolTipText, kText);
        palette.setColor(group, QPalette::Link, kAccent);
        palette.setColor(group, QPalette::Light, kBorder);
        palette.setColor(group, QPalette::Midlight, kBorder);
        palette.setColor(group, QPalette::Mid, kRaised);
        palette.setColor(group, QPalette::Dark, kBase);
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    return palette;
}

QString dark_dialog_sheet()
{
    return QStringLiteral(
        "QMessageBox, QFileDialog { background-color: rgb(28, 29, 28); color: #EBEBEB; }\n"
        "QLabel { color: #EBEBEB; background: transparent; }\n"
        "QFileDialog QLabel { color: #B7B7B7; }\n"
        "QPushButton { color: #EBEBEB; background-color: rgb(14, 14, 14); border: 1px solid #A5A5A5;"
        " border-radius: 4px; padding: 5px 16px; min-width: 64px; }\n"
        "QPushButton:hover { border-color: #19AF39; }\n"
        "QPushButton:pressed { background-color: rgb(18, 20, 18); }\n"
        "QPushButton:default { background-color: #19AF39; border-color: #19AF39; }\n"
        "QPushButton:disabled { color: #5C5C5C; border-color: #3B3C3B; background-color: rgb(28, 29, 28); }\n"
        "QLineEdit, QComboBox, QTextEdit, QPlainTextEdit { color: #EBEBEB; background-color: rgb(14, 14, 14);"
        " border: 1px solid #3B3C3B; border-radius: 4px; selection-background-color: #19AF39;"
        " selection-color: #FFFFFF; }\n"
        "QLineEdit, QComboBox { padding: 3px 8px; min-height: 20px; }\n"
        "QLineEdit:focus, QComboBox:focus { border-color: #19AF39; }\n"
        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: right; border: none; width: 20px; }\n"
        "QComboBox::down-arrow { image: url(:/imgs/编组.png); width: 14px; height: 14px; }\n"
        "QComboBox QAbstractItemView { color: #EBEBEB; background-color: rgb(28, 29, 28); border: 1px solid #3B3C3B;"
        " selection-background-color: #19AF39; selection-color: #FFFFFF; outline: none; }\n"
        "QTreeView, QListView { color: #EBEBEB; background-color: rgb(14, 14, 14); border: 1px solid #3B3C3B;"
        " border-radius: 4px; selection-background-color: #19AF39; selection-color: #FFFFFF; outline: none; }\n"
        "QTreeView::item:hover, QListView::item:hover { background-color: rgb(18, 20, 18); }\n"
        "QTreeView::item:selected, QListView::item:selected { background-color: #19AF39; color: #FFFFFF; }\n"
        "QHeaderView { background-color: rgb(28, 29, 28); border: none; }\n"
        "QHeaderView::section { color: #B7B7B7; background-color: rgb(28, 29, 28); border: none;"
        " border-right: 1px solid #3B3C3B; border-bottom: 1px solid #3B3C3B; padding: 4px 8px; }\n"
        "QToolButton { background: transparent; border: 1px solid transparent; border-radius: 4px; padding: 2px; }\n"
        "QToolButton:hover { background-color: rgb(18, 20, 18); border-color: #3B3C3B; }\n"
        "QToolButton:checked, QToolButton:pressed { background-color: rgb(14, 14, 14); border-color: #19AF39; }\n"
        "QSplitter::handle { background-color: rgb(28, 29, 28); }\n"
        "QMenu { color: #EBEBEB; background-color: rgb(28, 29, 28); border: 1px solid #3B3C3B; }\n"
        "QMenu::item:selected { background-color: #19AF39; color: #FFFFFF; }\n"
        "QMenu::item:disabled { color: #5C5C5C; }\n"
        "QScrollBar:vertical { background-color: #242524; width: 12px; margin: 0px; border: none; }\n"
        "QScrollBar:horizontal { background-color: #242524; height: 12px; margin: 0px; border: none; }\n"
        "QScrollBar::handle:vertical { background-color: #585858; border-radius: 6px; min-height: 24px; }\n"
        "QScrollBar::handle:horizontal { background-color: #585858; border-radius: 6px; min-width: 24px; }\n"
        "QScrollBar::add-line, QScrollBar::sub-line { background-color: #242524; border: none; width: 0px; height: 0px; }\n"
        "QScrollBar::add-page, QScrollBar::sub-page { background-color: #242524; }\n"
        "QAbstractScrollArea::corner { background-color: rgb(28, 29, 28); }\n");
}

void apply_dark_dialog_theme(QWidget* dialog)
{
    if (!dialog)
        return;
    dialog->setPalette(dark_dialog_palette());
    dialog->setStyleSheet(dark_dialog_sheet());
}

} // namespace zev
