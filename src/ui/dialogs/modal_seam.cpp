#include "modal_seam.h"

#include "dialogs/dark_dialog_theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>

namespace zev {

namespace {

// A box's text can be selected and copied: paths and error texts are often what the user needs from it.
constexpr Qt::TextInteractionFlags kCopyableText = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;

QMessageBox::StandardButton showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                    const QString& detailedText)
{
    QMessageBox box(icon, title, text, buttons, parent);
    apply_dark_dialog_theme(&box);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(kCopyableText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (!detailedText.isEmpty())
        box.setDetailedText(detailedText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Qt sizes a file dialog's boxes to their longest line, and the dialog to its boxes: a filter of some thirty
// patterns made it about 1,580 px wide, its Open and Cancel buttons off a smaller screen. The boxes take a
// width of their own (their lists still show every line whole), so the dialog fits the screen it opens on.
void keepBoxesFromWideningTheDialog(QFileDialog& dialog)
{
    constexpr int kShownCharacters = 30;
    for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(kShownCharacters);
    }
}

// Qt's own file dialog, never the desktop's: it takes the window's dark look and the program's language
// (a desktop dialog follows neither). A dialog without a start opens in the home folder, never in the
// program's working folder.
QStringList runFileDialog(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                          QFileDialog::FileMode mode, QFileDialog::AcceptMode acceptMode)
{
    QFileDialog dialog(parent, caption, start.isEmpty() ? QDir::homePath() : start, filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(acceptMode);
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    apply_dark_dialog_theme(&dialog);
    keepBoxesFromWideningTheDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

void WidgetModalSeam::inform(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok, {});
}

void WidgetModalSeam::warn(QWidget* parent, const QString& title, const QString& text, const QString& detailedText)
{
    showBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok, detailedText);
}

void WidgetModalSeam::critical(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok, {});
}

QMessageBox::StandardButton WidgetModalSeam::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton,
                                                 const QString& detailedText)
{
    return showBox(parent, icon, title, text, buttons, defaultButton, detailedText);
}

int WidgetModalSeam::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                            const ChoiceButtons& buttons, const QString& detailedText)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    apply_dark_dialog_theme(&box);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(kCopyableText);
    if (!detailedText.isEmpty())
        box.setDetailedText(detailedText);
    std::vector<QAbstractButton*> added;
    // The captions are plain texts: an "&" is shown as it is, not taken as a shortcut mark.
    for (const auto& [label, role] : buttons)
        added.push_back(box.addButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")), role));
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i])
            return static_cast<int>(i);
    return -1;
}

QString WidgetModalSeam::existingDirectory(QWidget* parent, const QString& caption, const QString& startDir)
{
    return runFileDialog(parent, caption, startDir, {}, QFileDialog::Directory, QFileDialog::AcceptOpen).value(0);
}

QStringList WidgetModalSeam::openFileNames(QWidget* parent, const QString& caption, const QString& startDir,
                                           const QString& filter)
{
    return runFileDialog(parent, caption, startDir, filter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen);
}

QString WidgetModalSeam::openFileName(QWidget* parent, const QString& caption, const QString& startDir,
                                      const QString& filter)
{
    return runFileDialog(parent, caption, startDir, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen).value(0);
}

QString WidgetModalSeam::saveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                      const QString& filter)
{
    return runFileDialog(parent, caption, startPath, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave).value(0);
}

} // namespace zev
