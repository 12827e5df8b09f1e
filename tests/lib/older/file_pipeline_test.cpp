#include "older/file_pipeline.h"

#include "common/abandonable_call.h"
#include "engine/category_normalizer.h"
#include "foundation/common.h"
#include "models/llm_factory.h"
#include "models/model_pauses.h"
#include "older/cache_manager.h"
#include "older_fixtures.h"
#include "pipeline_fixtures.h"
#include "support/fake_openai_server.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace zev::test {
namespace {

using older::FileClassification;
using older::FileRecord;
using older::FileResult;
using older::PipelineRunState;
using older::ReferenceItems;
using older::SingleFileSettings;

class FilePipeline : public ::testing::Test {
protected:
    void SetUp() override { ModelPauses::setSleeperForTesting([](PauseKind, std::chrono::milliseconds) {}); }
    void TearDown() override { ModelPauses::setSleeperForTesting({}); }

    ChatModelPtr model() { return create_llm(QStringLiteral("custom"), QStringLiteral("m"), server.baseUrl(), QStringLiteral("sk-test")); }
    QString file(const QString& relative, const QByteArray& content = "text") { return writeFile(env.path(relative), content); }
    SingleFileSettings settings()
    {
        SingleFileSettings s;
        s.cache = &cache;
        s.total_files = 10;
        s.progress_callback = [this](int count) { progress.push_back(count); };
        return s;
    }
    FileResult run(const QString& path, const SingleFileSettings& s) { return older::process_single_file(recordOf(path), model(), state, s); }

    ScopedTestEnvironment env;
    ScaledOlderTimings scaled{quickPipelineTimings()};
    FakeOpenAIServer server;
    CacheManager cache{env.path(QStringLiteral("cache"))};
    PipelineRunState state;
    std::vector<int> progress;
    ScopedLoader loader{[](const DocumentLoadRequest& request) {
        return std::vector<DocumentRecord>{{documentRecordHeader(request.file_path) + QStringLiteral("利润表 第一季度")}};
    }};
};

TEST_F(FilePipeline, AMissIsClassifiedAndCachedAndTheHitAnswersWithTheStoredRecord)
{
    server.setDefaultReply(FakeReply::text(kPipelineAnswer));
    const QString path = file(QStringLiteral("in/report.txt"));
    FileRecord first = recordOf(path);
    first["note"] = "first";
    const FileResult miss = older::process_single_file(first, model(), state, settings());
    ASSERT_TRUE(miss.isSuccess()) << miss.error.value_or(QString()).toStdString();
    EXPECT_EQ(*miss.classification, (FileClassification{QStringLiteral("财务"), QStringLiteral("报表"), 0.9}));
    EXPECT_EQ(server.chatRequestCount(), 1);
    EXPECT_TRUE(server.chatRequests().front().messagesText().contains(QStringLiteral("利润表 第一季度")));
    EXPECT_TRUE(state.processed_files.contains(QStringLiteral("report.txt")));

    // A later run: the cache answers, with the record it stored, and the name stays out of the set.
    PipelineRunState later;
    FileRecord second = recordOf(path);
    second["note"] = "second";
    const FileResult hit = older::process_single_file(second, model(), later, settings());
    ASSERT_TRUE(hit.isSuccess());
    EXPECT_EQ(*hit.classification, *miss.classification);
    EXPECT_EQ(hit.file_info["note"], "first");
    EXPECT_EQ(server.chatRequestCount(), 1);
    EXPECT_TRUE(later.processed_files.isEmpty());
    EXPECT_EQ(later.processed_count, 1);
    EXPECT_TRUE(appLogText().contains(QStringLiteral("使用缓存结果: report.txt")));

    // Missing fields of a stored classification take the defaults; an entry without one is no hit.
    const QString other = file(QStringLiteral("in/other.txt"));
    cache.save_result(CacheManager::get_cache_key(other),
        std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json{{"file_info", recordOf(other)}, {"classification", {{"category", "旧"}}}}));
    EXPECT_EQ(*run(other, settings()).classification, (FileClassification{QStringLiteral("旧"), QStringLiteral("general"), 0.5}));
    const QString broken = file(QStringLiteral("in/broken.txt"));
    cache.save_result(CacheManager::get_cache_key(broken),
        std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json{{"file_info", recordOf(broken)}, {"classification", "x"}}));
    EXPECT_EQ(run(broken, settings()).classification->category, QStringLiteral("财务"));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("缓存检查失败: ")));
    EXPECT_EQ(server.chatRequestCount(), 2);
}

TEST_F(FilePipeline, ASecondFileOfTheSameNameIsSkippedWithoutCounting)
{
    server.setDefaultReply(FakeReply::text(kPipelineAnswer));
    SingleFileSettings s = settings();
    s.enable_cache = false;
    ASSERT_TRUE(run(file(QStringLiteral("a/合同.docx")), s).isSuccess());
    const FileResult skipped = run(file(QStringLiteral("b/合同.docx")), s);
    EXPECT_TRUE(skipped.isSkip());
    EXPECT_EQ(skipped.reason, QStringLiteral("文件已经被分类到其他目录"));
    EXPECT_EQ(progress, (std::vector<int>{1}));
    EXPECT_EQ(server.chatRequestCount(), 1);
}

TEST_F(FilePipeline, RefusalsAndLoadFailures)
{
    server.setDefaultReply(FakeReply::text(kPipelineAnswer));
    const QString hanging = file(QStringLiteral("hang.txt"));
    const QString empty = file(QStringLiteral("empty.txt"));
    const QString failing = file(QStringLiteral("failing.txt"));
    auto release = std::make_shared<std::atomic<bool>>(false);
    ScopedLoader answers([=](const DocumentLoadRequest& request) -> std::vector<DocumentRecord> {
        if (request.file_path == hanging)
            while (!*release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (request.file_path == empty)
            return {};
        if (request.file_path == failing)
            throw Error(QStringLiteral("OSError"), QStringLiteral("坏文件"));
        return {{documentRecordHeader(request.file_path) + QStringLiteral("内容")}};
    });
    // Only the hanging load runs under a short limit. A load that fails after its limit has passed ends as a
    // time-out (its failure comes too late to be reported), so the failing load keeps the whole limit: on a
    // loaded machine its thread may well start later than a tenth of a second.
    older::OlderTimings shortLimit = quickPipelineTimings();
    shortLimit.load_limit_factor = 0.02;

    ReferenceItems byName;
    byName.filename = true;
    const struct {
        QString path;
        bool useName;
        QString error; // empty: classified
    } rows[] = {
        {env.path(QStringLiteral("missing.txt")), false, QStringLiteral("文件不存在")},
        {file(QStringLiteral("~$draft.docx")), false, QStringLiteral("临时文件，跳过处理")},
        {file(QStringLiteral(".~lock.xlsx")), false, QStringLiteral("临时文件，跳过处理")},
        {empty, false, QStringLiteral("无法加载文件内容且未启用文件名参考")},
        {failing, false, QStringLiteral("加载文件内容失败且未启用文件名参考: 坏文件")},
        {hanging, false, QStringLiteral("文件加载超时：文件加载超时：") + hanging},
        {empty, true, {}},
        {failing, true, {}},
    };
    int count = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        std::optional<ScaledOlderTimings> tight;
        if (row.path == hanging)
            tight.emplace(shortLimit);
        PipelineRunState fresh;
        SingleFileSettings s = settings();
        s.enable_cache = false;
        if (row.useName)
            s.reference_items = byName;
        const int requestsBefore = server.chatRequestCount();
        const FileResult result = older::process_single_file(recordOf(row.path), model(), fresh, s);
        EXPECT_EQ(fresh.processed_count, 1); // every outcome but the skip counts
        EXPECT_EQ(progress.size(), std::size_t(++count));
        if (row.error.isEmpty()) {
            ASSERT_TRUE(result.isSuccess());
            // Classified by the name alone: the stem reaches the model.
            EXPECT_TRUE(server.chatRequests().back().messagesText().contains(QFileInfo(row.path).completeBaseName()));
        } else {
            EXPECT_EQ(result.error.value_or(QString()), row.error);
            EXPECT_EQ(server.chatRequestCount(), requestsBefore);
        }
    }
    *release = true;
    EXPECT_TRUE(AbandonedCalls::waitUntilNone(std::chrono::seconds(600)));
}

TEST_F(FilePipeline, ClassificationAttemptsTimeOutsAndTheExtensionFallback)
{
    SingleFileSettings s = settings();
    s.enable_cache = false;

    // Two answers without a category: the extension decides, after exactly two model calls.
    server.setDefaultReply(FakeReply::text(QStringLiteral(R"({"category": "", "subcategory": "x", "confidence": 0.9})")));
    const FileResult video = run(file(QStringLiteral("clip.flv")), s);
    ASSERT_TRUE(video.isSuccess());
    EXPECT_EQ(*video.classification, (FileClassification{QStringLiteral("视频资料"), QStringLiteral("general"), 0.5}));
    EXPECT_EQ(server.chatRequestCount(), 2);
    EXPECT_TRUE(appLogText().contains(QStringLiteral("文件 clip.flv 的分类结果无效 (尝试 2/2)")));
    s.language = QStringLiteral("English");
    EXPECT_EQ(*run(file(QStringLiteral("odd.xyz")), s).classification, (FileClassification{QStringLiteral("Documents"), QStringLiteral("general"), 0.3}));

    // A failed first attempt is tried again.
    server.clearLog();
    server.queueReplies({FakeReply::httpError(500), FakeReply::text(kPipelineAnswer)});
    s.language = QStringLiteral("Chinese");
    EXPECT_EQ(run(file(QStringLiteral("retry.txt")), s).classification->category, QStringLiteral("财务"));

    // A time-out ends the file at once, without the second attempt.
    older::OlderTimings t = quickPipelineTimings();
    t.decorator_limit = 0.2;
    ScaledOlderTimings tight(t);
    server.clearLog();
    server.setDefaultReply(FakeReply::slow(std::chrono::seconds(600), kPipelineAnswer)); // until the server stops
    const FileResult slow = run(file(QStringLiteral("slow.txt")), s);
    EXPECT_EQ(slow.error.value_or(QString()), QStringLiteral("文件分类超时: 函数执行超时 (0.2秒)"));
    EXPECT_EQ(server.chatRequestCount(), 1);
    server.stop();
    EXPECT_TRUE(AbandonedCalls::waitUntilNone(std::chrono::seconds(600)));
}

TEST_F(FilePipeline, TheExtensionFallbackTable)
{
    const struct {
        const char* extension;
        const char* chinese;
        const char* english;
        double confidence;
    } rows[] = {
        {".JPG", "图片素材", "Images", 0.5},   {".tiff", "图片素材", "Images", 0.5},       {".pdf", "PDF文档", "PDF Documents", 0.5},
        {".docx", "Word文档", "Word Documents", 0.5}, {".xls", "Excel表格", "Excel Spreadsheets", 0.5},
        {".pptx", "演示文稿", "Presentations", 0.5}, {".md", "文本文件", "Text Files", 0.5}, {".flv", "视频资料", "Videos", 0.5},
        {".aac", "音频文件", "Audio Files", 0.5}, {".gz", "压缩文件", "Archives", 0.5}, {".csv", "文档资料", "Documents", 0.3},
        {"", "文档资料", "Documents", 0.3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extension);
        const QString extension = QString::fromUtf8(row.extension);
        EXPECT_EQ(older::extensionFallback(extension), (FileClassification{QString::fromUtf8(row.chinese), QStringLiteral("general"), row.confidence}));
        EXPECT_EQ(older::extensionFallback(extension, QStringLiteral("English")).category, QString::fromUtf8(row.english));
        EXPECT_EQ(older::extensionFallback(extension, QStringLiteral("english")).category, QString::fromUtf8(row.chinese));
    }
}

TEST_F(FilePipeline, MatchingAgainstTheExistingFolders)
{
    SingleFileSettings s = settings();
    s.enable_cache = false;
    s.match_existing = true;
    s.existing_categories = {QStringLiteral("财务"), QStringLiteral("合同")};

    server.setDefaultReply(FakeReply::text(QStringLiteral("合同")));
    EXPECT_EQ(*run(file(QStringLiteral("a.txt")), s).classification, (FileClassification{QStringLiteral("合同"), QStringLiteral("general"), 1.0}));
    EXPECT_TRUE(server.chatRequests().back().messagesText().contains(QStringLiteral("可选的分类列表：\n财务\n合同")));

    // An answer outside the list is taken as it stands.
    server.setDefaultReply(FakeReply::text(QStringLiteral("旅行")));
    EXPECT_EQ(run(file(QStringLiteral("b.txt")), s).classification->category, QStringLiteral("旅行"));

    // No match: the ordinary classification decides.
    server.clearLog();
    server.queueReplies({FakeReply::text(QStringLiteral("未匹配")), FakeReply::text(kPipelineAnswer)});
    EXPECT_EQ(run(file(QStringLiteral("c.txt")), s).classification->category, QStringLiteral("财务"));
    EXPECT_EQ(server.chatRequestCount(), 2);
    EXPECT_TRUE(appLogText().contains(QStringLiteral("警告：文件 c.txt 无法匹配到任何已有分类，将使用默认分类方式")));
}

TEST_F(FilePipeline, ProgressIsCountedUnderTheLockAndAFailingCallbackIsOnlyLogged)
{
    server.setDefaultReply(FakeReply::text(kPipelineAnswer));
    SingleFileSettings s = settings();
    s.enable_cache = false;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> seen;
    s.progress_callback = [&](int count) {
        if (++inside > 1)
            overlapped = true;
        seen.push_back(count);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
        if (count == 3)
            throw Error(QStringLiteral("RuntimeError"), QStringLiteral("回调坏了"));
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        const QString path = file(QStringLiteral("p/%1.txt").arg(i));
        threads.emplace_back([&, path] { (void)older::process_single_file(recordOf(path), model(), state, s); });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(state.processed_files.size(), 6);
    EXPECT_TRUE(appLogText().contains(QStringLiteral("更新进度时出错: 回调坏了")));

    // Without a total the callback is not called.
    s.total_files = 0;
    seen.clear();
    (void)run(file(QStringLiteral("p/x.txt")), s);
    EXPECT_TRUE(seen.empty());
}

InsertionOrderedMap<CategoryEntry> categoriesWith(std::initializer_list<std::pair<const char*, int>> counts)
{
    InsertionOrderedMap<CategoryEntry> map;
    for (const auto& [name, files] : counts) {
        CategoryEntry& entry = map[QString::fromUtf8(name)];
        for (int i = 0; i < files; ++i)
            entry.subcategories[QStringLiteral("general")].files.push_back({QStringLiteral("/x/%1-%2").arg(name).arg(i), QString::number(i), 1});
    }
    return map;
}

TEST(CategoryNameMatching, NewNamesFindTheNamesPresent)
{
    const struct {
        const char* name;
        InsertionOrderedMap<CategoryEntry> present;
        const char* expected;
    } rows[] = {
        {"PNG", categoriesWith({{"图片", 1}, {"文档资料", 1}}), "图片"},                 // synonym group
        {"图片素材", categoriesWith({{"图片文件", 1}}), "图片文件"},                     // core word
        {"PDF Documents", categoriesWith({{"pdf", 1}}), "pdf"},
        {"合同", categoriesWith({{"租赁合同", 1}, {"劳动合同", 3}}), "劳动合同"},       // more files wins
        {"合同", categoriesWith({{"租赁合同", 2}, {"劳动合同", 2}}), "租赁合同"},       // a tie keeps the earlier
        {"合同", categoriesWith({{"租赁合同", 0}, {"劳动合同", 1}}), "租赁合同"},       // an empty entry counts 1
        {"Travel Photos", categoriesWith({{"travel photos", 1}}), "travel photos"},
        {"财务", categoriesWith({{"合同", 1}}), "财务"},
        {"  ", categoriesWith({{"合同", 1}}), "  "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(older::_match_existing_category(QString::fromUtf8(row.name), row.present), QString::fromUtf8(row.expected));
    }

    // Subcategories are weighed by their files, so the fuller one wins where the organise job would take
    // the first.
    InsertionOrderedMap<SubcategoryEntry> subcategories;
    subcategories[QStringLiteral("租赁合同")].files.push_back({QStringLiteral("/a"), QStringLiteral("a"), 1});
    for (int i = 0; i < 3; ++i)
        subcategories[QStringLiteral("劳动合同")].files.push_back({QStringLiteral("/b%1").arg(i), QStringLiteral("b"), 1});
    EXPECT_EQ(older::_match_existing_category(QStringLiteral("合同"), subcategories), QStringLiteral("劳动合同"));
    EXPECT_EQ(normalize_category_name(QStringLiteral("合同"), subcategories), QStringLiteral("租赁合同"));
}

TEST(CategoryNameMatching, ThePostMergeFoldsNamesThatMeanTheSame)
{
    ScopedTestEnvironment env;
    OrganizedFiles organized;
    organized.categories = categoriesWith({{"图片", 3}, {"PNG", 5}, {"合同", 1}});
    organized.unclassified.push_back({QStringLiteral("/u"), QStringLiteral("u"), {}, QStringLiteral("坏")});
    older::_post_merge_categories(organized);
    ASSERT_EQ(organized.categories.keys(), (QStringList{QStringLiteral("PNG"), QStringLiteral("合同")}));
    EXPECT_EQ(organized.categories.find(QStringLiteral("PNG"))->itemCount(), 8);
    EXPECT_EQ(organized.unclassified.size(), 1u);
    EXPECT_TRUE(appLogText().contains(QStringLiteral("🔄 分类后聚合: 合并 1 个重复分类")));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("  合并: '图片' -> 'PNG'")));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("🔄 聚合完成: 2 个分类")));

    // The merged category's subcategories join the target's by the file-weighed matcher.
    OrganizedFiles subs;
    auto add = [&](const char* category, const char* sub, int files) {
        for (int i = 0; i < files; ++i)
            subs.categories[QString::fromUtf8(category)].subcategories[QString::fromUtf8(sub)].files.push_back(
                {QStringLiteral("/%1/%2/%3").arg(category, sub).arg(i), QString::number(i), 1});
    };
    add("合同文件", "租赁合同", 1);
    add("合同文件", "劳动合同", 3);
    add("合同", "合同", 1);
    older::_post_merge_categories(subs);
    ASSERT_EQ(subs.categories.size(), 1);
    const CategoryEntry& merged = *subs.categories.find(QStringLiteral("合同文件"));
    EXPECT_EQ(merged.subcategories.keys(), (QStringList{QStringLiteral("租赁合同"), QStringLiteral("劳动合同")}));
    EXPECT_EQ(merged.subcategories.find(QStringLiteral("劳动合同"))->files.size(), 4u);

    OrganizedFiles single;
    single.categories = categoriesWith({{"图片", 1}});
    EXPECT_EQ(older::_post_merge_categories(single).categories.keys(), QStringList{QStringLiteral("图片")});
}

TEST(CategoryNameMatching, FilingABlankSubcategoryGoesToGeneralAndNamesAreCleaned)
{
    OrganizedFiles organized;
    organized.categories = categoriesWith({{"图片", 2}});
    const older::FiledPlace png = older::fileIntoCategories(organized, QStringLiteral("/p/a.png"), QStringLiteral("a.png"),
        {QStringLiteral("PNG"), QStringLiteral("  "), 0.7});
    EXPECT_EQ(png.category, QStringLiteral("图片"));
    EXPECT_EQ(png.subcategory, QStringLiteral("general"));
    EXPECT_EQ(*png.record, (OrganizedFileRecord{QStringLiteral("/p/a.png"), QStringLiteral("a.png"), 0.7}));
    EXPECT_EQ(organized.categories.find(QStringLiteral("图片"))->itemCount(), 3);

    const older::FiledPlace odd = older::fileIntoCategories(organized, QStringLiteral("/p/b"), QStringLiteral("b"),
        {QStringLiteral("财务/报表"), QStringLiteral("季度:一"), 0.9});
    EXPECT_EQ(odd.category, Common::sanitize_filename(QStringLiteral("财务/报表")));
    EXPECT_EQ(odd.subcategory, Common::sanitize_filename(QStringLiteral("季度:一")));
    EXPECT_FALSE(odd.category.contains(QLatin1Char('/')));
}

} // namespace
} // namespace zev::test
