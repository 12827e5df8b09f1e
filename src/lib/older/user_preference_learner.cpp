#include "older/user_preference_learner.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/local_timestamp.h"
#include "foundation/common.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace zev::older {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kHistoryLimit = 1000;
constexpr std::size_t kHistoryKept = 500;
constexpr std::size_t kCorrectionsLimit = 200;
constexpr std::size_t kCorrectionsKept = 100;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString describeCurrentException()
{
    return Error::fromCurrentException().describe();
}

// A record read from a file is taken as it is, so every access checks what it finds and fails the
// operation, never the program, when a member is missing or of another type. `J` is Json or const Json.
template <typename J>
J& member(J& object, const std::string& key)
{
    if (!object.is_object())
        throw Error(QStringLiteral("TypeError"), QStringLiteral("the preference record is not an object"));
    const auto found = object.find(key);
    if (found == object.end())
        throw Error(QStringLiteral("KeyError"), QStringLiteral("'%1'").arg(QString::fromStdString(key)));
    return *found;
}

template <typename J>
J& objectMember(J& object, const std::string& key)
{
    J& value = member(object, key);
    if (!value.is_object())
        throw Error(QStringLiteral("TypeError"), QStringLiteral("'%1' is not an object").arg(QString::fromStdString(key)));
    return value;
}

template <typename J>
J& listMember(J& object, const std::string& key)
{
    J& value = member(object, key);
    if (!value.is_array())
        throw Error(QStringLiteral("TypeError"), QStringLiteral("'%1' is not a list").arg(QString::fromStdString(key)));
    return value;
}

double numberOf(const Json& value, const std::string& what)
{
    if (!value.is_number())
        throw Error(QStringLiteral("TypeError"), QStringLiteral("'%1' is not a number").arg(QString::fromStdString(what)));
    return value.get<double>();
}

// Adds to a stored number, keeping a whole number whole.
void addTo(Json& value, const Json& amount, const std::string& what)
{
    numberOf(value, what);
    numberOf(amount, what);
    if (value.is_number_integer() && amount.is_number_integer())
        value = value.get<std::int64_t>() + amount.get<std::int64_t>();
    else
        value = value.get<double>() + amount.get<double>();
}

// Appends an entry and, once the list has outgrown `limit`, keeps only its last `kept` entries.
void appendTrimmed(Json& list, Json entry, std::size_t limit, std::size_t kept)
{
    list.push_back(std::move(entry));
    if (list.size() > limit)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kept));
}

// The category entry under `category`, made with zero counts when missing.
Json& categoryEntry(Json& preferences, const std::string& category)
{
    Json& categories = objectMember(preferences, "category_preferences");
    if (!categories.contains(category))
        categories[category] = Json{{"count", 0}, {"confidence_sum", 0.0}};
    return categories[category];
}

QString textMember(const Json& entry, const std::string& key)
{
    const Json& value = member(entry, key);
    if (!value.is_string())
        throw Error(QStringLiteral("TypeError"), QStringLiteral("'%1' is not a text").arg(QString::fromStdString(key)));
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

UserPreferenceLearner::UserPreferenceLearner(const QString& preferences_file)
    : m_preferencesFile(preferences_file.isEmpty() ? _get_default_preferences_file() : preferences_file)
    , m_preferences(_load_preferences())
{
}

QString UserPreferenceLearner::_get_default_preferences_file()
{
    const Result<QString> folder = Common::getConfigPath();
    if (!folder.ok())
        throw folder.error();
    return QDir(folder.value()).filePath(QStringLiteral("user_preferences.json"));
}

Json UserPreferenceLearner::defaultPreferences()
{
    Json record = Json::object();
    record["category_preferences"] = Json::object();
    record["naming_patterns"] = Json::object();
    record["file_type_mappings"] = Json::object();
    record["classification_history"] = Json::array();
    record["user_corrections"] = Json::array();
    record["confidence_threshold"] = 0.7;
    record["last_updated"] = utf8(localIsoTimestamp());
    return record;
}

Json UserPreferenceLearner::_load_preferences()
{
    try {
        if (QFileInfo::exists(m_preferencesFile)) {
            // Marked first: should anything below fail, the file stays for the first save to set aside.
            m_fileToSetAside = true;
            const Result<QByteArray> bytes = readWholeFile(m_preferencesFile);
            if (!bytes.ok())
                throw bytes.error();
            Json record;
            try {
                record = Json::parse(bytes.value().constData(), bytes.value().constData() + bytes.value().size());
            } catch (const Json::parse_error& e) {
                throw Error(QStringLiteral("JSONDecodeError"), QString::fromUtf8(e.what()));
            }
            m_fileToSetAside = false;
            return record;
        }
    } catch (...) {
        logger().error(QString::fromUtf8("加载用户偏好失败: ") + describeCurrentException());
    }
    return defaultPreferences();
}

void UserPreferenceLearner::save_preferences()
{
    try {
        if (!m_preferences.is_object())
            throw Error(QStringLiteral("TypeError"), QStringLiteral("the preference record is not an object"));
        m_preferences["last_updated"] = utf8(localIsoTimestamp());
        const QString folder = QFileInfo(m_preferencesFile).absolutePath();
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("OSError"), QString::fromUtf8("无法创建文件夹: ") + folder);
        const QByteArray text = QByteArray::fromStdString(m_preferences.dump(2, ' ', /*ensure_ascii=*/false));
        // The file that could not be loaded may hold a whole history: it is moved aside, never written over.
        if (m_fileToSetAside) {
            if (QFileInfo::exists(m_preferencesFile) || QFileInfo(m_preferencesFile).isSymLink()) {
                const Result<QString> aside = setDamagedFileAside(m_preferencesFile);
                if (!aside.ok())
                    throw aside.error();
                logger().warning(QString::fromUtf8("无法读取的用户偏好文件已另存为: ") + aside.value());
            }
            m_fileToSetAside = false;
        }
        if (const Status written = writeFileAtomically(m_preferencesFile, text); !written.ok())
            throw written.error();
        logger().info(QString::fromUtf8("用户偏好已保存"));
    } catch (...) {
        logger().error(QString::fromUtf8("保存用户偏好失败: ") + describeCurrentException());
    }
}

void UserPreferenceLearner::learn_from_classification(const PreferenceFileInfo& file_info, const FileClassification& classification)
{
    try {
        Json entry = Json::object();
        entry["timestamp"] = utf8(localIsoTimestamp());
        entry["filename"] = utf8(file_info.filename);
        entry["file_type"] = utf8(file_info.extension);
        entry["category"] = utf8(classification.category);
        entry["subcategory"] = utf8(classification.subcategory);
        entry["confidence"] = classification.confidence;
        appendTrimmed(listMember(m_preferences, "classification_history"), std::move(entry), kHistoryLimit, kHistoryKept);

        const std::string category = utf8(classification.category);
        if (!category.empty()) {
            Json& counts = categoryEntry(m_preferences, category);
            addTo(member(counts, "count"), 1, "count");
            addTo(member(counts, "confidence_sum"), classification.confidence, "confidence_sum");
        }
        const std::string extension = utf8(file_info.extension);
        if (!extension.empty() && !category.empty()) {
            Json& mappings = objectMember(m_preferences, "file_type_mappings");
            if (!mappings.contains(extension))
                mappings[extension] = Json::object();
            Json& perCategory = mappings[extension];
            if (!perCategory.is_object())
                throw Error(QStringLiteral("TypeError"), QStringLiteral("'%1' is not an object").arg(file_info.extension));
            if (!perCategory.contains(category))
                perCategory[category] = 0;
            addTo(perCategory[category], 1, category);
        }
    } catch (...) {
        logger().error(QString::fromUtf8("学习分类偏好失败: ") + describeCurrentException());
        return;
    }
    save_preferences();
}

void UserPreferenceLearner::learn_from_correction(const FileClassification& original_classification,
    const FileClassification& corrected_classification, const PreferenceFileInfo& file_info)
{
    try {
        Json entry = Json::object();
        entry["timestamp"] = utf8(localIsoTimestamp());
        entry["filename"] = utf8(file_info.filename);
        entry["file_type"] = utf8(file_info.extension);
        entry["original_category"] = utf8(original_classification.category);
        entry["corrected_category"] = utf8(corrected_classification.category);
        entry["original_subcategory"] = utf8(original_classification.subcategory);
        entry["corrected_subcategory"] = utf8(corrected_classification.subcategory);
        entry["correction_reason"] = "user_manual_correction";
        appendTrimmed(listMember(m_preferences, "user_corrections"), std::move(entry), kCorrectionsLimit, kCorrectionsKept);

        // A correction weighs as two confident classifications.
        if (const std::string category = utf8(corrected_classification.category); !category.empty()) {
            Json& counts = categoryEntry(m_preferences, category);
            addTo(member(counts, "count"), 2, "count");
            addTo(member(counts, "confidence_sum"), 1.0, "confidence_sum");
        }
    } catch (...) {
        logger().error(QString::fromUtf8("学习用户修正失败: ") + describeCurrentException());
        return;
    }
    save_preferences();
}

std::optional<PreferencePrediction> UserPreferenceLearner::predict_classification(const PreferenceFileInfo& file_info) const
{
    try {
        std::optional<PreferencePrediction> byExtension;
        const Json& mappings = objectMember(m_preferences, "file_type_mappings");
        if (const auto found = mappings.find(utf8(file_info.extension)); found != mappings.end()) {
            if (!found->is_object())
                throw Error(QStringLiteral("TypeError"), QStringLiteral("'%1' is not an object").arg(file_info.extension));
            const Json* bestCount = nullptr;
            std::string bestCategory;
            for (const auto& [category, count] : found->items()) {
                if (!bestCount || numberOf(count, category) > numberOf(*bestCount, bestCategory)) {
                    bestCount = &count;
                    bestCategory = category;
                }
            }
            if (bestCount)
                byExtension = PreferencePrediction{QString::fromStdString(bestCategory),
                    std::min(numberOf(*bestCount, bestCategory) / 10.0, 0.9), QStringLiteral("file_type_mapping")};
        }
        std::optional<PreferencePrediction> byName;
        if (!file_info.filename.isEmpty())
            byName = _predict_by_filename_pattern(file_info.filename);

        if (byExtension && byName)
            return byName->confidence > byExtension->confidence ? byName : byExtension;
        return byExtension ? byExtension : byName;
    } catch (...) {
        logger().error(QString::fromUtf8("预测分类失败: ") + describeCurrentException());
        return std::nullopt;
    }
}

std::optional<PreferencePrediction> UserPreferenceLearner::_predict_by_filename_pattern(const QString& filename) const
{
    const Json* best = nullptr;
    double bestCandidateConfidence = 0.0;
    double bestRank = 0.0;
    for (const Json& entry : listMember(m_preferences, "classification_history")) {
        if (!entry.is_object())
            throw Error(QStringLiteral("TypeError"), QStringLiteral("a history entry is not an object"));
        const auto name = entry.find("filename");
        if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
            continue;
        const double similarity = _calculate_filename_similarity(filename, QString::fromStdString(name->get<std::string>()));
        if (similarity <= 0.6)
            continue;
        const double candidateConfidence = numberOf(member(entry, "confidence"), "confidence") * similarity;
        const double rank = candidateConfidence * similarity;
        if (!best || rank > bestRank) {
            best = &entry;
            bestCandidateConfidence = candidateConfidence;
            bestRank = rank;
        }
    }
    if (!best)
        return std::nullopt;
    return PreferencePrediction{textMember(*best, "category"), std::min(bestCandidateConfidence, 0.8), QStringLiteral("filename_pattern")};
}

double UserPreferenceLearner::_calculate_filename_similarity(const QString& name1, const QString& name2)
{
    static const QRegularExpression word(QStringLiteral(R"(\w+)"), QRegularExpression::UseUnicodePropertiesOption);
    auto wordsOf = [](const QString& name) {
        QSet<QString> words;
        for (auto it = word.globalMatch(name.toLower()); it.hasNext();)
            words.insert(it.next().captured(0));
        return words;
    };
    const QSet<QString> words1 = wordsOf(name1);
    const QSet<QString> words2 = wordsOf(name2);
    if (words1.isEmpty() || words2.isEmpty())
        return 0.0;
    return double(QSet<QString>(words1).intersect(words2).size()) / double(QSet<QString>(words1).unite(words2).size());
}

std::optional<PreferencesSummary> UserPreferenceLearner::get_user_preferences_summary() const
{
    try {
        PreferencesSummary summary;
        summary.total_classifications = static_cast<qsizetype>(listMember(m_preferences, "classification_history").size());
        summary.total_corrections = static_cast<qsizetype>(listMember(m_preferences, "user_corrections").size());

        std::vector<std::pair<QString, double>> counts;
        for (const auto& [category, entry] : objectMember(m_preferences, "category_preferences").items())
            counts.emplace_back(QString::fromStdString(category), numberOf(member(entry, "count"), "count"));
        std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (std::size_t i = 0; i < counts.size() && i < 5; ++i)
            summary.favorite_categories << counts[i].first;

        summary.file_type_preferences = objectMember(m_preferences, "file_type_mappings");
        if (const auto threshold = m_preferences.find("confidence_threshold"); threshold != m_preferences.end())
            summary.confidence_threshold = numberOf(*threshold, "confidence_threshold");
        return summary;
    } catch (...) {
        logger().error(QString::fromUtf8("获取用户偏好摘要失败: ") + describeCurrentException());
        return std::nullopt;
    }
}

} // namespace zev::older
