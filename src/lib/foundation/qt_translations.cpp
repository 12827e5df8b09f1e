/*
 * Loads Qt's Chinese catalogue and installs or removes it as the program's language changes. The
 * follow function applies the current language once and then feeds each language_changed signal to
 * the same static object. m_installed is both owner and state: it is set exactly while the
 * translator is installed, and apply compares it with the wanted language to see whether there is
 * work.
 */
#include "foundation/qt_translations.h"

#include "foundation/logger.h"
#include "foundation/translation_manager.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zev {

namespace {

// qtbase holds the texts of every widget Qt itself shows: message-box buttons, file dialog, text menus.
const QString kCatalogue = QStringLiteral("qtbase");

} // namespace

QtTranslations::QtTranslations(QString folder)
    : m_folder(folder.isEmpty() ? installation_folder() : std::move(folder))
{
}

QtTranslations::~QtTranslations()
{
    // The static instance is destroyed after main returns, when the application object may already
    // be gone.
    if (m_installed && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_installed.get());
}

QString QtTranslations::installation_folder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool QtTranslations::apply(const QString& language)
{
    const bool chinese = language == TranslationManager::kChinese;
    if (chinese == (m_installed != nullptr))
        return true;
    if (!chinese) {
        QCoreApplication::removeTranslator(m_installed.get());
        m_installed.reset();
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    const QLocale simplifiedChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    if (!translator->load(simplifiedChinese, kCatalogue, QStringLiteral("_"), m_folder)) {
        if (!m_missingLogged) {
            logger().warning(QStringLiteral("未找到 Qt 的中文翻译（") + kCatalogue + QStringLiteral("_zh_CN.qm，目录 ") + m_folder
                             + QStringLiteral("），对话框按钮将显示英文"));
            m_missingLogged = true;
        }
        // m_installed stays empty, so a later switch to Chinese tries the load again.
        return false;
    }
    if (!QCoreApplication::installTranslator(translator.get()))
        return false;
    // Ownership is kept only after a successful installation; on the failure path above, the local
    // pointer deletes the translator.
    m_installed = std::move(translator);
    return true;
}

void follow_language_with_qt_translations()
{
    // Lives to the end of the process, like the translation store it follows.
    static QtTranslations qtTexts;
    qtTexts.apply(translation_manager().get_current_language());
    // With the application object as context, the slot runs in its thread and the connection ends
    // with it.
    QObject::connect(&translation_manager(), &TranslationManager::language_changed, QCoreApplication::instance(),
                     [](const QString& language) { qtTexts.apply(language); });
}

} // namespace zev
