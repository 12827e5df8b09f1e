#include "window_fixture.h"

#include "app/startup_steps.h"
#include "engine/task_checkpoint.h"
#include "foundation/translation_manager.h"
#include "jobs/stoppable_job.h"
#include "support/fake_openai_server.h"
#include "ui/widgets/result_tree.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <functional>

namespace zev::test {
namespace {

using namespace std::chrono_literals;

class FakeJobObject final : public QObject, public StoppableJob {
public:
    void request_stop() noexcept override { stopRequested = true; }
    std::atomic_bool stopRequested{false};
};

// An organise job the test drives: its options, its reports and its thread's end.
struct FakeOrganiseJob {
    TaskOptions options;
    OrganiseJobReports reports;
    QPointer<QThread> thread;
    QPointer<QObject> job; // a FakeJobObject
    void finish()
    {
        ASSERT_TRUE(thread);
        thread->quit();
        ASSERT_TRUE(thread->wait(600'000));
        QTest::qWait(20); // the queued `finished`
    }
};

OrganizedFileRecord fileRecord(const QString& path, double confidence = 0.9)
{
    return OrganizedFileRecord{path, QFileInfo(path).fileName(), confidence};
}

// Category "工作": a straight under the category ("general"), c under "报告"; b unclassified.
OrganizedFiles resultOf(const QString& a, const QString& b, const QString& c)
{
    OrganizedFiles map;
    CategoryEntry work;
    work.subcategories[QStringLiteral("general")].files.push_back(fileRecord(a));
    work.subcategories[QStringLiteral("报告")].files.push_back(fileRecord(c));
    map.categories.insert_or_assign(QStringLiteral("工作"), work);
    map.unclassified.push_back(UnclassifiedRecord{b, QFileInfo(b).fileName(), QString(), QStringLiteral("分类失败")});
    return map;
}

QTreeWidgetItem* findRow(QTreeWidget* tree, const QString& path)
{
    QList<QTreeWidgetItem*> pending;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        pending << tree->topLevelItem(i);
    while (!pending.isEmpty()) {
        QTreeWidgetItem* row = pending.takeFirst();
        if (row->data(0, kStoredPathRole).toString() == path)
            return row;
        for (int i = 0; i < row->childCount(); ++i)
            pending << row->child(i);
    }
    return nullptr;
}

// The real job's model: the fake server as the user's local model server, four workers.
void useLocalServer(const FakeOpenAIServer& server)
{
    ASSERT_TRUE(Common::configset({{QStringLiteral("onlinemodel"), QStringLiteral("local")},
                                   {QStringLiteral("localapiserver"), server.baseUrl()},
                                   {QStringLiteral("localapikey"), QStringLiteral("k")},
                                   {QStringLiteral("localmodel"), QStringLiteral("fake-model")},
                                   {QStringLiteral("thread_count"), QStringLiteral("4")}})
                    .ok());
}

bool mapHolds(const OrganizedFiles& map, const QString& path)
{
    for (const auto& [name, category] : map.categories)
        for (const auto& [sub, entry] : category.subcategories)
            for (const auto& file : entry.files)
                if (file.original_path == path)
                    return true;
    for (const auto& record : map.unclassified)
        if (record.original_path == path)
            return true;
    return false;
}

class OrganisePageTest : public PageWindowTest {
protected:
    void TearDown() override
    {
        endAllJobs();
        translation_manager().set_language(TranslationManager::kChinese);
    }

    // Ends every job thread still running, then forgets the jobs.
    void endAllJobs()
    {
        for (FakeOrganiseJob& job : jobs) {
            if (job.thread) {
                job.thread->quit();
                job.thread->wait(600'000);
            }
        }
        QTest::qWait(20);
        jobs.clear();
    }

    std::unique_ptr<MyWindow2> makeOrganiseWindow(std::function<bool(QThread*, int)> waitForThread = {})
    {
        WindowOptions options;
        options.waitForThread = std::move(waitForThread);
        options.organiseJobStarter = [this](const TaskOptions& task, const OrganiseJobReports& reports) {
            auto* thread = new QThread();
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            auto* job = new FakeJobObject();
            job->moveToThread(thread);
            QObject::connect(thread, &QThread::finished, job, &QObject::deleteLater);
            jobs.push_back(FakeOrganiseJob{task, reports, thread, job});
            return OrganiseJobHandle{thread, job};
        };
        options.resultPreviewOpener = [this](const Plan& plan, QWidget*, const QString&, ModalSeam&) {
            previews.push_back(plan);
            return executePreview;
        };
        auto w = makeWindow(options);
        w->show_page1();
        return w;
    }

    // The sources as a finished folder scan leaves them, then Next to the options.
    void chooseSources(MyWindow2& w, const QStringList& files)
    {
        w.update_page1_state(QStringLiteral("files_selected"), files);
        w.show_page1();
        ASSERT_EQ(w.stackedWidget_2->currentIndex(), 1);
        w.btn_file->click();
        ASSERT_EQ(w.stackedWidget_2->currentIndex(), 2);
    }

    // Next on the options with the given output field.
    void pressNextOnOptions(MyWindow2& w, const QString& outputField)
    {
        w.lineEdit->setText(outputField);
        w.btn_file->click();
    }

    // Next on the options with an existing output folder: the job starts.
    void startJob(MyWindow2& w, const QString& output)
    {
        QDir().mkpath(output);
        const std::size_t before = jobs.size();
        pressNextOnOptions(w, output);
        ASSERT_EQ(jobs.size(), before + 1) << shownTexts().join(QLatin1Char('\n')).toStdString();
    }

    QString source(const QString& name) { return writeFile(env.path(QStringLiteral("src/") + name), name.toUtf8()); }

    // One job over a.txt that ends with its result shown.
    void runToAShownResult(MyWindow2& w)
    {
        const QString a = source(QStringLiteral("a.txt"));
        chooseSources(w, {a});
        startJob(w, env.path(QStringLiteral("out")));
        jobs.back().reports.result(resultOf(a, source(QStringLiteral("b.txt")), source(QStringLiteral("c.txt"))));
        jobs.back().finish();
    }

    // The real job (a Scanner on its thread, with the configured model) over `files` into `out`, run to
    // its end; the preview records its plan and answers `execute`.
    std::unique_ptr<MyWindow2> runRealJob(const QStringList& files, const QString& out, bool execute)
    {
        WindowOptions options;
        options.resultPreviewOpener = [this, execute](const Plan& plan, QWidget*, const QString&, ModalSeam&) {
            previews.push_back(plan);
            return execute;
        };
        auto w = makeWindow(options);
        w->show_page1();
        QDir().mkpath(out);
        chooseSources(*w, files);
        pressNextOnOptions(*w, out);
        EXPECT_TRUE(w->thread_status.file_organization_running) << shownTexts().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->thread_status.file_organization_running; }, 600'000));
        return w;
    }

    std::deque<FakeOrganiseJob> jobs;
    std::vector<Plan> previews;
    bool executePreview = false;
};

TEST_F(OrganisePageTest, StartShowsZeroThenProgressIsHeldInRangeAndNeverFallsBackAfterTheEnd)
{
    auto w = makeOrganiseWindow();
    chooseSources(*w, {source(QStringLiteral("a.txt"))});
    startJob(*w, env.path(QStringLiteral("out")));
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 3);
    EXPECT_EQ(w->progressBar->value(), 1);
    EXPECT_EQ(w->label_file_process_text->text(), QStringLiteral("已完成0%"));
    EXPECT_TRUE(w->thread_status.file_organization_running);
    EXPECT_FALSE(w->btn2->isEnabled());
    EXPECT_EQ(w->page1_state.current_step, QStringLiteral("processing"));

    struct Step {
        int report;
        int shown;
    };
    for (const Step step : {Step{-5, 0}, Step{42, 42}, Step{150, 100}, Step{40, 100}, Step{99, 100}}) {
        jobs[0].reports.progress(step.report);
        EXPECT_EQ(w->progressBar->value(), step.shown) << step.report;
        EXPECT_EQ(w->label_file_process_text->text(), QStringLiteral("已完成 %1%").arg(step.shown)) << step.report;
    }
    // Coming back to the page during the job shows the stored progress, not a restart.
    w->show_page1();
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 3);
    EXPECT_EQ(w->btn_file->text(), QStringLiteral("处理中..."));
    EXPECT_FALSE(w->btn_file->isEnabled());
    jobs[0].finish();
    EXPECT_FALSE(w->thread_status.file_organization_running);
    EXPECT_TRUE(w->btn2->isEnabled());
}

TEST_F(OrganisePageTest, OutputFieldIsCheckedAndTrimmedBeforeAnyJobStarts)
{
    struct Case {
        const char* field; // relative to the temporary folder; blanks kept
        std::optional<QMessageBox::StandardButton> createAnswer;
        bool starts;
        const char* box;
    };
    const Case cases[] = {
        {"   ", std::nullopt, false, "警告|存储目录不能为空!"},
        {"new/out", QMessageBox::No, false, nullptr},
        {"  new/out  ", QMessageBox::Yes, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        endAllJobs();
        modal->clear();
        QDir(env.path(QStringLiteral("new"))).removeRecursively();
        auto w = makeOrganiseWindow();
        chooseSources(*w, {source(QStringLiteral("a.txt"))});
        QString field = QString::fromUtf8(c.field);
        field.replace(QStringLiteral("new/out"), env.path(QStringLiteral("new/out")));
        if (c.createAnswer)
            modal->answerNext(*c.createAnswer);
        pressNextOnOptions(*w, field);
        EXPECT_EQ(jobs.size(), c.starts ? 1u : 0u);
        EXPECT_EQ(QFileInfo::exists(env.path(QStringLiteral("new/out"))), c.starts);
        if (c.box) {
            EXPECT_EQ(shownTexts(), QStringList{QString::fromUtf8(c.box)});
        }
        if (c.createAnswer) {
            EXPECT_TRUE(modal->anyShownContains(QStringLiteral("不存在，是否创建？")));
        }
        if (!c.starts) {
            EXPECT_EQ(w->stackedWidget_2->currentIndex(), 2);
            EXPECT_FALSE(w->thread_status.file_organization_running);
            continue;
        }
        const TaskOptions& task = jobs[0].options;
        EXPECT_EQ(optionText(task, "savepath"), env.path(QStringLiteral("new/out")));
        EXPECT_EQ(optionText(task, "filemode"), QStringLiteral("copy"));
        EXPECT_EQ(optionText(task, "pic_mode"), QStringLiteral("auto"));
        EXPECT_EQ(optionList(task, "filelist"), QStringList{env.path(QStringLiteral("src/a.txt"))});
        EXPECT_TRUE(task["params"]["content"].get<bool>());
        EXPECT_EQ(task["params"]["custom_prompt"], "");
        EXPECT_EQ(w->cached_values.storage_path, env.path(QStringLiteral("new/out")));
    }
}

TEST_F(OrganisePageTest, ResumeThatCannotRunStartsNothingAndDropsTheCheckpointOnlyWhenItsFilesAreGone)
{
    struct Case {
        const char* name;
        nlohmann::ordered_json record;
        bool checkpointKept;
    };
    const std::string gone = env.path(QStringLiteral("gone/a.txt")).toStdString();
    const Case cases[] = {
        {"files gone", {{"task_options", {{"filelist", {gone}}, {"savepath", "/tmp/out"}}}}, false},
        {"no task options", {{"processed_files", nlohmann::ordered_json::array()}}, true},
        {"no savepath", {{"task_options", {{"filelist", {gone}}, {"savepath", "  "}}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endAllJobs();
        const QString checkpoint = TaskCheckpoint::checkpointPath();
        writeFile(checkpoint, "{}");
        auto w = makeOrganiseWindow();
        w->resume_from_checkpoint(c.record);
        EXPECT_TRUE(jobs.empty());
        EXPECT_FALSE(w->thread_status.file_organization_running);
        EXPECT_EQ(QFileInfo::exists(checkpoint), c.checkpointKept);
        EXPECT_TRUE(modal->shown().empty());
    }
}

TEST_F(OrganisePageTest, LateReportsOfACancelledJobAreDroppedAndItsEndLeavesTheNewerJobGuarded)
{
    auto w = makeOrganiseWindow();
    const QString a = source(QStringLiteral("a.txt"));
    const QString b = source(QStringLiteral("b.txt"));
    const QString c = source(QStringLiteral("c.txt"));
    chooseSources(*w, {a});
    startJob(*w, env.path(QStringLiteral("out")));

    w->btn_cancel->click();
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 0);
    EXPECT_EQ(w->page1_state.current_step, QStringLiteral("initial"));
    EXPECT_FALSE(w->thread_status.file_organization_running);

    chooseSources(*w, {a});
    startJob(*w, env.path(QStringLiteral("out")));

    // The first job outlived the cancel: its progress, error, result and end change nothing.
    jobs[0].reports.progress(80);
    jobs[0].reports.error(QStringLiteral("测试AI连通性错误: 旧任务"));
    jobs[0].reports.result(resultOf(a, b, c));
    jobs[0].finish();
    EXPECT_EQ(w->progressBar->value(), 1);
    EXPECT_EQ(w->treeWidget->topLevelItemCount(), 0);
    EXPECT_FALSE(w->page1_state.organized_files_result.has_value());
    EXPECT_TRUE(previews.empty());
    EXPECT_TRUE(modal->shown().empty());
    EXPECT_TRUE(w->thread_status.file_organization_running);
    EXPECT_FALSE(w->btn2->isEnabled());

    jobs[1].reports.result(resultOf(a, b, c));
    EXPECT_EQ(w->page1_state.current_step, QStringLiteral("results"));
    EXPECT_NE(findRow(w->treeWidget, c), nullptr);
    EXPECT_EQ(previews.size(), 1u);
    jobs[1].finish();
    EXPECT_FALSE(w->thread_status.file_organization_running);
    EXPECT_TRUE(w->btn2->isEnabled());
}

// Pins the fault where Cancel left "Organizing..." on the page while it waited for the job to end: the page
// says that the job is stopping before the wait begins, in the window's language.
TEST_F(OrganisePageTest, CancelOfARunningJobSaysAtOnceThatItIsStopping)
{
    struct Row {
        int languageIndex;
        QString expected;
    };
    for (const Row& row : {Row{0, QStringLiteral("正在停止...")}, Row{1, QStringLiteral("Stopping...")}}) {
        QStringList duringWait;
        MyWindow2* window = nullptr;
        bool textFits = false;
        auto w = makeOrganiseWindow([&](QThread*, int ms) {
            duringWait << window->page4_loading_text->text() << window->label_file_process_text->text()
                       << QString::number(ms);
            // Laid out for the longer text already: the wait keeps the event loop from doing it.
            textFits = window->page4_loading_text->width() >= window->page4_loading_text->sizeHint().width();
            return true;
        });
        window = w.get();
        w->show();
        w->comboBox->setCurrentIndex(row.languageIndex);
        chooseSources(*w, {source(QStringLiteral("a.txt"))});
        startJob(*w, env.path(QStringLiteral("out")));
        w->btn_cancel->click();
        EXPECT_EQ(duringWait, (QStringList{row.expected, row.expected, QStringLiteral("10000")}));
        EXPECT_TRUE(textFits);
        ASSERT_TRUE(jobs.back().job);
        EXPECT_TRUE(static_cast<FakeJobObject*>(jobs.back().job.data())->stopRequested.load());
        EXPECT_EQ(w->stackedWidget_2->currentIndex(), 0);
        endAllJobs();
    }
}

TEST_F(OrganisePageTest, ResumedJobKeepsTheLiveFilesAndItsResultIsShown)
{
    auto w = makeOrganiseWindow();
    const QString a = source(QStringLiteral("a.txt"));
    const QString b = source(QStringLiteral("b.txt"));
    const QString c = source(QStringLiteral("c.txt"));
    nlohmann::ordered_json record;
    const QString paddedOutput = QStringLiteral(" ") + env.path(QStringLiteral("out")) + QStringLiteral(" ");
    auto& saved = record["task_options"];
    saved["filelist"] = toJson(QStringList{a, env.path(QStringLiteral("gone.txt")), b});
    saved["savepath"] = paddedOutput.toStdString();
    saved["language"] = "English";
    saved["deduplication"] = true;
    w->resume_from_checkpoint(record);
    ASSERT_EQ(jobs.size(), 1u);
    const TaskOptions& task = jobs[0].options;
    EXPECT_EQ(optionList(task, "filelist"), (QStringList{a, b}));
    EXPECT_EQ(optionText(task, "savepath"), env.path(QStringLiteral("out")));
    EXPECT_TRUE(optionFlag(task, "_resume_checkpoint"));
    EXPECT_TRUE(optionFlag(task, "deduplication"));
    EXPECT_TRUE(optionFlag(task, "enable_aggregation"));
    EXPECT_EQ(optionText(task, "language"), QStringLiteral("English"));
    EXPECT_FALSE(task.contains("filemode"));
    EXPECT_EQ(w->page1_state.files_list, (QStringList{a, b}));
    EXPECT_TRUE(w->thread_status.file_organization_running);
    EXPECT_TRUE(w->btn2->isEnabled()); // a resume does not lock the navigation

    jobs[0].reports.result(resultOf(a, b, c));
    EXPECT_EQ(w->page1_state.current_step, QStringLiteral("results"));
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 3);
    EXPECT_NE(findRow(w->treeWidget, a), nullptr);
    jobs[0].finish();
    EXPECT_FALSE(w->thread_status.file_organization_running);
}

// A return to the page showed the time-out notice a second time: it belongs to the job's result.
TEST_F(OrganisePageTest, TimeOutNoticeComesOnceWithTheResultAndNotOnReturn)
{
    auto w = makeOrganiseWindow();
    const QString a = source(QStringLiteral("a.txt"));
    const QString b = source(QStringLiteral("b.txt"));
    const QString c = source(QStringLiteral("c.txt"));
    chooseSources(*w, {a, b, c});
    startJob(*w, env.path(QStringLiteral("out")));
    OrganizedFiles result = resultOf(a, b, c);
    result.unclassified.push_back(UnclassifiedRecord{c, QStringLiteral("c.txt"), QString(), QStringLiteral("处理超时 (150秒)")});
    result.unclassified.push_back(UnclassifiedRecord{a, QStringLiteral("a.txt"), QString(), QStringLiteral("TIMEOUT")});
    jobs[0].reports.result(result);

    ASSERT_EQ(modal->shown().size(), 1u);
    EXPECT_EQ(modal->shown()[0].kind, QStringLiteral("warn"));
    EXPECT_EQ(modal->shown()[0].title, QStringLiteral("AI服务超时提示"));
    EXPECT_TRUE(modal->shown()[0].text.startsWith(QStringLiteral("有 1 个文件因 AI 服务超时未能分类。")));
    EXPECT_TRUE(modal->shown()[0].text.contains(QStringLiteral("  • c.txt: 处理超时 (150秒)")));
    EXPECT_EQ(previews.size(), 1u);
    EXPECT_EQ(w->btn_file->text(), QStringLiteral("确认整理"));
    EXPECT_TRUE(w->btn_generate_summary->isVisible() || !w->isVisible());
    EXPECT_TRUE(w->btn_generate_summary->isEnabled());

    jobs[0].finish();
    modal->clear();
    w->show_page2();
    w->show_page1();
    EXPECT_TRUE(modal->shown().empty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(previews.size(), 1u);
    EXPECT_NE(findRow(w->treeWidget, c), nullptr);
    EXPECT_TRUE(w->btn_file->isEnabled()); // not applied yet: Confirm is still offered
}

TEST_F(OrganisePageTest, DeletedRowLeavesTheHeldMapAndConfirmAppliesTheRestOnce)
{
    auto w = makeOrganiseWindow();
    const QString a = source(QStringLiteral("a.txt"));
    const QString b = source(QStringLiteral("b.txt"));
    const QString c = source(QStringLiteral("c.txt"));
    const QString d = source(QStringLiteral("d.txt"));
    const QString out = env.path(QStringLiteral("out"));
    chooseSources(*w, {a, b, c, d});
    startJob(*w, out);
    OrganizedFiles result = resultOf(a, b, c);
    result.categories.find(QStringLiteral("工作"))->subcategories[QStringLiteral("general")].files.push_back(fileRecord(d));
    jobs[0].reports.result(result);
    jobs[0].finish();

    QTreeWidgetItem* row = findRow(w->treeWidget, d);
    ASSERT_NE(row, nullptr);
    auto* button = qobject_cast<QPushButton*>(w->treeWidget->itemWidget(row, 2));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(findRow(w->treeWidget, d), nullptr);
    ASSERT_TRUE(w->page1_state.organized_files_result.has_value());
    EXPECT_FALSE(mapHolds(*w->page1_state.organized_files_result, d));
    EXPECT_TRUE(mapHolds(*w->page1_state.organized_files_result, a));

    // An apply that stops before it starts (no output folder) keeps Confirm bound.
    w->lineEdit->setText(QStringLiteral("  "));
    modal->clear();
    w->btn_file->click();
    w->btn_file->click();
    EXPECT_EQ(shownTexts(), (QStringList{QStringLiteral("警告|请先选择输出文件夹路径"), QStringLiteral("警告|请先选择输出文件夹路径")}));

    w->lineEdit->setText(out);
    modal->clear();
    w->btn_file->click(); // Confirm
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/工作/a.txt")));
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/工作/报告/c.txt")));
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/未分类文件/b.txt")));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/工作/d.txt")));
    EXPECT_TRUE(QFile::exists(a)); // copied, not moved
    ASSERT_FALSE(modal->shown().empty());
    EXPECT_TRUE(modal->shown().back().text.contains(QStringLiteral("成功: 3/3")));

    // The workbook written after the apply, and the summary button's own one next to it.
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/out_目录结构汇总表.xlsx")));
    modal->clear();
    modal->answerNext(QMessageBox::No); // do not open it
    w->btn_generate_summary->click();
    ASSERT_EQ(modal->shown().size(), 1u);
    EXPECT_TRUE(modal->shown()[0].text.contains(out + QStringLiteral("/out_目录结构汇总表_1.xlsx")));

    // Confirm is off now, also after a return to the page: nothing is applied twice.
    for (const bool returned : {false, true}) {
        SCOPED_TRACE(returned ? "after a return to the page" : "on the applied result");
        if (returned)
            w->show_page1();
        EXPECT_EQ(w->btn_file->text(), QStringLiteral("确认整理"));
        EXPECT_FALSE(w->btn_file->isEnabled());
        w->btn_file->click();
        w->apply_organization();
        EXPECT_FALSE(QFile::exists(out + QStringLiteral("/工作/a_1.txt")));
    }
}

TEST_F(OrganisePageTest, PreviewExecuteAppliesAtOnceInTheChosenMode)
{
    executePreview = true;
    auto w = makeOrganiseWindow();
    const QString a = source(QStringLiteral("a.txt"));
    const QString b = source(QStringLiteral("b.txt"));
    const QString c = source(QStringLiteral("c.txt"));
    const QString out = env.path(QStringLiteral("out"));
    chooseSources(*w, {a, b, c});
    w->radioButton_4->setChecked(true); // move
    startJob(*w, out);
    jobs[0].reports.result(resultOf(a, b, c));

    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].mode, QStringLiteral("move"));
    EXPECT_EQ(previews[0].output_root, out);
    EXPECT_EQ(previews[0].copy_count(), 3);
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/工作/报告/c.txt")));
    EXPECT_FALSE(QFile::exists(c)); // moved
    // Next again after the apply: Confirm does not run twice.
    w->btn_file->click();
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/工作/报告/c_1.txt")));
    jobs[0].finish();
}

TEST_F(OrganisePageTest, StartIsRefusedWhileAnotherJobRunsAfterTheResultsSubPageShows)
{
    struct Case {
        bool renameRunning;
        const char* box;
    };
    for (const Case c : {Case{true, "操作冲突|重命名操作正在进行中，请等待完成后再进行文件整理。"},
                         Case{false, "操作冲突|文件整理操作已在进行中。"}}) {
        SCOPED_TRACE(c.box);
        endAllJobs();
        modal->clear();
        auto w = makeOrganiseWindow();
        chooseSources(*w, {source(QStringLiteral("a.txt"))});
        (c.renameRunning ? w->thread_status.file_rename_running : w->thread_status.file_organization_running) = true;
        QDir().mkpath(env.path(QStringLiteral("out")));
        pressNextOnOptions(*w, env.path(QStringLiteral("out")));
        EXPECT_TRUE(jobs.empty());
        EXPECT_EQ(shownTexts(), QStringList{QString::fromUtf8(c.box)});
        EXPECT_EQ(w->stackedWidget_2->currentIndex(), 3);
        EXPECT_EQ(w->page1_state.current_step, QStringLiteral("files_selected"));
        w->btn_cancel->click();
        EXPECT_EQ(w->stackedWidget_2->currentIndex(), 0);
        EXPECT_FALSE(w->thread_status.busy());
    }
}

TEST_F(OrganisePageTest, FolderModeAsksFirstThenClassifiesTheSubfoldersOfTheChosenRoot)
{
    auto w = makeOrganiseWindow();
    // Ticking asks; choosing Cancel unticks again, unticking asks nothing.
    modal->chooseNext(1);
    w->checkBox_folder_classify->setChecked(true);
    EXPECT_FALSE(w->checkBox_folder_classify->isChecked());
    ASSERT_EQ(modal->shown().size(), 1u);
    EXPECT_EQ(modal->shown()[0].title, QStringLiteral("⚠️ 功能说明"));
    EXPECT_TRUE(modal->shown()[0].text.startsWith(QStringLiteral("⚠️ 文件夹分类模式 - 请仔细阅读")));
    EXPECT_FALSE(modal->shown()[0].text.contains(QLatin1Char('<')));
    modal->chooseNext(0);
    w->checkBox_folder_classify->setChecked(true);
    EXPECT_TRUE(w->checkBox_folder_classify->isChecked());

    const QString lone = writeFile(env.path(QStringLiteral("lone/a.txt")), "a");
    const QString root = env.path(QStringLiteral("root"));
    writeFile(root + QStringLiteral("/a.txt"), "a");
    QDir().mkpath(root + QStringLiteral("/照片"));
    QDir().mkpath(root + QStringLiteral("/文档"));
    QDir().mkpath(env.path(QStringLiteral("out")));

    modal->clear();
    chooseSources(*w, {lone});
    pressNextOnOptions(*w, env.path(QStringLiteral("out")));
    EXPECT_TRUE(jobs.empty());
    ASSERT_EQ(modal->shown().size(), 1u);
    EXPECT_EQ(modal->shown()[0].title, QStringLiteral("提示"));
    EXPECT_TRUE(modal->shown()[0].text.startsWith(QStringLiteral("文件夹 \"lone\" 中没有找到可分类的子文件夹。\n\n可能的原因：")));

    w->btn_cancel->click();
    chooseSources(*w, {root + QStringLiteral("/a.txt")});
    startJob(*w, env.path(QStringLiteral("out")));
    QStringList subfolders = optionList(jobs[0].options, "filelist");
    subfolders.sort();
    EXPECT_EQ(subfolders, (QStringList{root + QStringLiteral("/文档"), root + QStringLiteral("/照片")}));
    EXPECT_TRUE(optionFlag(jobs[0].options, "folder_classify_mode"));
    EXPECT_EQ(w->page1_state.files_list, QStringList{root + QStringLiteral("/a.txt")});
}

TEST_F(OrganisePageTest, NewSourcesAfterAShownResultMakeTheButtonNextAgain)
{
    auto w = makeOrganiseWindow();
    const QString a = source(QStringLiteral("a.txt"));
    const QString b = source(QStringLiteral("b.txt"));
    const QString c = source(QStringLiteral("c.txt"));
    const QString out = env.path(QStringLiteral("out"));
    chooseSources(*w, {a});
    startJob(*w, out);
    jobs[0].reports.result(resultOf(a, b, c));
    jobs[0].finish();
    ASSERT_EQ(w->btn_file->text(), QStringLiteral("确认整理"));

    FileInfo scanned;
    scanned.file_path = b;
    scanned.file_name = QStringLiteral("b.txt");
    scanned.is_valid = true;
    w->on_scan_completed(FileInfoList{scanned});
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 1);
    EXPECT_EQ(w->btn_file->text(), QStringLiteral("下一步"));
    w->btn_file->click();
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 2); // the options, not an apply of the earlier result
    EXPECT_FALSE(QDir(out + QStringLiteral("/工作")).exists());
}

// Pins the fault where Next was only as wide as its word (38 px, was 118 px) after a resumed job in the
// English window (Execute, OK, File Organization, Cancel, Select Folder): the button had been widened for
// "Confirm Organization", and the list step's fixed size was undone. On every way back to the first step the
// button has the size it has there, and on the file list, in a fresh window.
TEST_F(OrganisePageTest, NextKeepsItsSizeOnEveryWayBackToTheFirstStep)
{
    ASSERT_TRUE(Common::configset({{QStringLiteral("language"), QStringLiteral("English")}}));
    const QString a = source(QStringLiteral("a.txt"));
    const QString b = source(QStringLiteral("b.txt"));
    const QString c = source(QStringLiteral("c.txt"));
    FileInfo scanned;
    scanned.file_path = a;
    scanned.file_name = QStringLiteral("a.txt");
    scanned.is_valid = true;
    const auto shown = [](MyWindow2& w) {
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(500); // the caption fitter runs on the next turns of the event loop
    };
    QSize dropArea;
    QSize fileList;
    {
        auto fresh = makeOrganiseWindow();
        shown(*fresh);
        dropArea = fresh->btn_file->size();
        fresh->on_scan_completed(FileInfoList{scanned});
        QTest::qWait(500);
        fileList = fresh->btn_file->size();
    }
    ASSERT_GE(fileList.width(), 110);

    struct Way {
        const char* name;
        std::function<void(MyWindow2&)> before; // where the user is when pressing Cancel
    };
    const Way ways[] = {
        {"a resumed job's result, executed", [&](MyWindow2& w) {
             executePreview = true;
             nlohmann::ordered_json record;
             record["task_options"]["filelist"] = toJson(QStringList{a, b});
             record["task_options"]["savepath"] = env.path(QStringLiteral("out")).toStdString();
             record["task_options"]["language"] = "English";
             QDir().mkpath(env.path(QStringLiteral("out")));
             w.resume_from_checkpoint(record);
             ASSERT_FALSE(jobs.empty());
             jobs.back().reports.result(resultOf(a, b, c));
             jobs.back().finish();
             w.show_page2();
             w.show_page1();
         }},
        {"a shown result", [&](MyWindow2& w) {
             executePreview = false;
             runToAShownResult(w);
             ASSERT_EQ(w.btn_file->text(), QStringLiteral("Confirm Organization"));
         }},
        {"the options after a list", [&](MyWindow2& w) {
             w.on_scan_completed(FileInfoList{scanned});
             QTest::qWait(500);
             w.btn_file->click();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        auto w = makeOrganiseWindow();
        shown(*w);
        way.before(*w);
        QTest::qWait(500);
        w->page1_cancel();
        QTest::qWait(500);
        EXPECT_EQ(w->stackedWidget_2->currentIndex(), 0);
        EXPECT_EQ(w->btn_file->size(), dropArea);
        w->on_scan_completed(FileInfoList{scanned}); // Select Folder
        QTest::qWait(500);
        EXPECT_EQ(w->btn_file->text(), QStringLiteral("Next"));
        EXPECT_EQ(w->btn_file->size(), fileList);
        endAllJobs();
    }
}

// After a restart with a saved rule the empty page showed an active Next that did nothing.
TEST_F(OrganisePageTest, EmptyPageAtStartShowsADimNextEvenWithASavedRule)
{
    ASSERT_TRUE(Common::configset({ { QStringLiteral("page1_custom_prompt"), QStringLiteral("按项目整理") } }));
    auto w = makeWindow();
    EXPECT_EQ(w->plainTextEdit->toPlainText(), QStringLiteral("按项目整理"));
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 0);
    EXPECT_FALSE(w->btn_file->isEnabled());
    EXPECT_TRUE(w->btn_file->styleSheet().contains(QStringLiteral("#1a5d25"))) << w->btn_file->styleSheet().toStdString();
}

// A new job showed the previous result tree dimmed behind the spinner.
TEST_F(OrganisePageTest, ANewJobShowsAnEmptyResultTreeBehindTheSpinner)
{
    auto w = makeOrganiseWindow();
    runToAShownResult(*w);
    ASSERT_GT(w->treeWidget->topLevelItemCount(), 0);

    chooseSources(*w, {source(QStringLiteral("d.txt"))});
    startJob(*w, env.path(QStringLiteral("out")));
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 3);
    EXPECT_EQ(w->treeWidget->topLevelItemCount(), 0);
    ASSERT_TRUE(w->page4_loading_overlay);
    EXPECT_FALSE(w->page4_loading_overlay->isHidden());
}

// The button read "Confirm Organization" after a job and "Confirm" after a language switch.
TEST_F(OrganisePageTest, ConfirmKeepsOneTextAfterLeavingThePageAndAcrossASwitch)
{
    ASSERT_TRUE(Common::configset({ { QStringLiteral("language"), QStringLiteral("English") } }));
    auto w = makeOrganiseWindow();
    runToAShownResult(*w);
    EXPECT_EQ(w->btn_file->text(), QStringLiteral("Confirm Organization"));

    w->show_page3();
    w->show_page1();
    EXPECT_EQ(w->btn_file->text(), QStringLiteral("Confirm Organization"));
    w->show_page3();
    w->comboBox->setCurrentIndex(0);
    EXPECT_EQ(w->btn_file->text(), QStringLiteral("确认整理"));
    w->show_page1();
    EXPECT_EQ(w->btn_file->text(), QStringLiteral("确认整理"));
    w->show_page3();
    w->comboBox->setCurrentIndex(1);
    EXPECT_EQ(w->btn_file->text(), QStringLiteral("Confirm Organization"));
    translation_manager().set_language(TranslationManager::kChinese);
}

// Pins the fault where a job that ended at its connection test left the spinner and "Process 1%" on the page
// for good, under a box titled "错误" also in English that showed only the transport's text. The box follows
// the window's language, says what failed and what to check, keeps the transport's text as its detail and
// shows the address without its credentials; at its OK the page is on the options already, before the
// job's thread has ended, and once that has ended Next starts again.
TEST_F(OrganisePageTest, AJobEndingAtItsConnectionTestReturnsThePageToTheOptions)
{
    struct Row {
        int languageIndex;
        QString title;
        QString sentence;
        QString check;
        QString next;
    };
    const Row rows[] = {
        {0, QStringLiteral("连接测试失败"), QStringLiteral("AI 服务 http://***@127.0.0.1:9/v1 没有通过连接测试，整理没有开始。"),
         QStringLiteral("请检查设置中的服务器地址是否正确，以及该服务器是否正在运行。"), QStringLiteral("下一步")},
        {1, QStringLiteral("Connection Test Failed"),
         QStringLiteral("The AI service at http://***@127.0.0.1:9/v1 did not pass the connection test, so the organization did not start."),
         QStringLiteral("Check that the server address in the settings is correct and that the server is running."), QStringLiteral("Next")},
    };
    const QString transport = QStringLiteral("ConnectionError: Connection error: Failed to connect to 127.0.0.1 port 9 after 0 ms: "
                                             "Couldn't connect to server");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        endAllJobs();
        modal->clear();
        auto w = makeOrganiseWindow();
        w->comboBox->setCurrentIndex(row.languageIndex);
        const QString a = source(QStringLiteral("a.txt"));
        chooseSources(*w, {a});
        startJob(*w, env.path(QStringLiteral("out")));
        ASSERT_TRUE(w->page4_loading_overlay);
        ASSERT_FALSE(w->page4_loading_overlay->isHidden());

        jobs.back().reports.connection_failed(QStringLiteral("http://user:secret@127.0.0.1:9/v1"), transport);
        ASSERT_EQ(modal->shown().size(), 1u);
        const auto& box = modal->shown()[0];
        EXPECT_EQ(box.kind, QStringLiteral("warn"));
        EXPECT_EQ(box.title, row.title);
        EXPECT_EQ(box.text, row.sentence + QStringLiteral("\n\n") + row.check);
        EXPECT_EQ(box.detail, transport);
        EXPECT_FALSE(box.text.contains(QStringLiteral("secret")));
        EXPECT_EQ(w->stackedWidget_2->currentIndex(), 2);
        EXPECT_TRUE(w->page4_loading_overlay->isHidden());
        EXPECT_FALSE(w->rotation_timer->isActive());
        EXPECT_EQ(w->progressBar->value(), 0);
        EXPECT_FALSE(w->label_file_process_text->text().contains(QStringLiteral("1%")));
        EXPECT_EQ(w->btn_file->text(), row.next);
        EXPECT_TRUE(w->btn_file->isEnabled());
        EXPECT_EQ(w->page1_state.current_step, QStringLiteral("files_selected"));

        jobs.back().finish();
        EXPECT_FALSE(w->thread_status.file_organization_running);
        EXPECT_TRUE(w->btn2->isEnabled());
        EXPECT_EQ(w->stackedWidget_2->currentIndex(), 2);
        EXPECT_EQ(modal->shown().size(), 1u);

        startJob(*w, env.path(QStringLiteral("out")));
        EXPECT_EQ(optionList(jobs.back().options, "filelist"), QStringList{a});
        jobs.back().reports.result(resultOf(a, source(QStringLiteral("b.txt")), source(QStringLiteral("c.txt"))));
        EXPECT_EQ(w->page1_state.current_step, QStringLiteral("results"));
    }
}

// The real job with nothing listening at the configured address: its connection test ends it, the box
// names that address, the page is back on the options, and the same Next starts once a server runs.
TEST_F(OrganisePageTest, RealJobWithNoServerComesBackToTheOptionsAndStartsOnceTheServerRuns)
{
    const QString missing = QStringLiteral("http://127.0.0.1:%1/v1").arg(unusedLocalPort());
    ASSERT_TRUE(Common::configset({{QStringLiteral("onlinemodel"), QStringLiteral("local")},
                                   {QStringLiteral("localapiserver"), missing},
                                   {QStringLiteral("localapikey"), QStringLiteral("k")},
                                   {QStringLiteral("localmodel"), QStringLiteral("fake-model")}})
                    .ok());
    const QString report = writeFile(env.path(QStringLiteral("src/r.txt")), "REPORT of the week");
    auto w = runRealJob({report}, env.path(QStringLiteral("out")), false);
    ASSERT_EQ(modal->shown().size(), 1u) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(modal->shown()[0].title, QStringLiteral("连接测试失败"));
    EXPECT_TRUE(modal->shown()[0].text.contains(missing));
    EXPECT_TRUE(modal->shown()[0].detail.startsWith(QStringLiteral("ConnectionError: "))) << modal->shown()[0].detail.toStdString();
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 2);

    FakeOpenAIServer server;
    server.whenMessagesContain(QStringLiteral("REPORT"), FakeReply::text(QString::fromUtf8(R"({"category": "工作文件"})")));
    useLocalServer(server);
    w->btn_file->click();
    ASSERT_TRUE(w->thread_status.file_organization_running) << shownTexts().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->thread_status.file_organization_running; }, 600'000));
    EXPECT_EQ(w->page1_state.current_step, QStringLiteral("results")) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(modal->shown().size(), 1u);
}

// Any other end without a result (an error box from the job) leaves the spinner too; a cancelled job's end
// leaves the page where the cancel put it.
TEST_F(OrganisePageTest, AJobEndingWithoutAResultLeavesNoSpinner)
{
    auto w = makeOrganiseWindow();
    chooseSources(*w, {source(QStringLiteral("a.txt"))});
    startJob(*w, env.path(QStringLiteral("out")));
    jobs.back().reports.error(QStringLiteral("文件整理过程发生错误: 磁盘已满"));
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("错误|文件整理过程发生错误: 磁盘已满")});
    jobs.back().finish();
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 2);
    EXPECT_TRUE(w->page4_loading_overlay->isHidden());
    EXPECT_TRUE(w->btn_file->isEnabled());

    startJob(*w, env.path(QStringLiteral("out")));
    w->btn_cancel->click();
    jobs.back().finish();
    EXPECT_EQ(w->stackedWidget_2->currentIndex(), 0);
    EXPECT_FALSE(w->btn_file->isEnabled());
}

// Pins the fault where one result could be applied twice: after a job whose model calls partly failed, the
// failure box came back with Confirm bound again, and one more click copied every file a second time as
// NAME_1 with a second summary workbook. The real job meets a server that fails two of six files: the
// failure box comes once, Execute applies, and nothing that follows brings the box back or writes a file.
TEST_F(OrganisePageTest, AResultWithFailedModelCallsIsAppliedOnceWhateverFollows)
{
    FakeOpenAIServer server;
    server.whenMessagesContain(QStringLiteral("FAILING"), FakeReply::httpError(500));
    server.whenMessagesContain(QStringLiteral("REPORT"), FakeReply::text(QString::fromUtf8(R"({"category": "工作文件"})")));
    useLocalServer(server);
    QStringList files;
    for (int i = 0; i < 6; ++i)
        files << writeFile(env.path(QStringLiteral("src/f%1.txt").arg(i)), (i < 2 ? "FAILING notes " : "REPORT of the week ") + QByteArray::number(i));
    const QString out = env.path(QStringLiteral("out"));
    auto w = runRealJob(files, out, true); // Execute in the preview

    auto filesWritten = [&] {
        int count = 0;
        for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++count;
        return count;
    };
    auto failureBoxes = [&] {
        return std::count_if(modal->shown().begin(), modal->shown().end(),
                             [](const auto& box) { return box.title == QStringLiteral("AI服务调用失败提示"); });
    };
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(failureBoxes(), 1) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(modal->anyShownContains(QStringLiteral("成功: 6/6"))) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(filesWritten(), 7); // the six files and the summary workbook

    struct Step {
        const char* name;
        std::function<void()> act;
        int subPage;
    };
    const Step steps[] = {
        {"Confirm", [&] { w->btn_file->click(); }, 3},
        {"another apply", [&] { w->apply_organization(); }, 3},
        {"a return to the page", [&] { w->show_page3(); w->show_page1(); }, 3},
        {"Confirm after the return", [&] { w->btn_file->click(); }, 3},
        {"Cancel", [&] { w->btn_cancel->click(); }, 0},
        {"a return after Cancel", [&] { w->show_page1(); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t boxes = modal->shown().size();
        step.act();
        EXPECT_EQ(modal->shown().size(), boxes) << shownTexts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w->stackedWidget_2->currentIndex(), step.subPage);
        EXPECT_FALSE(w->btn_file->isEnabled());
        EXPECT_EQ(filesWritten(), 7);
    }
}

// The real job: a Scanner on a ScannerThread against a local server, from Next to the applied folders.
TEST_F(OrganisePageTest, RealJobClassifiesThroughTheLocalServerAndConfirmCopiesIntoItsCategory)
{
    FakeOpenAIServer server;
    server.whenMessagesContain(QStringLiteral("REPORT"), FakeReply::text(QString::fromUtf8(R"({"category": "工作文件"})")));
    useLocalServer(server);
    const QString report = writeFile(env.path(QStringLiteral("src/r.txt")), "REPORT of the week");
    const QString out = env.path(QStringLiteral("out"));
    auto w = runRealJob({report}, out, false);
    ASSERT_EQ(w->page1_state.current_step, QStringLiteral("results")) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(w->progressBar->value(), 100);
    EXPECT_EQ(previews.size(), 1u);
    EXPECT_TRUE(w->btn2->isEnabled());

    w->btn_file->click(); // Confirm
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/工作文件/r.txt"))) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFile::exists(report));
}

// Pins the fault where closing the window during an organise job threw the job away: the close cancelled
// it and deleted its checkpoint, so the next start offered nothing and every file was asked again. Closing
// keeps it, the next start offers it and the resume finishes every file; the page's Cancel discards it.
TEST_F(OrganisePageTest, ClosingTheWindowMidJobLeavesAResumeForTheNextStartAndCancelDiscardsIt)
{
    WindowOptions options;
    options.waitForThread = [](QThread* thread, int ms) { return thread->wait(QDeadlineTimer(ms)); };
    options.resultPreviewOpener = [](const Plan&, QWidget*, const QString&, ModalSeam&) { return false; };
    // Six files answer at once, six hang until the server stops: four workers hold four of them when
    // the window closes.
    QStringList files;
    for (int i = 0; i < 12; ++i)
        files << writeFile(env.path(QStringLiteral("src/f%1.txt").arg(i)), (i < 6 ? "QUICK " : "SLOW ") + QByteArray::number(i));
    const QString out = env.path(QStringLiteral("out"));
    QDir().mkpath(out);

    for (const bool closeWindow : {true, false}) {
        SCOPED_TRACE(closeWindow ? "close" : "cancel");
        modal->clear();
        {
            FakeOpenAIServer first;
            first.whenMessagesContain(QStringLiteral("QUICK"), FakeReply::text(QString::fromUtf8(R"({"category": "工作文件"})")));
            first.whenMessagesContain(QStringLiteral("SLOW"), FakeReply::slow(120s, QString::fromUtf8(R"({"category": "工作文件"})")));
            useLocalServer(first);
            auto w = makeWindow(options);
            w->show_page1();
            chooseSources(*w, files);
            pressNextOnOptions(*w, out);
            ASSERT_TRUE(w->thread_status.file_organization_running) << shownTexts().join(QLatin1Char('\n')).toStdString();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->progressBar->value() >= 47; }, 600'000)); // 6 of 12 recorded
            QPointer<QThread> thread = w->thread_status.current_scanner_thread.data();
            if (closeWindow) {
                QCloseEvent close;
                QApplication::sendEvent(w.get(), &close);
            } else {
                w->btn_cancel->click();
            }
            EXPECT_TRUE(!thread || thread->isFinished()); // the job heeded the stop within the wait
        }
        if (!closeWindow) {
            EXPECT_FALSE(QFileInfo::exists(TaskCheckpoint::checkpointPath()));
            continue;
        }
        ASSERT_TRUE(TaskCheckpoint::has_checkpoint());
        EXPECT_EQ((*TaskCheckpoint::load())["processed_count"], 6);

        // The next start asks, and the resume finishes the other six files.
        FakeOpenAIServer second;
        second.whenMessagesContain(QStringLiteral("QUICK"), FakeReply::text(QString::fromUtf8(R"({"category": "工作文件"})")));
        second.whenMessagesContain(QStringLiteral("SLOW"), FakeReply::text(QString::fromUtf8(R"({"category": "工作文件"})")));
        useLocalServer(second);
        auto next = makeWindow(options);
        modal->chooseNext(0);
        offer_checkpoint_resume(next.get(), next->language, *modal, CheckpointAccess::standard(),
                                [&](const nlohmann::ordered_json& record) { next->resume_from_checkpoint(record); }, 0);
        ASSERT_TRUE(modal->anyShownContains(QStringLiteral("  • 已处理：6 / 12 个文件")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return next->page1_state.current_step == QStringLiteral("results"); }, 600'000))
            << shownTexts().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !next->thread_status.file_organization_running; }, 600'000));
        ASSERT_TRUE(next->page1_state.organized_files_result);
        const OrganizedFiles& result = *next->page1_state.organized_files_result;
        EXPECT_EQ(result.classifiedCount(), 12);
        EXPECT_TRUE(result.unclassified.empty());
        for (const QString& file : files)
            EXPECT_TRUE(mapHolds(result, file)) << file.toStdString();
        for (const RecordedRequest& request : second.chatRequests())
            EXPECT_FALSE(request.messagesText().contains(QStringLiteral("QUICK"))); // done before the close
        EXPECT_FALSE(QFileInfo::exists(TaskCheckpoint::checkpointPath()));
    }
}

} // namespace
} // namespace zev::test
