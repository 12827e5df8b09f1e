/*
 * Drives the task orchestrator through organise, folder, rename and resume jobs and checks what
 * comes out. In most job tests, marker words written into small files travel in the chat request,
 * a rule on the fake server picks the answer by that word, and the test then checks the result
 * map, the progress values, the checkpoint file and the recorded requests. A job needs a
 * successful init first, which runs a connection test and so adds a request of its own. Other
 * tests call key resolution, rule refinement and path filtering directly. Checkpoint, circuit
 * breaker, configuration and built-in model are process-wide state, so tests set or clear what
 * they depend on.
 */
#include "engine/task_orchestrator.h"

#include "engine/task_checkpoint.h"
#include "foundation/common.h"
#include "models/ai_client_factory.h"
#include "models/circuit_breaker.h"
#include "models/local_model.h"
#include "support/fake_openai_server.h"
#include "support/scoped_environment.h"
#include "support/scripted_chat_model.h"
#include "support/tiny_gguf.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zev::test {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Takes a run-time pointer, so it also converts the const char* fields of the test tables, which
// QStringLiteral cannot do.
QString u(const char* text) { return QString::fromUtf8(text); }
std::string s(const QString& text) { return text.toStdString(); }

// Task options of a job against the fake server, as a user-named local server.
TaskOptions serverOptions(const FakeOpenAIServer& server, const QStringList& files)
{
    // With "local" plus both an address and a model name, the job talks to that server; leaving
    // both out would select a loaded built-in model instead.
    TaskOptions options = json::object();
    // Rename tests pass an empty list here, because rename() receives its paths as an argument.
    options["filelist"] = toJson(files);
    options["onlinemodel"] = "local";
    options["islocal"] = false;
    options["localapiserver"] = s(server.baseUrl());
    // A distinctive key, so that tests can search the error texts for it and prove that it was
    // left out.
    options["localapikey"] = "sk-test-secret";
    options["localmodel"] = "fake-model";
    options["language"] = "chinese";
    options["params"] = json{{"content", true}, {"filename", false}, {"custom_prompt", ""}};
    // Aggregation is off so that categories come back under the names the fake model gave them;
    // ResumeFixture turns it on again.
    options["enable_aggregation"] = false;
    return options;
}

// Shortens the pool's polling interval and removes the pause after a failure, so jobs end quickly.
// Everything else keeps its default, and a test that needs a different item limit changes it on
// its own copy.
OrchestratorServices fastServices()
{
    OrchestratorServices services;
    services.pool_timing.pollInterval = 20ms;
    services.pool_timing.failurePause = 0ms;
    return services;
}

// Progress values reported from any thread.
struct ProgressLog {
    // Mutable so that the const snapshot() can lock it.
    mutable std::mutex mutex;
    std::vector<int> values;
    // The returned function holds a pointer to this log, so the log has to outlive the job that
    // reports into it.
    TaskOrchestrator::ProgressSink sink()
    {
        return [this](int v) {
            std::lock_guard lock(mutex);
            values.push_back(v);
        };
    }
    // Hands out a copy made under the lock, so the caller can compare or index it while a worker
    // might still be reporting.
    std::vector<int> snapshot() const
    {
        std::lock_guard lock(mutex);
        return values;
    }
};

// Gives null when the category, the subcategory or the path is missing, which is why callers
// assert on it before reading a field. The pointer leads into the map passed in, so that map must
// stay alive. An answer without a subcategory is to be looked up under "general".
const OrganizedFileRecord* findFile(const OrganizedFiles& map, const QString& category, const QString& sub, const QString& path)
{
    const CategoryEntry* entry = map.categories.find(category);
    const SubcategoryEntry* subEntry = entry ? entry->subcategories.find(sub) : nullptr;
    if (!subEntry)
        return nullptr;
    for (const OrganizedFileRecord& record : subEntry->files)
        if (record.original_path == path)
            return &record;
    return nullptr;
}

} // namespace

// Five files take five different ways: a plain JSON answer, JSON wrapped in other text, an answer
// without JSON, an office lock file recognised by its "~$" name, and an extension that is not
// supported. The last one appears nowhere in the result, so five inputs give three classified
// files and one unclassified.
TEST(TaskOrchestratorTest, OrganizesAMixedFolderEndToEnd)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QString alpha = writeFile(env.path(QStringLiteral("in/alpha.txt")), "ALPHA 周例会纪要，讨论排期。");
    const QString beta = writeFile(env.path(QStringLiteral("in/beta.md")), "BETA 线性代数复习笔记。");
    const QString gamma = writeFile(env.path(QStringLiteral("in/gamma.txt")), "GAMMA 无法归类的内容。");
    const QString temp = writeFile(env.path(QStringLiteral("in/~$draft.docx")), "lock");
    const QString skipped = writeFile(env.path(QStringLiteral("in/data.xyz")), "XYZ");
    server.whenMessagesContain(QStringLiteral("ALPHA"), FakeReply::text(u(R"({"category": "工作文件", "subcategory": "会议", "confidence": 0.9})")));
    // The thinking block holds a decoy object with another category. The file has to land under
    // the category from the fenced block that follows, so the thinking text must be dropped before
    // the JSON is looked for.
    server.whenMessagesContain(QStringLiteral("BETA"),
        FakeReply::text(u("<think>也许 {\"category\": \"错\"}</think>\n```json\n{\"category\": \"学习资料\", \"subcategory\": \"笔记\", \"confidence\": 0.8}\n```")));
    // Eighty repeats of one character contain no JSON. The file then gets the category of its
    // extension, "文本文件", under "general" with confidence 0.5 instead of being lost.
    server.whenMessagesContain(QStringLiteral("GAMMA"), FakeReply::text(QString(80, QChar(0x5B57))));

    TaskOrchestrator orchestrator(serverOptions(server, {alpha, beta, gamma, temp, skipped}), fastServices());
    QStringList errors;
    ASSERT_TRUE(orchestrator.init([&](const QString& e) { errors << e; }));
    EXPECT_TRUE(errors.isEmpty());
    // The options carry no thread count, so a local server gets the default of four workers.
    EXPECT_EQ(orchestrator.max_worker, 4);

    ProgressLog progress;
    // Atomic because progress may be reported from a thread other than the one that reads the flag
    // below.
    std::atomic_bool checkpointDuringRun{false};
    const TaskOrchestrator::ProgressSink record = progress.sink();
    const OrganizedFiles result = orchestrator.organize([&](int value) {
        // The first value, 1, and the last, 100, are left out: the checkpoint need not be on disk
        // yet at the start, and it is gone once the job has finished. A value in between must find
        // it there.
        if (value > 1 && value < 100 && QFileInfo::exists(TaskCheckpoint::checkpointPath()))
            checkpointDuringRun = true;
        record(value);
    });

    EXPECT_EQ(result.categories.size(), 3);
    EXPECT_EQ(result.classifiedCount(), 3);
    ASSERT_TRUE(findFile(result, u("工作文件"), u("会议"), alpha));
    EXPECT_DOUBLE_EQ(findFile(result, u("工作文件"), u("会议"), alpha)->confidence, 0.9);
    ASSERT_TRUE(findFile(result, u("学习资料"), u("笔记"), beta));
    EXPECT_EQ(findFile(result, u("学习资料"), u("笔记"), beta)->filename, QStringLiteral("beta.md"));
    ASSERT_TRUE(findFile(result, u("文本文件"), u("general"), gamma));
    EXPECT_DOUBLE_EQ(findFile(result, u("文本文件"), u("general"), gamma)->confidence, 0.5);
    ASSERT_EQ(result.unclassified.size(), 1u);
    // The lock file is listed with its reason and without a category attempt. It still counts as a
    // handled file, which the progress values below depend on.
    EXPECT_EQ(result.unclassified[0], (UnclassifiedRecord{temp, QStringLiteral("~$draft.docx"), QString(), u("临时文件")}));

    // Four files count: three classified and the lock file. After file i the value is 95 * i / 4
    // cut to a whole number, so 23.75 gives 23, 47.5 gives 47, 71.25 gives 71, and the fourth
    // gives 95. The 1 marks the start and the 100 the finished job. Counting the unsupported file
    // as well would change every step.
    EXPECT_EQ(progress.snapshot(), (std::vector<int>{1, 23, 47, 71, 95, 100}));
    EXPECT_TRUE(checkpointDuringRun.load());
    EXPECT_FALSE(QFileInfo::exists(TaskCheckpoint::checkpointPath()));
    // Neither the unsupported file nor the lock file may cost a model call, so their text and name
    // must not turn up in any request.
    for (const RecordedRequest& request : server.chatRequests()) {
        EXPECT_FALSE(request.messagesText().contains(QStringLiteral("XYZ")));
        EXPECT_FALSE(request.messagesText().contains(QStringLiteral("~$draft")));
    }
}

TEST(TaskOrchestratorTest, ResumeSkipsRecordedFilesAndMergesTheSavedPart)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QString done = writeFile(env.path(QStringLiteral("in/done.txt")), "DONE earlier");
    const QString left = writeFile(env.path(QStringLiteral("in/left.txt")), "LEFT still to do");
    server.whenMessagesContain(QStringLiteral("LEFT"), FakeReply::text(u(R"({"category": "新分类", "confidence": 0.9})")));
    TaskOptions options = serverOptions(server, {done, left});
    {
        // Builds the checkpoint an earlier run would have left: one of two files recorded. The
        // token from initialize() ties the record to that run, and flush() puts it on disk before
        // the new job looks for it. The options go through resumeOptions() before the resume flag
        // is added to them.
        TaskCheckpoint& checkpoint = task_checkpoint();
        const TaskCheckpoint::RunToken run = checkpoint.initialize(TaskCheckpoint::resumeOptions(options), 2);
        checkpoint.add_classified(run, done, QStringLiteral("done.txt"), u("旧分类"), u("general"), 0.8);
        checkpoint.flush();
    }
    ASSERT_TRUE(TaskCheckpoint::has_checkpoint());
    options["_resume_checkpoint"] = true;

    TaskOrchestrator orchestrator(options, fastServices());
    ASSERT_TRUE(orchestrator.init({}));
    const OrganizedFiles result = orchestrator.organize({});
    // No server rule exists for this file and no request may mention it, so its old category can
    // have come from nowhere but the checkpoint. The other file was classified by the model in
    // this run, which shows that both parts end up in one map.
    EXPECT_TRUE(findFile(result, u("旧分类"), u("general"), done));
    EXPECT_TRUE(findFile(result, u("新分类"), u("general"), left));
    EXPECT_EQ(result.classifiedCount(), 2);
    for (const RecordedRequest& request : server.chatRequests())
        EXPECT_FALSE(request.messagesText().contains(QStringLiteral("DONE")));
    EXPECT_FALSE(QFileInfo::exists(TaskCheckpoint::checkpointPath()));
}

// One job of 16 files whose tree needs every stage of the aggregation: "数据表格" goes under 工作文件 by
// keyword, "照片" folds onto the "图片" before it, and the five categories that no keyword maps are folded
// into two by the model. One worker, so every run records the files in the list's order.
struct ResumeFixture {
    // Text that occurs in the aggregation request but in none of the test files. It tells that
    // call apart from the per-file calls, both when answering and when counting.
    static constexpr const char* kAggregationPrompt = "请分析以下文件分类列表";
    struct File {
        const char* marker;
        const char* category; // empty: an office lock file, never asked
    };
    // The order matters for the interruption test: seven entries stand before IMG1, the lock file
    // among them, so a single worker has recorded exactly seven when IMG1 is asked. Six entries
    // carry "数据表格", and "图片" must come before "照片" for the fold to go in that direction.
    static constexpr File kFiles[] = {{"D0", "数据表格"}, {"IMG0", "图片"}, {"ASTRO0", "天文观测"}, {"D1", "数据表格"},
        {"GARDEN", "园艺种植"}, {"LOCK", ""}, {"D2", "数据表格"}, {"IMG1", "照片"}, {"COOK0", "烹饪食谱"},
        {"D3", "数据表格"}, {"FISH", "钓鱼技巧"}, {"GO", "围棋棋谱"}, {"D4", "数据表格"}, {"D5", "数据表格"},
        {"ASTRO1", "天文观测"}, {"COOK1", "烹饪食谱"}};

    // An entry without a category gets the "~$" prefix that makes it a lock file. The body is
    // "FILE_" plus the marker plus a space, and the rules match with that space included, so a
    // marker cannot match a longer one that begins with the same letters.
    explicit ResumeFixture(ScopedTestEnvironment& env)
    {
        for (const File& file : kFiles) {
            const QString name = *file.category ? QStringLiteral("%1.txt").arg(QLatin1String(file.marker))
                                                : QStringLiteral("~$%1.txt").arg(QLatin1String(file.marker));
            files << writeFile(env.path(QStringLiteral("in/") + name), QByteArray("FILE_") + file.marker + " body");
        }
    }
    // The same answers on every server; `hang` (a marker or the aggregation prompt) is answered only after
    // the server stops.
    static void answer(FakeOpenAIServer& server, const QString& hang = {})
    {
        // Added before the normal answers because the earlier rule has to win: the same request
        // also matches the ordinary rule for that file or for the aggregation.
        if (!hang.isEmpty())
            server.whenMessagesContain(hang, FakeReply::slow(120s, QStringLiteral("{}")));
        server.whenMessagesContain(u(kAggregationPrompt),
            FakeReply::text(u(R"({"aggregation_plan": {"爱好": ["天文观测", "园艺种植", "烹饪食谱"], "技艺": ["钓鱼技巧", "围棋棋谱"]}})")));
        // Lock files get no rule, as they must be settled by name without a call.
        for (const File& file : kFiles)
            if (*file.category)
                server.whenMessagesContain(QStringLiteral("FILE_%1 ").arg(QLatin1String(file.marker)),
                    FakeReply::text(u(R"({"category": "%1", "confidence": 0.9})").arg(u(file.category))));
    }
    TaskOptions options(const FakeOpenAIServer& server) const
    {
        TaskOptions task = serverOptions(server, files);
        // Needed for the tree to be folded at all. The limit of two applies to what the model is
        // asked to fold; the finished tree still has four top categories, since "工作文件" and "图片素材"
        // come from the keyword step.
        task["enable_aggregation"] = true;
        task["max_categories"] = 2;
        return task;
    }
    // Runs one whole job. The tokens are set before init, and a failed init gives an empty map,
    // which then fails the caller's comparison instead of hiding the problem.
    OrganizedFiles run(TaskOptions task, std::stop_token stop = {}, std::stop_token interrupt = {}) const
    {
        TaskOrchestrator orchestrator(std::move(task), fastServices());
        orchestrator.set_stop_token(stop);
        orchestrator.set_interrupt_token(interrupt);
        if (!orchestrator.init({}))
            return {};
        // Set after init, because working out the connection also works out the worker count. One
        // worker makes the recording order follow the file list, and the expected count of seven
        // rests on that.
        orchestrator.max_worker = 1;
        return orchestrator.organize({});
    }
    // Where each file went, one line per file, in path order.
    static std::string placements(const OrganizedFiles& map)
    {
        QStringList lines;
        for (const auto& [name, category] : map.categories)
            for (const auto& [sub, entry] : category.subcategories)
                for (const OrganizedFileRecord& file : entry.files)
                    lines << file.original_path + QStringLiteral(" -> ") + name + QLatin1Char('/') + sub;
        for (const UnclassifiedRecord& record : map.unclassified)
            lines << record.original_path + QStringLiteral(" -> unclassified: ") + record.error;
        // A line starts with the file's path, so sorting the text sorts by path. A resumed job may
        // hold the same files in a different order inside a subcategory, and that difference must
        // not count.
        lines.sort();
        return lines.join(QLatin1Char('\n')).toStdString();
    }
    // Keeps the order of the map, which placements() loses by sorting. Comparing both catches a
    // tree with the right contents but its categories in a different order.
    static std::string names(const OrganizedFiles& map) { return map.categories.keys().join(QLatin1Char(' ')).toStdString(); }
    static int aggregationCalls(const FakeOpenAIServer& server)
    {
        int calls = 0;
        for (const RecordedRequest& request : server.chatRequests())
            calls += request.messagesText().contains(u(kAggregationPrompt)) ? 1 : 0;
        return calls;
    }

    // Paths in the order of kFiles. They are shared by the reference job and the resumed ones, so
    // the placement texts can be compared directly.
    QStringList files;
};

// Polls every 10 ms until the condition holds or the limit has passed. The condition is tested
// before the clock, so it gets at least one try. A steady clock is used because a change of the
// system time must not shorten or stretch the wait.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 600s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Pins the fault where a resumed job's tree depended on the interruption: the saved part was merged after
// only the new files had been aggregated (and a resume with nothing left was not aggregated at all), so a
// category stood both as "数据表格" and as "工作文件/数据表格". The interruption is a window closing during
// the job: the job stops and keeps its checkpoint, with every file it recorded.
TEST(TaskOrchestratorTest, AnInterruptedJobResumesToTheTreeOfAnUninterruptedOne)
{
    ScopedTestEnvironment env;
    const ResumeFixture fixture(env);
    FakeOpenAIServer reference;
    ResumeFixture::answer(reference);
    // The job without interruption supplies the expected tree. The checks that follow make sure
    // this reference really went through the stages, since two equally wrong trees would otherwise
    // compare as equal.
    const OrganizedFiles whole = fixture.run(fixture.options(reference));
    const std::string expected = ResumeFixture::placements(whole);
    // Fifteen classified files and one lock file make sixteen; a failed init would give zero here.
    ASSERT_EQ(whole.classifiedCount() + qsizetype(whole.unclassified.size()), 16) << expected;
    EXPECT_EQ(ResumeFixture::names(whole), "工作文件 图片素材 爱好 技艺");
    EXPECT_EQ(whole.categories.find(u("工作文件"))->subcategories.find(u("数据表格"))->files.size(), 6u);
    EXPECT_EQ(whole.categories.find(u("图片素材"))->subcategories.find(u("图片"))->files.size(), 2u);
    EXPECT_EQ(ResumeFixture::aggregationCalls(reference), 1);
    // The reference job must leave nothing behind, otherwise the checkpoint found after the
    // interruption could be its own.
    ASSERT_FALSE(TaskCheckpoint::has_checkpoint());

    struct Row {
        const char* name;
        // Found in the text of the request that stays unanswered, so seeing that request tells how
        // far the job has come.
        QString hang;      // what is under way when the window closes
        int recordedFirst; // files in the checkpoint then
    };
    // The first row stops in the middle of classification. In the second all sixteen files are
    // recorded and just the aggregation is open, so the resumed job has no file left to ask about
    // but still has to fold the tree.
    for (const Row& row : {Row{"after 7 of 16 files", QStringLiteral("FILE_IMG1 "), 7},
                           Row{"while the model aggregates", u(ResumeFixture::kAggregationPrompt), 16}}) {
        SCOPED_TRACE(row.name);
        {
            // The block ends the first server before the second job starts, so no answer from the
            // interrupted run can mix with the resumed one.
            FakeOpenAIServer first;
            ResumeFixture::answer(first, row.hang);
            std::stop_source stop;
            std::stop_source interrupt;
            // The thread works on locals of this block by reference, so it has to be joined before
            // the block ends.
            std::thread job([&] { fixture.run(fixture.options(first), stop.get_token(), interrupt.get_token()); });
            // Once the hanging request has arrived, the single worker has finished the files
            // before it and cannot go further. Stopping at that point gives the same checkpoint
            // each time, whatever the speed of the machine.
            const bool reached = waitUntil([&] {
                for (const RecordedRequest& request : first.chatRequests())
                    if (request.messagesText().contains(row.hang))
                        return true;
                return false;
            });
            // The interrupt token is set before the stop token, so that a job woken by the stop
            // already finds the mark that tells it to keep its checkpoint.
            interrupt.request_stop();
            stop.request_stop();
            job.join();
            // Asserted after the join on purpose: a failed ASSERT returns from the test at once,
            // and destroying a thread that is still joinable would end the whole process.
            ASSERT_TRUE(reached);
        }
        ASSERT_TRUE(TaskCheckpoint::has_checkpoint());
        // The count includes the lock file: D0, IMG0, ASTRO0, D1, GARDEN, LOCK and D2 make seven
        // in the first row.
        EXPECT_EQ((*TaskCheckpoint::load())["processed_count"], row.recordedFirst);

        FakeOpenAIServer second;
        ResumeFixture::answer(second);
        TaskOptions resumed = fixture.options(second);
        resumed["_resume_checkpoint"] = true;
        const OrganizedFiles result = fixture.run(resumed);
        EXPECT_EQ(ResumeFixture::placements(result), expected);
        EXPECT_EQ(ResumeFixture::names(result), ResumeFixture::names(whole));
        // One aggregation over the saved and the new files together. In the second row this also
        // shows that the interrupted aggregation is made up for although no file was left.
        EXPECT_EQ(ResumeFixture::aggregationCalls(second), 1);
        // D0 is first in the list and so recorded in both rows; asking about it again would mean
        // the checkpoint was not used.
        for (const RecordedRequest& request : second.chatRequests())
            EXPECT_FALSE(request.messagesText().contains(QStringLiteral("FILE_D0 ")));
        EXPECT_FALSE(QFileInfo::exists(TaskCheckpoint::checkpointPath()));
    }
}

TEST(TaskOrchestratorTest, HangingFileIsListedOnceAsTimedOut)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QString slow = writeFile(env.path(QStringLiteral("in/slow.txt")), "SLOW content that hangs");
    const QString quick = writeFile(env.path(QStringLiteral("in/quick.txt")), "QUICK content");
    // Ten minutes is far beyond the item limit computed below unless the quick job is extremely
    // slow, so the answer does not arrive while the job waits.
    server.whenMessagesContain(QStringLiteral("SLOW"), FakeReply::slow(600s, u(R"({"category": "迟到"})")));
    server.whenMessagesContain(QStringLiteral("QUICK"), FakeReply::text(u(R"({"category": "准时"})")));
    // The slow file runs out of the item limit by construction; the quick one gets many times what it costs on
    // this machine now, measured in a job of its own.
    const auto measured = std::chrono::steady_clock::now();
    {
        TaskOrchestrator alone(serverOptions(server, {quick}), fastServices());
        ASSERT_TRUE(alone.init({}));
        ASSERT_EQ(alone.organize({}).classifiedCount(), 1);
    }
    // Covers the start with its connection test as well as the job, so it overstates the cost of
    // one file and errs on the generous side.
    const auto quickCost = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - measured);
    OrchestratorServices services = fastServices();
    // Twenty times the measured cost, but at least 5 s. A cost of 100 ms would give 2 s and is
    // raised to 5 s; a cost of 400 ms gives 8 s.
    services.organize_item_limit = std::max<std::chrono::milliseconds>(5s, 20 * quickCost);

    TaskOrchestrator orchestrator(serverOptions(server, {slow, quick}), services);
    ASSERT_TRUE(orchestrator.init({}));
    ProgressLog progress;
    const OrganizedFiles result = orchestrator.organize(progress.sink());
    ASSERT_EQ(result.unclassified.size(), 1u);
    EXPECT_EQ(result.unclassified[0].original_path, slow);
    // The expected text is the same whatever limit this test has worked out; it does not follow
    // the value set above.
    EXPECT_EQ(result.unclassified[0].error, u("处理超时 (150秒)"));
    EXPECT_FALSE(result.categories.contains(u("迟到")));
    EXPECT_TRUE(findFile(result, u("准时"), u("general"), quick));
    // A file that times out counts as handled too, so progress still reaches 95 after the last
    // file and then 100.
    EXPECT_EQ(progress.snapshot().back(), 100);
    EXPECT_EQ(progress.snapshot()[progress.snapshot().size() - 2], 95);
}

// Pins the isolation of jobs: the late answer of an abandoned job's worker must not reach the next job.
TEST(TaskOrchestratorTest, LaterJobNeverSeesAnAbandonedJobsResults)
{
    // The times are chosen to overlap. The first job gives up after about 200 ms while its answer
    // is due at 600 ms; the second job waits 1500 ms for its own answer. The late answer therefore
    // arrives while the second job is running, which is the moment when a shared result queue
    // would mix them up.
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QString old = writeFile(env.path(QStringLiteral("a/old.txt")), "OLDJOB content");
    const QString fresh = writeFile(env.path(QStringLiteral("b/new.txt")), "NEWJOB content");
    server.whenMessagesContain(QStringLiteral("OLDJOB"), FakeReply::slow(600ms, u(R"({"category": "旧任务"})")));
    server.whenMessagesContain(QStringLiteral("NEWJOB"), FakeReply::slow(1500ms, u(R"({"category": "新任务"})")));
    OrchestratorServices services = fastServices();
    services.organize_item_limit = 200ms;

    TaskOrchestrator first(serverOptions(server, {old}), services);
    ASSERT_TRUE(first.init({}));
    const OrganizedFiles abandoned = first.organize({});
    ASSERT_EQ(abandoned.unclassified.size(), 1u);

    // Raised far above the 1500 ms reply, so the new file cannot time out and the test turns on
    // the late answer alone.
    services.organize_item_limit = 600s;
    TaskOrchestrator second(serverOptions(server, {fresh}), services);
    ASSERT_TRUE(second.init({}));
    const OrganizedFiles result = second.organize({});
    EXPECT_EQ(result.classifiedCount(), 1);
    EXPECT_TRUE(findFile(result, u("新任务"), u("general"), fresh));
    EXPECT_FALSE(result.categories.contains(u("旧任务")));
    EXPECT_TRUE(result.unclassified.empty());
}

TEST(TaskOrchestratorTest, RenameRetriesAnEchoedNameOnceWithTheHardRequirement)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QString echoed = writeFile(env.path(QStringLiteral("in/Budget.txt")), "ECHO 预算明细：办公用品采购三万元。");
    const QString stubborn = writeFile(env.path(QStringLiteral("in/Same.txt")), "STUBBORN 一份总是被原样命名的文件。");
    // Has to be added before the plain ECHO rule: the retry carries both the file's content and
    // the hard requirement, and the other order would answer it with the old name again.
    server.addRule(
        [](const RecordedRequest& r) {
            return r.messagesText().contains(QStringLiteral("ECHO")) && r.messagesText().contains(u("[强制要求]"));
        },
        FakeReply::text(u("办公用品采购预算")));
    // The answer equals the file name without its extension, which counts as no new name and leads
    // to one more call with the hard requirement.
    server.whenMessagesContain(QStringLiteral("ECHO"), FakeReply::text(QStringLiteral("Budget")));
    // Differs from "Same.txt" in case alone. It is still treated as the old name, and the second
    // call gets the same answer because no rule for the retry matches this file.
    server.whenMessagesContain(QStringLiteral("STUBBORN"), FakeReply::text(QStringLiteral("same")));

    TaskOrchestrator orchestrator(serverOptions(server, {}), fastServices());
    ASSERT_TRUE(orchestrator.init({}));
    std::vector<std::tuple<QString, bool, QString>> statuses;
    int finished = 0;
    TaskOrchestrator::RenameSinks sinks;
    sinks.status_changed = [&](const QString& path, bool busy, const QString& text) { statuses.emplace_back(path, busy, text); };
    sinks.thread_finished = [&] { ++finished; };
    const RenameResultMap results = orchestrator.rename({echoed, stubborn}, sinks);

    EXPECT_EQ(*results.find(echoed), u("办公用品采购预算.txt"));
    EXPECT_EQ(*results.find(stubborn), u("Same.txt")); // the model kept the name: its own name, not the marker
    EXPECT_EQ(finished, 1);
    // One final report per file. The retry inside the job must not show up as a further status.
    ASSERT_EQ(statuses.size(), 2u);
    for (const auto& [path, busy, text] : statuses) {
        EXPECT_FALSE(busy);
        // A kept name is shown on the row as "未更改", while the result map holds the file's real
        // name, so the two must be read differently.
        EXPECT_EQ(text, path == echoed ? u("办公用品采购预算.txt") : u("未更改"));
    }
    // Counts retries for the stubborn file alone, by its name in the prompt. It was echoed twice
    // but asked again once, so the retry does not repeat itself.
    int retries = 0;
    for (const RecordedRequest& request : server.chatRequests())
        if (request.messagesText().contains(u("[强制要求] 上一次生成的文件名 \"Same.txt\" 与原文件名相同")))
            ++retries;
    EXPECT_EQ(retries, 1);

    // An empty list still reports that the thread has finished, so a caller waiting for that
    // signal is not left hanging.
    const RenameResultMap none = orchestrator.rename({}, sinks);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(finished, 2);
}

// Pins the fault where a file whose model call failed (HTTP 500, a lost connection) was reported like one the
// model kept the name of ("未更改", and the marker for both in the map), and a lost connection was told by no
// box at all: a failure is the marker in the map and on the row, a kept name is the file's own name and
// "未更改", and calls that could not reach the model tell the error sink once.
TEST(TaskOrchestratorTest, RenameTellsAFailedCallFromAKeptNameAndALostConnectionOnce)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QString kept = writeFile(env.path(QStringLiteral("in/Notes.txt")), "KEEPNAME 会议记录与待办事项的整理。");
    const QString broken = writeFile(env.path(QStringLiteral("in/holiday photo.txt")), "BROKEN 暑假旅行的照片说明文字。");
    const QString named = writeFile(env.path(QStringLiteral("in/x.txt")), "NAMED 第三季度销售数据的汇总表。");
    // Three outcomes in one job: a name that differs in case alone and so counts as kept, a failed
    // call, and a real new name. The failure must leave the other two untouched.
    server.whenMessagesContain(QStringLiteral("KEEPNAME"), FakeReply::text(QStringLiteral("notes")));
    server.whenMessagesContain(QStringLiteral("BROKEN"), FakeReply::httpError(500));
    server.whenMessagesContain(QStringLiteral("NAMED"), FakeReply::text(u("三季度销售汇总")));

    TaskOrchestrator orchestrator(serverOptions(server, {}), fastServices());
    QStringList errors;
    ASSERT_TRUE(orchestrator.init([&](const QString& e) { errors << e; }));
    // Holds the last text per path; a later report for the same row replaces the earlier one.
    QHash<QString, QString> rowTexts;
    TaskOrchestrator::RenameSinks sinks;
    sinks.status_changed = [&](const QString& path, bool, const QString& text) { rowTexts.insert(path, text); };
    const RenameResultMap results = orchestrator.rename({kept, broken, named}, sinks);
    const QString marker = QString::fromUtf8(kRenameFailureMarker);
    EXPECT_EQ(*results.find(kept), QStringLiteral("Notes.txt"));
    EXPECT_EQ(rowTexts.value(kept), u("未更改"));
    EXPECT_EQ(*results.find(broken), marker);
    EXPECT_EQ(rowTexts.value(broken), marker);
    EXPECT_EQ(*results.find(named), u("三季度销售汇总.txt"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString(); // the server answered

    // The server goes away after the start: every file fails, and the sink hears it once, without the key,
    // in the job's language.
    TaskOptions englishOptions = serverOptions(server, {});
    englishOptions["language"] = "English";
    TaskOrchestrator english(englishOptions, fastServices());
    QStringList englishErrors;
    // Must run before the server stops, since init tests the connection and would fail without it.
    ASSERT_TRUE(english.init([&](const QString& e) { englishErrors << e; }));
    server.stop();
    const QString other = writeFile(env.path(QStringLiteral("in/y.txt")), "NAMED 又一份销售数据。");
    // Pairs an orchestrator with the list its error sink writes to. That sink was handed over at
    // init and is still used by the later rename, so the list is cleared before each job.
    struct Job {
        TaskOrchestrator* orchestrator;
        QStringList* errors;
        QString told;
    };
    for (const Job& job : {Job{&orchestrator, &errors, u("无法连接到AI模型，2 个文件没有获得新名称：")},
                           Job{&english, &englishErrors, QStringLiteral("The AI model could not be reached; 2 file(s) got no new name: ")}}) {
        SCOPED_TRACE(job.told.toStdString());
        job.errors->clear();
        rowTexts.clear();
        const RenameResultMap lost = job.orchestrator->rename({named, other}, sinks);
        EXPECT_EQ(*lost.find(named), marker);
        EXPECT_EQ(*lost.find(other), marker);
        EXPECT_EQ(rowTexts.value(other), marker);
        ASSERT_EQ(job.errors->size(), 1);
        // Just the beginning is compared: the fixed wording and the number of files, two here.
        // What follows the colon is the detail of the connection failure and is left open.
        EXPECT_TRUE(job.errors->at(0).startsWith(job.told)) << job.errors->at(0).toStdString();
        EXPECT_FALSE(job.errors->at(0).contains(QStringLiteral("sk-test-secret")));
    }
}

TEST(TaskOrchestratorTest, RenameSingleFileReportsOnce)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QString file = writeFile(env.path(QStringLiteral("in/x.txt")), "SINGLE 项目周报第十二期内容。");
    server.whenMessagesContain(QStringLiteral("SINGLE"), FakeReply::text(u("项目周报第十二期")));
    TaskOptions options = serverOptions(server, {});
    options["language"] = "english";
    TaskOrchestrator orchestrator(options, fastServices());
    ASSERT_TRUE(orchestrator.init({}));
    QStringList reports;
    // The name is returned and also reported, with the file's extension put back after the model's
    // answer.
    EXPECT_EQ(orchestrator.renameSingleFile(file, [&](const QString& t) { reports << t; }), u("项目周报第十二期.txt"));
    EXPECT_EQ(reports, QStringList{u("项目周报第十二期.txt")});
    // The job's language decides this text; the options say "english" here in lower case, and
    // "English" in the rename test above.
    EXPECT_EQ(orchestrator.noChangeText(), QStringLiteral("No change"));
    // A kept name comes back as the file's own name, a failed call as the marker.
    const QString weekly = writeFile(env.path(QStringLiteral("in/Weekly.txt")), "WEEKLY 每周例会的记录内容。");
    const QString broken = writeFile(env.path(QStringLiteral("in/b.txt")), "BROKEN 无法命名的文件内容。");
    server.whenMessagesContain(QStringLiteral("WEEKLY"), FakeReply::text(QStringLiteral("weekly")));
    server.whenMessagesContain(QStringLiteral("BROKEN"), FakeReply::httpError(500));
    // Called without a report function, so the returned name has to be enough by itself.
    EXPECT_EQ(orchestrator.renameSingleFile(weekly, {}), QStringLiteral("Weekly.txt"));
    EXPECT_EQ(orchestrator.renameSingleFile(broken, {}), QString::fromUtf8(kRenameFailureMarker));
}

TEST(TaskOrchestratorTest, OrganizesFoldersByName)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    // Two files in the same folder must lead to one entry for that folder and one model call, not
    // two.
    const QString one = writeFile(env.path(QStringLiteral("root/Photos2023/a.txt")), "a");
    const QString two = writeFile(env.path(QStringLiteral("root/Photos2023/b.txt")), "b");
    QDir().mkpath(env.path(QStringLiteral("root/Invoices")));
    server.whenMessagesContain(QStringLiteral("Photos2023"), FakeReply::text(u(R"({"category": "图片素材", "subcategory": "", "confidence": 0.9})")));
    // Without JSON the folder goes to "其他" with its own name as the subcategory and a confidence
    // of 0.3, so a useless answer still leaves it in the tree.
    server.whenMessagesContain(QStringLiteral("Invoices"), FakeReply::text(u("not json at all, just a long sentence about the folder")));
    TaskOptions options = serverOptions(server, {one, two, env.path(QStringLiteral("root/Invoices"))});
    TaskOrchestrator orchestrator(options, fastServices());
    ASSERT_TRUE(orchestrator.init({}));
    ProgressLog progress;
    const OrganizedFiles result = orchestrator.organize_folders(progress.sink());

    // An empty subcategory in the answer is stored under "general". The category is checked for
    // null before it is searched, so a missing one fails the assertion instead of crashing the
    // test.
    const SubcategoryEntry* photos = result.categories.find(u("图片素材")) ? result.categories.find(u("图片素材"))->subcategories.find(u("general")) : nullptr;
    ASSERT_TRUE(photos);
    ASSERT_EQ(photos->folders.size(), 1u);
    EXPECT_EQ(photos->folders[0].folder_name, QStringLiteral("Photos2023"));
    const SubcategoryEntry* other = result.categories.find(u("其他")) ? result.categories.find(u("其他"))->subcategories.find(u("Invoices")) : nullptr;
    ASSERT_TRUE(other);
    EXPECT_DOUBLE_EQ(other->folders[0].confidence, 0.3);
    EXPECT_EQ(progress.snapshot().front(), 1);
    EXPECT_EQ(progress.snapshot().back(), 100);
    EXPECT_EQ(server.chatRequestCount(), 3); // the connection test and one per folder
}

TEST(TaskOrchestratorTest, FailingInitEmitsOneErrorText)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    // No rule or queued answer comes before this, so the connection test is the call that gets the
    // 401.
    server.setDefaultReply(FakeReply::httpError(401));
    TaskOrchestrator orchestrator(serverOptions(server, {}), fastServices());
    QStringList errors;
    EXPECT_FALSE(orchestrator.init([&](const QString& e) { errors << e; }));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u("测试AI连通性错误: ")));
    EXPECT_FALSE(errors[0].contains(QStringLiteral("sk-test-secret")));
    // The failed test is also kept as the address tested and the test's text alone.
    ASSERT_TRUE(orchestrator.connectionTestFailure());
    EXPECT_EQ(orchestrator.connectionTestFailure()->address, server.baseUrl());
    // The shown error is the prefix followed by the stored detail, so the two texts must stay in
    // step.
    EXPECT_EQ(u("测试AI连通性错误: ") + orchestrator.connectionTestFailure()->detail, errors[0]);

    // A job started without init has no usable connection and is refused with an Error.
    TaskOrchestrator uninitialised(serverOptions(server, {}), fastServices());
    EXPECT_THROW(uninitialised.organize({}), Error);
}

// Regression: with a key the provider refuses on every call (the connection test having passed), every file
// silently fell back to a category from its extension and the apply reported full success. A refusal
// before any call succeeded stops the job with the provider's message; other failed calls are noted in
// the result so the result page can say how many files fell back.
TEST(TaskOrchestratorTest, ARefusedKeyStopsTheJobAndOtherFailedCallsAreNoted)
{
    struct Case {
        const char* name;
        int status;
        bool stops;
    };
    const Case cases[] = {
        { "401 refused key", 401, true },
        { "403 forbidden", 403, true },
        { "500 server error", 500, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestEnvironment env;
        FakeOpenAIServer server;
        // A queued reply is used before the default one. The connection test takes it, and the
        // calls for the files then get the failure.
        server.queueReplies({FakeReply::text(u("你好"))}); // the connection test passes
        // The provider's message repeats the key, which makes it possible to check that the
        // message is passed on while the key is removed from it.
        server.setDefaultReply(FakeReply::httpError(c.status, R"({"error":{"message":"invalid key sk-test-secret"}})"));
        QStringList files;
        // Twelve files are well above the four workers, so a job that stops early can be told from
        // one that asks about all of them.
        for (int i = 0; i < 12; ++i)
            files << writeFile(env.path(QStringLiteral("in/f%1.txt").arg(i)), "content " + QByteArray::number(i));

        TaskOrchestrator orchestrator(serverOptions(server, files), fastServices());
        QStringList errors;
        ASSERT_TRUE(orchestrator.init([&](const QString& e) { errors << e; }));
        const OrganizedFiles result = orchestrator.organize({});
        EXPECT_EQ(orchestrator.stoppedByRefusedKey(), c.stops);
        if (c.stops) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(u("认证失败"))) << s(errors[0]);
            EXPECT_TRUE(errors[0].contains(u("invalid key"))) << s(errors[0]);
            EXPECT_FALSE(errors[0].contains(QStringLiteral("sk-test-secret")));
            // With four workers the bound is 1 + 4 * 2 = 9 calls, below the thirteen that one test
            // and twelve files would take at the least.
            EXPECT_EQ(result.classifiedCount(), 0);
            // The workers stop asking: at most one round of calls per worker after the test.
            EXPECT_LE(server.chatRequestCount(), 1 + orchestrator.max_worker * 2);
            EXPECT_FALSE(QFileInfo::exists(TaskCheckpoint::checkpointPath()));
        } else {
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(result.classifiedCount(), 12);
            ASSERT_TRUE(result.processing_info.has_value());
            // Every file fell back to its extension, so this number is exact. The number of failed
            // calls is checked as a minimum, because one file may cost more than one call.
            EXPECT_EQ((*result.processing_info)["fallback_files"], 12);
            EXPECT_GE((*result.processing_info)["failed_model_calls"].get<int>(), 12);
            EXPECT_FALSE(QString::fromStdString((*result.processing_info)["last_model_error"].get<std::string>())
                             .contains(QStringLiteral("sk-test-secret")));
        }
    }
}

TEST(TaskOrchestratorTest, ProviderResolutionTable)
{
    ScopedTestEnvironment env;
    // A shared address and key plus a separate file-extract key. The DeepSeek and Qwen keys stay
    // unset, which lets the rows show whether the shared key leaks into them.
    ASSERT_TRUE(Common::configset({{QStringLiteral("url"), QStringLiteral("https://proxy.example/v1")},
        {QStringLiteral("key"), QStringLiteral("sk-shared")}, {QStringLiteral("moonshotkey"), QStringLiteral("ms-key")}}));
    struct Case {
        const char* onlinemodel;
        ModelConnectionRecord chat;
        // Empty when no vision record is expected at all, as in the chatgpt row.
        std::optional<ModelConnectionRecord> vision;
        int workers;
    };
    const ProviderEndpoints endpoints;
    const ModelConnectionRecord moonshot{endpoints.moonshot, QStringLiteral("ms-key"), QStringLiteral("moonshot-v1-8k")};
    const ModelConnectionRecord doubao{endpoints.volcengine_ark, QString(), QStringLiteral("doubao-seed-1-6-vision-250815")};
    // The shared address and key belong to the chatgpt row. The other two use their own endpoint
    // with an empty key, so a key meant for one provider is not sent to another.
    const Case cases[] = {
        {"chatgpt", {QStringLiteral("https://proxy.example/v1"), QStringLiteral("sk-shared"), QStringLiteral("gpt-4")}, std::nullopt, 10},
        {"deepseek", {endpoints.deepseek, QString(), QStringLiteral("deepseek-chat")}, doubao, 10},
        {"qwen", {endpoints.dashscope, QString(), QStringLiteral("qwen-plus")}, doubao, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onlinemodel);
        TaskOptions options = json::object();
        options["onlinemodel"] = c.onlinemodel;
        TaskOrchestrator orchestrator(options);
        // Called without init, so the resolution is checked with no connection test and no
        // network.
        const auto [ok, record] = orchestrator._resolve_api_keys();
        EXPECT_TRUE(ok);
        EXPECT_EQ(record.url, c.chat.url);
        EXPECT_EQ(record.key, c.chat.key);
        EXPECT_EQ(record.model, c.chat.model);
        // The file-extract provider has its own record: the chat key never goes to it.
        ASSERT_TRUE(orchestrator.moonshot_info);
        EXPECT_EQ(orchestrator.moonshot_info->key, moonshot.key);
        EXPECT_EQ(orchestrator.moonshot_info->url, moonshot.url);
        EXPECT_EQ(orchestrator.doubao_info.has_value(), c.vision.has_value());
        if (c.vision) {
            EXPECT_EQ(orchestrator.doubao_info->model, c.vision->model);
        }
        // Online providers default to ten workers, whereas a local server gets four.
        EXPECT_EQ(orchestrator.max_worker, c.workers);
    }
}

TEST(TaskOrchestratorTest, LocalResolutionAndWorkerCounts)
{
    ScopedTestEnvironment env;
    struct Case {
        const char* threads;
        int workers;
    };
    // The thread count is held between 4 and 50: "2" is raised to 4, "80" cut to 50 and "12" kept.
    // Text that is no number, and zero, end at 4 as well.
    for (const Case& c : {Case{"2", 4}, Case{"80", 50}, Case{"many", 4}, Case{"12", 12}, Case{"0", 4}}) {
        SCOPED_TRACE(c.threads);
        // The address has spaces on both sides, which must be trimmed before use.
        TaskOptions options = json{{"onlinemodel", "local"}, {"localapiserver", " http://127.0.0.1:1/v1 "},
            {"localapikey", "k"}, {"localmodel", "m"}, {"thread_count", c.threads}};
        TaskOrchestrator orchestrator(options);
        const auto [ok, record] = orchestrator._resolve_api_keys();
        EXPECT_EQ(record.url, QStringLiteral("http://127.0.0.1:1/v1"));
        EXPECT_EQ(orchestrator.max_worker, c.workers);
        EXPECT_FALSE(orchestrator._use_builtin_model);
        // The key given for the local server must not reach the file-extract provider.
        EXPECT_NE(orchestrator.moonshot_info->key, QStringLiteral("k"));
    }

    OrchestratorServices services;
    // Stands in for a loaded model, so no model file is needed. The file name at the end of the
    // path is expected as the model name.
    services.builtin_model = [] { return BuiltinModelState{true, QStringLiteral("/models/qwen2.5-1.5b.gguf")}; };
    int builtinTests = 0;
    // Counts its calls, to show that init tests the built-in model once through this function and
    // not over a server.
    services.test_builtin_model = [&] {
        ++builtinTests;
        return ConnectionTestResult{true, QStringLiteral("ok")};
    };
    TaskOrchestrator builtin(json{{"onlinemodel", "local"}}, services);
    ASSERT_TRUE(builtin.init({}));
    EXPECT_EQ(builtin.aiinfo->url, QStringLiteral("builtin://local"));
    EXPECT_EQ(builtin.aiinfo->key, QStringLiteral("builtin"));
    EXPECT_EQ(builtin.aiinfo->model, QStringLiteral("qwen2.5-1.5b.gguf"));
    // The built-in model gets one worker, below the minimum of four that holds for a local server.
    EXPECT_EQ(builtin.max_worker, 1);
    EXPECT_EQ(builtinTests, 1);

    // The sentinel without a loaded model reaches the connection test, which names the missing model.
    TaskOrchestrator missing(json{{"onlinemodel", "local"}, {"localapiserver", "builtin://local"}});
    QStringList errors;
    EXPECT_FALSE(missing.init([&](const QString& e) { errors << e; }));
    EXPECT_EQ(errors, QStringList{u("测试AI连通性错误: 模型未加载，请先加载模型")});
    EXPECT_FALSE(missing.connectionTestFailure()); // no server to check
}

TEST(TaskOrchestratorTest, TheDefaultServicesUseTheProcessBuiltInModel)
{
    ScopedTestEnvironment env;
    const QString modelFile = env.path(QStringLiteral("tiny.gguf"));
    ASSERT_TRUE(writeTinyGguf(modelFile, {{"测试", "成功"}}));
    // Loads into the process-wide model that the default services look at, so this must happen
    // before the orchestrator below starts.
    ASSERT_TRUE(get_local_model().load(modelFile, 1024, 0, 2));

    // Neither server nor model configured: the loaded built-in model is used, and its test really runs.
    TaskOrchestrator orchestrator(json{{"onlinemodel", "local"}, {"thread_count", "12"}});
    QStringList errors;
    ASSERT_TRUE(orchestrator.init([&](const QString& e) { errors << e; })) << errors.join('\n').toStdString();
    EXPECT_TRUE(orchestrator._use_builtin_model);
    EXPECT_EQ(orchestrator.aiinfo->url, QStringLiteral("builtin://local"));
    EXPECT_EQ(orchestrator.aiinfo->model, QStringLiteral("tiny.gguf"));
    // The thread count of 12 in the options is ignored for the built-in model.
    EXPECT_EQ(orchestrator.max_worker, 1);
    // The model belongs to the whole process; left loaded, it could be picked up by a later test
    // that names no server.
    get_local_model().unload();
}

TEST(TaskOrchestratorTest, RuleRefinementTable)
{
    struct Case {
        std::optional<const char*> answer; // nullopt: the call fails
        const char* prompt;
        const char* dimension;
        bool needsContent;
    };
    // The first row answers that no content is needed, yet the author dimension forces it to true.
    // The second accepts words before the object and keeps false for the type dimension. A nested
    // object, an answer without JSON and a failed call all lead back to the original rule with the
    // dimension "content" and content needed.
    const Case cases[] = {
        {R"({"refined_prompt": "按作者姓名分类", "classification_dimension": "author", "needs_content": false})", "按作者姓名分类", "author", true},
        {R"(好的 {"refined_prompt": "按扩展名分类", "classification_dimension": "type", "needs_content": false})", "按扩展名分类", "type", false},
        {R"({"refined_prompt": "x", "extra": {"a": 1}, "classification_dimension": "type"})", "原规则", "content", true},
        {"没有JSON", "原规则", "content", true},
        {std::nullopt, "原规则", "content", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("failure"));
        auto script = std::make_shared<ChatScript>();
        // An empty answer becomes a scripted failure, so the same table covers both a bad answer
        // and a call that gives none.
        script->push(c.answer ? ScriptedStep::reply(u(*c.answer)) : ScriptedStep::fail(QStringLiteral("HTTPError"), QStringLiteral("Error code: 400")));
        AIConfig config;
        config.api_base = QStringLiteral("http://127.0.0.1:9/v1");
        // The script's maker supplies the chat model, so the address above is not contacted.
        AIClientFactory factory(config, script->maker());
        const RefinedRule rule = TaskOrchestrator::_refine_prompt(factory, u("原规则"), QStringLiteral("Chinese"));
        // The original rule is passed in as the fallback and comes back when the refinement gave
        // nothing usable.
        EXPECT_EQ(rule.ruleText(u("原规则")), u(c.prompt));
        EXPECT_EQ(rule.dimension(), u(c.dimension));
        EXPECT_EQ(rule.needsContent(), c.needsContent);
    }
}

TEST(TaskOrchestratorTest, FileFilterAndFolderScan)
{
    ScopedTestEnvironment env;
    const QString upper = writeFile(env.path(QStringLiteral("in/Photo.JPG")), "x");
    const QString text = writeFile(env.path(QStringLiteral("in/notes.txt")), "x");
    writeFile(env.path(QStringLiteral("in/noext")), "x");
    writeFile(env.path(QStringLiteral("in/odd.xyz")), "x");
    // Eight entries, two kept. "Photo.JPG" shows that the extension is compared without regard to
    // case, and the object shows that a path may come under "original_path". A file without
    // extension, a folder, a missing file, an unsupported extension, an empty path and a number
    // are left out without an error.
    json list = json::array({s(upper), s(env.path(QStringLiteral("in/noext"))), s(env.path(QStringLiteral("in"))),
        s(env.path(QStringLiteral("in/missing.txt"))), s(env.path(QStringLiteral("in/odd.xyz"))), json{{"original_path", s(text)}},
        json{{"file_path", ""}}, 5});
    const auto [files, count] = TaskOrchestrator::_filter_files(list);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(files, (std::vector<FileItem>{{upper, QStringLiteral("Photo.JPG")}, {text, QStringLiteral("notes.txt")}}));

    // Both files stand for the folder they are in, and that folder is also listed itself, so three
    // entries collapse into one. The missing path and the relative one add nothing.
    const auto [folders, folderCount] = TaskOrchestrator::_scan_folders(
        {upper, text, env.path(QStringLiteral("in")), env.path(QStringLiteral("gone")), QStringLiteral("relative.txt")});
    EXPECT_EQ(folderCount, 1);
    EXPECT_EQ(folders, (std::vector<FolderItem>{{env.path(QStringLiteral("in")), QStringLiteral("in")}}));
}

// Every organise, folder and rename job starts with a closed breaker: a host that timed out three times in
// an earlier job must not lose its image descriptions in the next one.
TEST(TaskOrchestratorTest, EveryJobStartsWithTheProcessWideBreakerReset)
{
    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    const QString file = writeFile(env.path(QStringLiteral("in/a.txt")), "ALPHA content");
    server.setDefaultReply(FakeReply::text(u(R"({"category": "文档"})")));
    // A host the jobs below do not call, so its breaker state can change through the reset alone.
    const QString vision = QStringLiteral("vision.example.com");
    auto tripBreaker = [&] {
        for (int i = 0; i < kTimeoutTripThreshold; ++i)
            record_request_timeout(vision);
        ASSERT_TRUE(is_circuit_open(vision));
    };
    // One entry per kind of job, because each has its own entry point and has to do the reset
    // itself. The results do not matter here and are discarded.
    const std::vector<std::pair<const char*, std::function<void(TaskOrchestrator&)>>> jobs = {
        {"organize", [](TaskOrchestrator& o) { (void)o.organize({}); }},
        {"organize_folders", [](TaskOrchestrator& o) { (void)o.organize_folders({}); }},
        {"rename", [&](TaskOrchestrator& o) { (void)o.rename({file}, {}); }},
    };
    for (const auto& [name, run] : jobs) {
        SCOPED_TRACE(name);
        // Tripped again for each kind of job, since the one before has already closed the breaker.
        tripBreaker();
        TaskOrchestrator orchestrator(serverOptions(server, {file}), fastServices());
        ASSERT_TRUE(orchestrator.init({}));
        run(orchestrator);
        EXPECT_FALSE(is_circuit_open(vision));
        // The count must be zero as well. A closed breaker with leftover timeouts would trip after
        // fewer new ones than the threshold.
        EXPECT_EQ(circuit_breaker().timeoutCount(vision), 0);
    }
}

} // namespace zev::test
