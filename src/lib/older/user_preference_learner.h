#pragma once

#include "older/document_classifier.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace zev::older {

// What the learner is told about a file.
struct PreferenceFileInfo {
    QString filename;
    QString extension; // lower case with its dot, or empty
    qint64 size = 0;
};

struct PreferencePrediction {
    QString category;
    double confidence = 0.0; // 0 to 1
    QString source;          // "file_type_mapping" or "filename_pattern"
    bool operator==(const PreferencePrediction&) const = default;
};

struct PreferencesSummary {
    qsizetype total_classifications = 0;
    qsizetype total_corrections = 0;
    QStringList favorite_categories;                 // at most five, most used first
    nlohmann::ordered_json file_type_preferences;    // the record's extension map as it stands
    double confidence_threshold = 0.7;
};

// Keeps the user's classification history, per-extension category counts and corrections in
// user_preferences.json and predicts a category from them.
//
// The file is read once, at construction, and rewritten whole (atomically) after every learning call. A
// file that exists but cannot be read or parsed is kept: the learner starts from a new record in memory and
// its first save moves the old file aside to "user_preferences.json.bad-<time>" before writing. A record read
// from a file is taken as it is; an operation that needs a member the file lacks fails with its logged error.
// Public operations never throw (the constructor may, see below). One thread; no lock.
class UserPreferenceLearner final {
public:
    // `preferences_file` empty: user_preferences.json in the configuration folder, whose creation may fail
    // with an Error thrown from here.
    explicit UserPreferenceLearner(const QString& preferences_file = {});

    const QString& preferences_file() const { return m_preferencesFile; }
    const nlohmann::ordered_json& preferences() const { return m_preferences; }

    static QString _get_default_preferences_file();
    // A new record: the seven members with empty maps and lists, threshold 0.7, `last_updated` now.
    static nlohmann::ordered_json defaultPreferences();

    void save_preferences();
    void learn_from_classification(const PreferenceFileInfo& file_info, const FileClassification& classification);
    void learn_from_correction(const FileClassification& original_classification,
        const FileClassification& corrected_classification, const PreferenceFileInfo& file_info);
    std::optional<PreferencePrediction> predict_classification(const PreferenceFileInfo& file_info) const;
    std::optional<PreferencePrediction> _predict_by_filename_pattern(const QString& filename) const;
    // Shared \w+ words of the lower-cased names over all their words (0 when either has none).
    static double _calculate_filename_similarity(const QString& name1, const QString& name2);
    // Nothing after a logged failure.
    std::optional<PreferencesSummary> get_user_preferences_summary() const;

private:
    nlohmann::ordered_json _load_preferences();

    QString m_preferencesFile;
    bool m_fileToSetAside = false; // the file on disk could not be loaded and is still in place
    nlohmann::ordered_json m_preferences;
};

} // namespace zev::older
