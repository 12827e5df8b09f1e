// The preference learner: its file's form, limits, predictions, summary, and what happens to a file that
// cannot be loaded or saved.
#include "older/user_preference_learner.h"

#include "common/atomic_file.h"
#include "foundation/common.h"
#include "older_fixtures.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

using older::FileClassification;
using older::PreferenceFileInfo;
using older::PreferencePrediction;
using older::UserPreferenceLearner;
using Json = nlohmann::ordered_json;

QByteArray bytesOf(const QString& path)
{
    const Result<QByteArray> bytes = readWholeFile(path);
    return bytes.ok() ? bytes.value() : QByteArray();
}

Json jsonOf(const QString& path)
{
    return Json::parse(bytesOf(path).toStdString());
}

qsizetype logCount(const char* text)
{
    return appLogText().count(u(text));
}

// The siblings "<name>.bad-*" of a file.
QStringList setAside(const QString& path)
{
    const QFileInfo info(path);
    return info.dir().entryList({info.fileName() + QStringLiteral(".bad-*")}, QDir::AllEntries | QDir::Hidden);
}

class PreferenceLearner : public ::testing::Test {
protected:
    QString file() const { return env.path(QStringLiteral("prefs/user_preferences.json")); }
    ScopedTestEnvironment env;
};

TEST_F(PreferenceLearner, TheFileKeepsItsSevenMembersInOrderWithLocalTimestamps)
{
    UserPreferenceLearner learner(file());
    EXPECT_FALSE(QFileInfo::exists(file())); // nothing is written at load
    learner.learn_from_classification({u("合同扫描"), u(".pdf")}, {u("合同"), u("采购"), 0.85});
    learner.learn_from_correction({u("合同"), u("采购"), 0.85}, {u("发票"), u("报销"), 1.0}, {u("合同扫描"), u(".pdf")});

    QString text = QString::fromUtf8(bytesOf(file()));
    static const QRegularExpression stamp(QStringLiteral(R"re("(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?)")re"));
    int stamps = 0;
    for (auto it = stamp.globalMatch(text); it.hasNext();) {
        const QString found = it.next().captured(1);
        EXPECT_FALSE(found.endsWith(QStringLiteral(".000000"))) << found.toStdString();
        ++stamps;
    }
    EXPECT_EQ(stamps, 3);
    text.replace(stamp, QStringLiteral("\"<T>\""));
    EXPECT_EQ(text, u(R"({
  "category_preferences": {
    "合同": {
      "count": 1,
      "confidence_sum": 0.85
    },
    "发票": {
      "count": 2,
      "confidence_sum": 1.0
    }
  },
  "naming_patterns": {},
  "file_type_mappings": {
    ".pdf": {
      "合同": 1
    }
  },
  "classification_history": [
    {
      "timestamp": "<T>",
      "filename": "合同扫描",
      "file_type": ".pdf",
      "category": "合同",
      "subcategory": "采购",
      "confidence": 0.85
    }
  ],
  "user_corrections": [
    {
      "timestamp": "<T>",
      "filename": "合同扫描",
      "file_type": ".pdf",
      "original_category": "合同",
      "corrected_category": "发票",
      "original_subcategory": "采购",
      "corrected_subcategory": "报销",
      "correction_reason": "user_manual_correction"
    }
  ],
  "confidence_threshold": 0.7,
  "last_updated": "<T>"
})"));
    EXPECT_FALSE(QFileInfo::exists(file() + QStringLiteral(".tmp")));
    EXPECT_TRUE(setAside(file()).isEmpty());

    // A second learner reads the record back as it stands.
    EXPECT_EQ(UserPreferenceLearner(file()).preferences(), learner.preferences());
}

TEST_F(PreferenceLearner, DefaultFileIsInTheConfigurationFolderAndAMissingFolderFailsConstruction)
{
    {
        UserPreferenceLearner learner;
        EXPECT_EQ(learner.preferences_file(), QDir(Common::getConfigPath().value()).filePath(QStringLiteral("user_preferences.json")));
        EXPECT_FALSE(QFileInfo::exists(learner.preferences_file()));
        std::vector<std::string> members;
        for (const auto& [key, value] : learner.preferences().items())
            members.push_back(key);
        EXPECT_EQ(members, (std::vector<std::string>{"category_preferences", "naming_patterns", "file_type_mappings",
                               "classification_history", "user_corrections", "confidence_threshold", "last_updated"}));
    }
    ScopedTestEnvironment elsewhere;
    writeFile(QDir::current().filePath(QStringLiteral("zevorurud")), "a file where the configuration folder belongs");
    EXPECT_THROW(UserPreferenceLearner(), Error);
}

// Pins the fault where a preference file that could not be loaded (bad JSON, bad UTF-8, a read error) was
// overwritten by the next save, losing the user's whole history: it is set aside first and kept.
TEST_F(PreferenceLearner, AFileThatCannotBeLoadedIsSetAsideBeforeTheFirstSave)
{
    const struct {
        const char* what;
        QByteArray content; // empty: a folder stands at the file's place, so reading it fails
    } rows[] = {
        {"not JSON", QByteArray("{\"classification_history\": [{\"filename\": \"a\"")},
        {"not UTF-8", QByteArray("{\"category_preferences\": {\"\xff\xfe\": {}}}")},
        {"unreadable", QByteArray()},
    };
    qsizetype failures = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(env.path(QStringLiteral("prefs"))).removeRecursively();
        if (row.content.isEmpty()) {
            writeFile(file() + QStringLiteral("/inside.txt"), "kept");
        } else {
            writeFile(file(), row.content);
        }

        UserPreferenceLearner learner(file());
        EXPECT_EQ(logCount("加载用户偏好失败: "), ++failures);
        EXPECT_EQ(learner.preferences()["classification_history"], Json::array()); // a new record in memory
        EXPECT_TRUE(setAside(file()).isEmpty());                                   // and nothing moved at load
        if (!row.content.isEmpty()) {
            EXPECT_EQ(bytesOf(file()), row.content);
        }

        learner.learn_from_classification({u("新文件"), u(".txt")}, {u("笔记"), QString(), 0.5});
        learner.learn_from_classification({u("又一个"), u(".txt")}, {u("笔记"), QString(), 0.5});
        EXPECT_EQ(jsonOf(file())["classification_history"].size(), 2u);
        const QStringList aside = setAside(file());
        ASSERT_EQ(aside.size(), 1);
        const QString kept = QFileInfo(file()).dir().filePath(aside.front());
        if (row.content.isEmpty()) {
            EXPECT_EQ(bytesOf(kept + QStringLiteral("/inside.txt")), QByteArray("kept"));
        } else {
            EXPECT_EQ(bytesOf(kept), row.content);
        }
    }
}

TEST_F(PreferenceLearner, ARecordFromAFileIsTakenAsItStandsAndMissingMembersFailTheirOperation)
{
    const QByteArray partial("{\"classification_history\": [], \"note\": \"kept\"}");
    writeFile(file(), partial);
    UserPreferenceLearner learner(file());

    learner.learn_from_classification({u("a"), u(".pdf")}, {u("合同"), QString(), 0.9});
    EXPECT_EQ(logCount("学习分类偏好失败: "), 1);
    EXPECT_EQ(bytesOf(file()), partial); // a failed learning step saves nothing
    EXPECT_EQ(learner.predict_classification({u("a"), u(".pdf")}), std::nullopt);
    EXPECT_EQ(logCount("预测分类失败: "), 1);
    EXPECT_EQ(learner.get_user_preferences_summary().has_value(), false);
    EXPECT_EQ(logCount("获取用户偏好摘要失败: "), 1);

    learner.save_preferences();
    const Json saved = jsonOf(file());
    std::vector<std::string> members;
    for (const auto& [key, value] : saved.items())
        members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"classification_history", "note", "last_updated"}));
    EXPECT_EQ(saved["classification_history"].size(), 1u);
    EXPECT_TRUE(setAside(file()).isEmpty()); // a file that loaded is replaced, never set aside

    // A record that is not an object is never written.
    writeFile(file(), "[1, 2]");
    UserPreferenceLearner list(file());
    list.save_preferences();
    EXPECT_EQ(logCount("保存用户偏好失败: "), 1);
    EXPECT_EQ(bytesOf(file()), QByteArray("[1, 2]"));
}

TEST_F(PreferenceLearner, AFailedSaveLeavesTheFileAndKeepsTheUpdateInMemory)
{
    UserPreferenceLearner learner(file());
    learner.learn_from_classification({u("一"), u(".md")}, {u("笔记"), QString(), 0.5});
    const QByteArray before = bytesOf(file());
    // A folder where the save's temporary sibling goes makes the atomic write fail.
    writeFile(file() + QStringLiteral(".tmp/blocker"), "x");
    learner.learn_from_classification({u("二"), u(".md")}, {u("笔记"), QString(), 0.5});
    EXPECT_EQ(logCount("保存用户偏好失败: "), 1);
    EXPECT_EQ(bytesOf(file()), before);
    EXPECT_EQ(learner.get_user_preferences_summary()->total_classifications, 2);

    QDir(file() + QStringLiteral(".tmp")).removeRecursively();
    learner.save_preferences();
    EXPECT_EQ(jsonOf(file())["classification_history"].size(), 2u);
}

TEST_F(PreferenceLearner, HistoryAndCorrectionsAreCutBackWhenTheyOutgrowTheirLimits)
{
    const struct {
        int history;
        int corrections;
        std::size_t historyAfter;
        std::size_t correctionsAfter;
        const char* firstHistory;
        const char* firstCorrection;
    } rows[] = {
        {999, 199, 1000, 200, "f0", "c0"},
        {1000, 200, 500, 100, "f501", "c101"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.history);
        Json record = UserPreferenceLearner::defaultPreferences();
        for (int i = 0; i < row.history; ++i)
            record["classification_history"].push_back(Json{{"filename", "f" + std::to_string(i)}, {"category", "x"}, {"confidence", 0.1}});
        for (int i = 0; i < row.corrections; ++i)
            record["user_corrections"].push_back(Json{{"filename", "c" + std::to_string(i)}});
        writeFile(file(), QByteArray::fromStdString(record.dump(2)));

        UserPreferenceLearner learner(file());
        learner.learn_from_classification({u("new"), u(".txt")}, {u("y"), QString(), 0.5});
        learner.learn_from_correction({u("y"), QString(), 0.0}, {u("z"), QString(), 0.0}, {u("new"), u(".txt")});
        const Json saved = jsonOf(file());
        const Json& history = saved["classification_history"];
        const Json& corrections = saved["user_corrections"];
        ASSERT_EQ(history.size(), row.historyAfter);
        ASSERT_EQ(corrections.size(), row.correctionsAfter);
        EXPECT_EQ(history.front()["filename"], row.firstHistory);
        EXPECT_EQ(history.back()["filename"], "new");
        EXPECT_EQ(corrections.front()["filename"], row.firstCorrection);
        EXPECT_EQ(corrections.back()["filename"], "new");
    }
}

TEST_F(PreferenceLearner, PredictsByExtensionCountsAndBySimilarNames)
{
    UserPreferenceLearner learner(file());
    EXPECT_EQ(learner.predict_classification({u("x"), u(".pdf")}), std::nullopt);

    for (int i = 1; i <= 3; ++i)
        learner.learn_from_classification({QStringLiteral("扫描%1").arg(i), u(".pdf")}, {u("合同"), QString(), 0.9});
    const PreferencePrediction three{u("合同"), 0.3, u("file_type_mapping")};
    EXPECT_EQ(learner.predict_classification({u("完全不同"), u(".pdf")}), three);
    for (int i = 4; i <= 9; ++i)
        learner.learn_from_classification({QStringLiteral("扫描%1").arg(i), u(".pdf")}, {u("合同"), QString(), 0.9});
    EXPECT_DOUBLE_EQ(learner.predict_classification({u("完全不同"), u(".pdf")})->confidence, 0.9);
    learner.learn_from_classification({u("扫描10"), u(".pdf")}, {u("合同"), QString(), 0.9});
    EXPECT_DOUBLE_EQ(learner.predict_classification({u("完全不同"), u(".pdf")})->confidence, 0.9); // capped

    // Equal counts: the category entered first.
    learner.learn_from_classification({u("n1"), u(".txt")}, {u("笔记"), QString(), 0.9});
    learner.learn_from_classification({u("n2"), u(".txt")}, {u("日志"), QString(), 0.9});
    EXPECT_EQ(learner.predict_classification({u("zzz"), u(".txt")})->category, u("笔记"));

    // A name recorded without extension shares two of three words with the looked-up name with extension.
    EXPECT_NEAR(UserPreferenceLearner::_calculate_filename_similarity(u("report 2024"), u("Report 2024.pdf")), 2.0 / 3.0, 1e-12);
    learner.learn_from_classification({u("report 2024"), QString()}, {u("报告"), QString(), 0.9});
    const auto byName = learner.predict_classification({u("report 2024.pdf"), u(".docx")});
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->category, u("报告"));
    EXPECT_NEAR(byName->confidence, 0.6, 1e-12);
    EXPECT_EQ(byName->source, u("filename_pattern"));
}

TEST_F(PreferenceLearner, TheHigherPredictionWinsAndTheExtensionOnATie)
{
    const struct {
        int extensionCount;
        const char* category;
        double confidence;
        const char* source;
    } rows[] = {
        {4, "按名", 0.5, "filename_pattern"},
        {5, "按类型", 0.5, "file_type_mapping"},
        {6, "按类型", 0.6, "file_type_mapping"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extensionCount);
        QFile::remove(file());
        UserPreferenceLearner learner(file());
        for (int i = 0; i < row.extensionCount; ++i)
            learner.learn_from_classification({QStringLiteral("t%1").arg(i), u(".xls")}, {u("按类型"), QString(), 0.1});
        // Recorded without extension, the same words as the lookup: similarity 1.
        learner.learn_from_classification({u("budget q1"), QString()}, {u("按名"), QString(), 0.5});
        const auto got = learner.predict_classification({u("Budget Q1"), u(".xls")});
        ASSERT_TRUE(got);
        EXPECT_EQ(got->category, u(row.category));
        EXPECT_DOUBLE_EQ(got->confidence, row.confidence);
        EXPECT_EQ(got->source, u(row.source));
    }
}

TEST_F(PreferenceLearner, NamePredictionTakesTheOlderOfEqualCandidatesAndCapsAt0_8)
{
    UserPreferenceLearner learner(file());
    learner.learn_from_classification({u("weekly report"), QString()}, {u("先"), QString(), 1.0});
    learner.learn_from_classification({u("weekly report"), QString()}, {u("后"), QString(), 1.0});
    learner.learn_from_classification({u("weekly report final"), QString()}, {u("更像"), QString(), 1.0}); // 2 of 3: 0.67 x 0.67
    const auto got = learner._predict_by_filename_pattern(u("Weekly Report"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->category, u("先"));
    EXPECT_DOUBLE_EQ(got->confidence, 0.8);
    EXPECT_EQ(learner._predict_by_filename_pattern(u("月报")), std::nullopt);
}

TEST_F(PreferenceLearner, SummaryCountsFavouritesAndThreshold)
{
    UserPreferenceLearner learner(file());
    const std::pair<const char*, int> uses[] = {{"A", 1}, {"B", 3}, {"C", 2}, {"D", 1}, {"E", 1}, {"F", 2}};
    for (const auto& [category, times] : uses)
        for (int i = 0; i < times; ++i)
            learner.learn_from_classification({u("f"), u(".doc")}, {u(category), QString(), 0.5});
    learner.learn_from_correction({u("B"), QString(), 0.0}, {u("E"), QString(), 0.0}, {u("f"), u(".doc")}); // a correction counts twice: E has 3
    const auto summary = learner.get_user_preferences_summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->total_classifications, 10);
    EXPECT_EQ(summary->total_corrections, 1);
    EXPECT_EQ(summary->favorite_categories, (QStringList{u("B"), u("E"), u("C"), u("F"), u("A")}));
    EXPECT_EQ(summary->file_type_preferences, learner.preferences()["file_type_mappings"]);
    EXPECT_EQ(summary->file_type_preferences[".doc"]["E"], 1); // corrections leave the extension map alone
    EXPECT_DOUBLE_EQ(summary->confidence_threshold, 0.7);

    writeFile(file(), "{\"classification_history\": [], \"user_corrections\": [], \"category_preferences\": {}, \"file_type_mappings\": {}}");
    EXPECT_DOUBLE_EQ(UserPreferenceLearner(file()).get_user_preferences_summary()->confidence_threshold, 0.7);
}

} // namespace
} // namespace zev::test
