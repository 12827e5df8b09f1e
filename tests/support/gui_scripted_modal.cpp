/*
 * Replaces real modal boxes with queues and a log, so code that asks the user something can run
 * with nobody there. Each override appends a Shown entry before it settles its answer, so the log
 * keeps call order across all kinds of box. Buttons, choice indexes and path lists wait in three
 * separate queues, each used first in, first out. An empty queue never blocks: the call falls back
 * to a fixed result.
 */
#include "gui_scripted_modal.h"

namespace zev::test {

bool ScriptedModalSeam::anyShownContains(const QString& needle) const
{
    // The match is case-sensitive and covers titles and texts only; a box's detailed text and
    // start folder are not searched.
    for (const auto& s : m_shown)
        if (s.title.contains(needle) || s.text.contains(needle))
            return true;
    return false;
}

void ScriptedModalSeam::clear()
{
    m_answers.clear();
    m_paths.clear();
    m_choices.clear();
    m_shown.clear();
    m_unscripted = 0;
}

void ScriptedModalSeam::inform(QWidget*, const QString& title, const QString& text)
{
    m_shown.push_back({QStringLiteral("inform"), title, text, {}, {}});
}

void ScriptedModalSeam::warn(QWidget*, const QString& title, const QString& text, const QString& detailedText)
{
    m_shown.push_back({QStringLiteral("warn"), title, text, {}, detailedText});
}

void ScriptedModalSeam::critical(QWidget*, const QString& title, const QString& text)
{
    m_shown.push_back({QStringLiteral("critical"), title, text, {}, {}});
}

QMessageBox::StandardButton ScriptedModalSeam::ask(QWidget*, QMessageBox::Icon, const QString& title,
                                                   const QString& text, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton, const QString& detailedText)
{
    m_shown.push_back({QStringLiteral("ask"), title, text, {}, detailedText});
    if (!m_answers.empty()) {
        // The scripted button is returned without a check against `buttons`, so the script has to
        // name one the box offers.
        const auto answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    ++m_unscripted;
    if (defaultButton != QMessageBox::NoButton)
        return defaultButton;
    // With no default button, Yes|No|Cancel gives Cancel and Yes|No gives No.
    if (buttons & QMessageBox::Cancel)
        return QMessageBox::Cancel;
    return QMessageBox::No;
}

int ScriptedModalSeam::choose(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                              const ChoiceButtons& buttons, const QString& detailedText)
{
    m_shown.push_back({QStringLiteral("choose"), title, text, {}, detailedText});
    if (!m_choices.empty()) {
        const int answer = m_choices.front();
        m_choices.pop_front();
        return answer;
    }
    // Unscripted: the first button with the reject role, else the box is closed.
    ++m_unscripted;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].second == QMessageBox::RejectRole)
            return static_cast<int>(i);
    return -1;
}

QStringList ScriptedModalSeam::nextPaths(const QString& kind, const QString& caption, const QString& start)
{
    m_shown.push_back({kind, caption, {}, start, {}});
    // An empty list is what a cancelled dialog gives. This case leaves m_unscripted alone, which
    // counts only `ask` and `choose`.
    if (m_paths.empty())
        return {};
    QStringList p = m_paths.front();
    m_paths.pop_front();
    return p;
}

QString ScriptedModalSeam::existingDirectory(QWidget*, const QString& caption, const QString& start)
{
    // value(0) turns an empty list into an empty string. A scripted list is used up whole, even
    // when only its first path is returned.
    return nextPaths(QStringLiteral("dir"), caption, start).value(0);
}

QStringList ScriptedModalSeam::openFileNames(QWidget*, const QString& caption, const QString& start, const QString&)
{
    return nextPaths(QStringLiteral("files"), caption, start);
}

QString ScriptedModalSeam::openFileName(QWidget*, const QString& caption, const QString& start, const QString&)
{
    return nextPaths(QStringLiteral("file"), caption, start).value(0);
}

QString ScriptedModalSeam::saveFileName(QWidget*, const QString& caption, const QString& start, const QString&)
{
    return nextPaths(QStringLiteral("save"), caption, start).value(0);
}

} // namespace zev::test
