#pragma once

#include <QString>

#include <memory>

class QTranslator;

namespace zev {

// Qt's own texts (the standard buttons of message boxes, the whole file dialog, the context menus of text
// fields) in the program's language: Qt's catalogue for Simplified Chinese is installed on the application
// while the language is "chinese" and removed for "english", where Qt's texts are its built-in English.
// GUI thread only; the application object must exist.
class QtTranslations final {
public:
    // `folder` holds Qt's catalogues (qtbase_zh_CN.qm, ...); empty: the folder of the Qt installation.
    explicit QtTranslations(QString folder = {});
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Puts Qt's texts into `language` ("chinese" or "english"; anything else counts as English). Answers
    // false when the Chinese catalogue cannot be loaded: Qt's texts then stay English (logged once).
    bool apply(const QString& language);

    // Whether a Chinese catalogue is installed on the application now.
    bool chinese_installed() const { return m_installed != nullptr; }

    // The folder of the Qt installation's catalogues.
    static QString installation_folder();

private:
    QString m_folder;
    std::unique_ptr<QTranslator> m_installed; // installed on the application while set
    bool m_missingLogged = false;
};

// Applies the translation store's current language to Qt's texts now and follows each of its switches for
// the rest of the run. Called once at start-up, after the application object exists.
void follow_language_with_qt_translations();

} // namespace zev
