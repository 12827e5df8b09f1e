#pragma once

#include "ui/dialogs/modal_seam.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

namespace zev::test {

// Answers the window's modal questions from a script and records every box it was asked to show.
// A question with no scripted answer gets its default button (or Cancel/No when there is none) and is
// recorded as unscripted, so a test can fail on unexpected questions.
class ScriptedModalSeam final : public ModalSeam {
public:
    struct Shown {
        QString kind; // "inform", "warn", "critical", "ask", "choose", "dir", "files", "file", "save"
        QString title;
        QString text;
        QString start; // the folder (or file) a file dialog opened at
        QString detail; // a box's detailed text
    };

    void answerNext(QMessageBox::StandardButton button) { m_answers.push_back(button); }
    void answerPathsNext(QStringList paths) { m_paths.push_back(std::move(paths)); }
    // The index of the button the next `choose` question gets (-1: the box is closed).
    void chooseNext(int index) { m_choices.push_back(index); }

    const std::vector<Shown>& shown() const { return m_shown; }
    int unscriptedQuestions() const { return m_unscripted; }
    bool anyShownContains(const QString& needle) const;
    void clear();

    void inform(QWidget*, const QString& title, const QString& text) override;
    void warn(QWidget*, const QString& title, const QString& text, const QString& detailedText = {}) override;
    void critical(QWidget*, const QString& title, const QString& text) override;
    QMessageBox::StandardButton ask(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                    const QString& detailedText = {}) override;
    int choose(QWidget*, QMessageBox::Icon, const QString& title, const QString& text, const ChoiceButtons& buttons,
               const QString& detailedText = {}) override;
    QString existingDirectory(QWidget*, const QString& caption, const QString& start) override;
    QStringList openFileNames(QWidget*, const QString& caption, const QString& start, const QString&) override;
    QString openFileName(QWidget*, const QString& caption, const QString& start, const QString&) override;
    QString saveFileName(QWidget*, const QString& caption, const QString& start, const QString&) override;

private:
    QStringList nextPaths(const QString& kind, const QString& caption, const QString& start);

    std::deque<QMessageBox::StandardButton> m_answers;
    std::deque<QStringList> m_paths;
    std::deque<int> m_choices;
    std::vector<Shown> m_shown;
    int m_unscripted = 0;
};

} // namespace zev::test
