#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QWidget;

namespace zev {

// Every modal question and box of the window goes through this seam, so that tests answer them without a
// blocking event loop. The window holds one; the real one (WidgetModalSeam) shows Qt dialogs.
// Texts are shown as plain text: file names, model answers and errors are never interpreted as markup.
class ModalSeam {
public:
    virtual ~ModalSeam() = default;

    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning; a detailed text (the raw error under a sentence for the user) sits behind the box's
    // details button.
    virtual void warn(QWidget* parent, const QString& title, const QString& text, const QString& detailedText = {}) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;

    // A question with the given buttons; returns the button pressed (or `escape` when closed).
    virtual QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton,
                                            const QString& detailedText = {}) = 0;

    // A question whose buttons carry the caller's own texts and roles ("继续整理" with AcceptRole, ...);
    // returns the index of the button pressed, or -1 when the box was closed without one.
    using ChoiceButtons = std::vector<std::pair<QString, QMessageBox::ButtonRole>>;
    virtual int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       const ChoiceButtons& buttons, const QString& detailedText = {}) = 0;

    // File dialogs: empty results mean the user cancelled; an empty start opens in the home folder.
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& startDir) = 0;
    virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& startDir,
                                      const QString& filter) = 0;
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& startDir,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                 const QString& filter) = 0;
};

// Shows real dialogs on the GUI thread, all in the window's dark look; the file dialogs are Qt's own.
class WidgetModalSeam final : public ModalSeam {
public:
    void inform(QWidget* parent, const QString& title, const QString& text) override;
    void warn(QWidget* parent, const QString& title, const QString& text, const QString& detailedText = {}) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                    const QString& detailedText = {}) override;
    int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
               const ChoiceButtons& buttons, const QString& detailedText = {}) override;
    QString existingDirectory(QWidget* parent, const QString& caption, const QString& startDir) override;
    QStringList openFileNames(QWidget* parent, const QString& caption, const QString& startDir,
                              const QString& filter) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& startDir,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                         const QString& filter) override;
};

} // namespace zev
