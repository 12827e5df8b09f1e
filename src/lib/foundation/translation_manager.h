#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <shared_mutex>

namespace zev {

// The Chinese and English text tables of the window, under shared keys, and the current language.
// Any thread may call get_text / tr / get_current_language; set_language is called on the GUI thread, so
// language_changed reaches the window's handler there. The tables are guarded by m_tablesMutex because
// add_custom_translation may write while another thread reads.
class TranslationManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranslationManager)

public:
    static inline const QString kChinese = QStringLiteral("chinese");
    static inline const QString kEnglish = QStringLiteral("english");

    explicit TranslationManager(QObject* parent = nullptr);

    // The current language's text for key, or key itself when the tables do not hold it. Never throws.
    QString get_text(const QString& key) const;

    // The text for key in `language` ("chinese", else English), whatever language is current; for widgets
    // that keep the language they were built in. Never throws.
    QString get_text_in(const QString& key, const QString& language) const;

    // "chinese" or "english".
    QString get_current_language() const;

    // Switches to "chinese" or "english" (exactly these words) and emits language_changed once; any other
    // value, or the language already current, changes nothing and emits nothing.
    void set_language(const QString& language);

    // Adds or replaces one key in both tables.
    void add_custom_translation(const QString& key, const QString& chinese_text, const QString& english_text);

Q_SIGNALS:
    void language_changed(const QString& language);

private:
    struct Texts {
        QString chinese;
        QString english;
    };
    enum class Language : int { Chinese = 0, English = 1 };
    QString textIn(const QString& key, Language language) const;

    mutable std::shared_mutex m_tablesMutex;
    QHash<QString, Texts> m_texts; // guarded by m_tablesMutex
    std::atomic<Language> m_language { Language::Chinese };
};

// The one instance, made with both tables filled on first use (thread-safe).
TranslationManager& translation_manager();

// Shorthand for translation_manager().get_text(key). Inside a QObject subclass the unqualified name `tr`
// means QObject::tr, so window code always writes zev::tr(...).
QString tr(const QString& key);

} // namespace zev
