// The model manager offscreen, against the fake server serving tiny generated models at the catalogue's
// paths: downloads with their automatic load, the list texts, the refusals while a download or a load runs,
// cancelling, load failures, the load settings, a missing runtime, deleting and closing.
#include "dialogs/local_model_dialog.h"

#include "models/local_model.h"
#include "models/local_vision_model.h"
#include "models/model_folder.h"
#include "support/fake_openai_server.h"
#include "support/gui_scripted_modal.h"
#include "support/local_models_fixture.h"
#include "support/scoped_environment.h"
#include "support/tiny_gguf.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QUrl>

#include <gtest/gtest.h>

using namespace zev;
using namespace zev::test;

namespace {

bool waitUntil(const std::function<bool()>& done, int ms = 600'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QByteArray tinyModelBytes(const ScopedTestEnvironment& env, const QString& name)
{
    const QString path = env.path(QStringLiteral("fixtures/") + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(name.contains(QStringLiteral("mmproj")) ? writeTinyMmprojGguf(path) : writeTinyGguf(path));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

class LocalModelDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime.download_settings.hub.mirror = server.rootUrl();
        runtime.text_model = models.text.get();
        runtime.vision_model = models.vision.get();
        runtime.runtime_available = [this] { return runtimeAvailable; };
        runtime.gpu_info = [] {
            GpuDetectionRecord gpu;
            gpu.message = QStringLiteral("未检测到 NVIDIA GPU");
            return gpu;
        };
        runtime.logical_processors = [] { return 3; };
        runtime.auto_load_delay_ms = 50;
        runtime.panel_hide_delay_ms = 100;
        textEntry = AVAILABLE_MODELS().front();
        visionEntry = AVAILABLE_VISION_MODELS().front();
    }

    std::unique_ptr<LocalModelDialog> makeDialog()
    {
        auto dialog = std::make_unique<LocalModelDialog>(modal, nullptr, runtime);
        modal.clear();
        return dialog;
    }
    void serveTextModel()
    {
        server.serveFile(QUrl(findTextModel(textEntry.id, runtime.download_settings.hub)->url).path().toStdString(),
                         tinyModelBytes(env, QStringLiteral("text.gguf")));
    }
    QString placeTextModel(const QByteArray& content = {})
    {
        return writeFile(QDir(model_dir()).filePath(textEntry.filename),
                         content.isEmpty() ? tinyModelBytes(env, QStringLiteral("text.gguf")) : content);
    }
    void placeVisionModel()
    {
        writeFile(QDir(model_dir()).filePath(visionEntry.model_filename), tinyModelBytes(env, QStringLiteral("vision.gguf")));
        writeFile(QDir(model_dir()).filePath(visionEntry.mmproj_filename), tinyModelBytes(env, QStringLiteral("mmproj.gguf")));
    }
    static void select(QListWidget* list, const QString& id)
    {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == id)
                list->setCurrentRow(i);
    }
    QStringList boxes() const
    {
        QStringList out;
        for (const auto& shown : modal.shown())
            out << shown.kind + QLatin1Char('|') + shown.title;
        return out;
    }

    ScopedTestEnvironment env;
    FakeOpenAIServer server;
    ScriptedModalSeam modal;
    LocalModelsInHome models{env};
    LocalModelRuntime runtime;
    bool runtimeAvailable = true;
    TextModelEntry textEntry;
    VisionModelEntry visionEntry;
};

TEST_F(LocalModelDialogTest, ADownloadedTextModelLoadsBySelfAndReportsIt)
{
    serveTextModel();
    auto dialog = makeDialog();
    EXPECT_EQ(dialog->text.status->text(), QStringLiteral("⚠ 未加载"));
    EXPECT_EQ(dialog->threads_spin->value(), 2);
    EXPECT_EQ(dialog->gpu_label->text(), QStringLiteral("CPU模式"));
    select(dialog->text.list, textEntry.id);
    QSignalSpy loaded(dialog.get(), &LocalModelDialog::model_loaded);
    modal.answerNext(QMessageBox::Yes);
    dialog->text.download->click();
    EXPECT_TRUE(dialog->progress_panel->isVisibleTo(dialog.get()));
    EXPECT_TRUE(dialog->cancel_button->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return loaded.size() == 1; }));
    const QString path = QDir(model_dir()).filePath(textEntry.filename);
    EXPECT_EQ(loaded[0][0].toString(), path);
    EXPECT_TRUE(models.text->is_loaded());
    EXPECT_EQ(dialog->text.status->text(), QStringLiteral("✅ ") + textEntry.filename);
    EXPECT_TRUE(dialog->text.unload->isEnabled());
    EXPECT_TRUE(dialog->text.test->isEnabled());
    EXPECT_EQ(boxes(), (QStringList{QStringLiteral("ask|确认下载"), QStringLiteral("inform|加载成功")}));
    EXPECT_EQ(modal.shown()[0].text, QStringLiteral("下载 %1？\n大小约 %2MB").arg(textEntry.name).arg(textEntry.size_mb));
    EXPECT_TRUE(dialog->text.list->currentItem()->text().endsWith(QStringLiteral("  ✅已下载")));
    EXPECT_TRUE(waitUntil([&] { return !dialog->progress_panel->isVisibleTo(dialog.get()); }));
    EXPECT_TRUE(waitUntil([&] { return dialog->running_threads() == 0; }));
}

TEST_F(LocalModelDialogTest, ListTextsMarkRecommendedDownloadedAndSize)
{
    placeTextModel();
    auto dialog = makeDialog();
    const std::vector<TextModelEntry> entries = AVAILABLE_MODELS();
    ASSERT_EQ(dialog->text.list->count(), int(entries.size()));
    for (int i = 0; i < int(entries.size()); ++i) {
        const TextModelEntry& entry = entries[i];
        QString expected = entry.name + (entry.recommended ? QStringLiteral(" ⭐") : QString());
        expected += i == 0 ? QStringLiteral("  ✅已下载") : QStringLiteral("  (%1MB)").arg(entry.size_mb);
        EXPECT_EQ(dialog->text.list->item(i)->text(), expected);
        EXPECT_EQ(dialog->text.list->item(i)->data(Qt::UserRole).toString(), entry.id);
    }
    EXPECT_EQ(dialog->text.list->currentRow(), 0);
    EXPECT_EQ(dialog->vision.list->count(), int(AVAILABLE_VISION_MODELS().size()));
}

TEST_F(LocalModelDialogTest, ASecondDownloadOrLoadIsRefusedWhileOneRuns)
{
    serveTextModel();
    placeVisionModel();
    auto dialog = makeDialog();
    select(dialog->text.list, AVAILABLE_MODELS().back().id);
    modal.answerNext(QMessageBox::Yes);
    dialog->start_download(LocalModelDialog::Kind::Text);
    ASSERT_TRUE(dialog->is_downloading());
    select(dialog->vision.list, AVAILABLE_VISION_MODELS().back().id);
    dialog->start_download(LocalModelDialog::Kind::Vision);
    ASSERT_EQ(modal.shown().size(), 2u);
    EXPECT_EQ(modal.shown()[1].text, QStringLiteral("已有下载任务正在进行"));

    modal.clear();
    const QString textPath = placeTextModel();
    dialog->refresh_model_list(LocalModelDialog::Kind::Text);
    select(dialog->text.list, textEntry.id);
    dialog->load_selected(LocalModelDialog::Kind::Text);
    ASSERT_TRUE(dialog->is_loading());
    EXPECT_FALSE(dialog->text.load->isEnabled());
    EXPECT_TRUE(dialog->text.status->text().startsWith(QStringLiteral("⏳ ")));
    select(dialog->vision.list, visionEntry.id);
    modal.answerNext(QMessageBox::Ok);
    dialog->load_selected(LocalModelDialog::Kind::Vision);
    EXPECT_EQ(boxes(), (QStringList{QStringLiteral("ask|📷 视觉模型注意事项"), QStringLiteral("warn|加载中")}));
    EXPECT_EQ(modal.shown()[1].text, QStringLiteral("模型正在加载中..."));
    EXPECT_TRUE(waitUntil([&] { return dialog->running_threads() == 0; }));
    (void)textPath;
}

TEST_F(LocalModelDialogTest, ACancelledDownloadSaysSoWithoutAWarning)
{
    serveTextModel();
    auto dialog = makeDialog();
    select(dialog->text.list, textEntry.id);
    modal.answerNext(QMessageBox::Yes);
    dialog->start_download(LocalModelDialog::Kind::Text);
    dialog->cancel_download();
    EXPECT_EQ(dialog->progress_label->text(), QStringLiteral("正在取消下载..."));
    ASSERT_TRUE(waitUntil([&] { return !dialog->is_downloading(); }));
    EXPECT_EQ(dialog->progress_label->text(), QStringLiteral("❌ 下载已取消"));
    EXPECT_FALSE(dialog->cancel_button->isEnabled());
    EXPECT_EQ(boxes(), QStringList{QStringLiteral("ask|确认下载")});
    EXPECT_FALSE(models.text->is_loaded());
    EXPECT_TRUE(waitUntil([&] { return dialog->running_threads() == 0; }));
}

TEST_F(LocalModelDialogTest, ALoadFailureShowsTheFirstLineWithoutItsPrefixAndTheWholeMessageInTheBox)
{
    placeTextModel("GGUF but not a model at all");
    auto dialog = makeDialog();
    select(dialog->text.list, textEntry.id);
    dialog->load_selected(LocalModelDialog::Kind::Text);
    ASSERT_TRUE(waitUntil([&] { return !dialog->is_loading(); }));
    ASSERT_EQ(modal.shown().size(), 1u);
    const QString message = modal.shown()[0].text;
    EXPECT_EQ(modal.shown()[0].title, QStringLiteral("加载失败"));
    ASSERT_TRUE(message.startsWith(QStringLiteral("加载失败: "))) << message.toStdString();
    ASSERT_TRUE(message.contains(QLatin1Char('\n')));
    const QString firstLine = message.section(QLatin1Char('\n'), 0, 0).remove(QStringLiteral("加载失败: "));
    EXPECT_EQ(dialog->text.status->text(), QStringLiteral("❌ ") + firstLine);
    EXPECT_TRUE(dialog->text.load->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return dialog->running_threads() == 0; }));
}

TEST_F(LocalModelDialogTest, TheRecordSetsTheSpinBoxesWithinTheirRangesAndSaveKeepsItsOtherKeys)
{
    const QString record = env.path(QStringLiteral("home/.zevorurud/local_model_config.json"));
    writeFile(record, R"({"model_path":"/m.gguf","n_ctx":65536,"n_gpu_layers":-1,"n_threads":6,"last_used":"x"})");
    auto dialog = makeDialog();
    EXPECT_EQ(dialog->ctx_spin->value(), 32768);
    EXPECT_EQ(dialog->gpu_spin->value(), -1);
    EXPECT_EQ(dialog->threads_spin->value(), 6);
    dialog->ctx_spin->setValue(2048);
    dialog->save_button->click();
    EXPECT_EQ(boxes(), QStringList{QStringLiteral("inform|保存成功")});
    const auto saved = models.text->load_config();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["model_path"], "/m.gguf");
    EXPECT_EQ((*saved)["n_ctx"], 2048);
    EXPECT_EQ((*saved)["last_used"], "x");

    writeFile(record, "{broken");
    modal.clear();
    dialog->save_settings();
    ASSERT_EQ(modal.shown().size(), 1u);
    EXPECT_EQ(modal.shown()[0].title, QStringLiteral("保存失败"));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{broken")) << "an unreadable record is not overwritten";
}

TEST_F(LocalModelDialogTest, WithoutTheRuntimeLoadingIsOffButDownloadsDeletesAndSaveWork)
{
    runtimeAvailable = false;
    placeTextModel();
    serveTextModel();
    auto dialog = makeDialog();
    EXPECT_FALSE(dialog->text.load->isEnabled());
    EXPECT_FALSE(dialog->vision.load->isEnabled());
    EXPECT_TRUE(dialog->text.status->text().startsWith(QStringLiteral("❌ ")));
    dialog->save_settings();
    EXPECT_EQ(boxes(), QStringList{QStringLiteral("inform|保存成功")});

    modal.clear();
    select(dialog->text.list, textEntry.id);
    modal.answerNext(QMessageBox::Yes);
    dialog->delete_selected(LocalModelDialog::Kind::Text);
    EXPECT_EQ(boxes(), (QStringList{QStringLiteral("ask|确认删除"), QStringLiteral("inform|成功")}));
    EXPECT_FALSE(QFileInfo::exists(QDir(model_dir()).filePath(textEntry.filename)));

    modal.clear();
    select(dialog->text.list, textEntry.id);
    modal.answerNext(QMessageBox::Yes);
    dialog->start_download(LocalModelDialog::Kind::Text);
    ASSERT_TRUE(waitUntil([&] { return !dialog->is_downloading(); }));
    EXPECT_TRUE(QFileInfo::exists(QDir(model_dir()).filePath(textEntry.filename)));
    // The automatic load is refused: the runtime is missing.
    ASSERT_TRUE(waitUntil([&] { return modal.shown().size() >= 2; }));
    EXPECT_EQ(modal.shown()[1].title, QStringLiteral("依赖缺失"));
    EXPECT_FALSE(dialog->text.load->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return dialog->running_threads() == 0; }));
}

TEST_F(LocalModelDialogTest, DeletingTheLoadedTextModelUnloadsIt)
{
    const QString path = placeTextModel();
    ASSERT_TRUE(models.text->load(path, 512, 0, 2));
    auto dialog = makeDialog();
    EXPECT_EQ(dialog->text.status->text(), QStringLiteral("✅ ") + textEntry.filename);
    select(dialog->text.list, textEntry.id);
    modal.answerNext(QMessageBox::Yes);
    dialog->delete_selected(LocalModelDialog::Kind::Text);
    EXPECT_FALSE(models.text->is_loaded());
    EXPECT_EQ(dialog->text.status->text(), QStringLiteral("⚠ 未加载"));
    EXPECT_FALSE(dialog->text.unload->isEnabled());
    EXPECT_EQ(dialog->text.list->item(0)->text().endsWith(QStringLiteral("MB)")), true);
}

TEST_F(LocalModelDialogTest, ClosingDuringADownloadAndAnsweringNoKeepsItRunning)
{
    serveTextModel();
    auto dialog = makeDialog();
    dialog->show();
    select(dialog->text.list, textEntry.id);
    modal.answerNext(QMessageBox::Yes);
    dialog->start_download(LocalModelDialog::Kind::Text);
    modal.answerNext(QMessageBox::No);
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->is_downloading());
    EXPECT_EQ(modal.shown().back().title, QStringLiteral("正在下载"));
    // The download goes on to its end and the automatic load after it.
    EXPECT_TRUE(waitUntil([&] { return models.text->is_loaded() && dialog->running_threads() == 0; }));
}

TEST_F(LocalModelDialogTest, AVisionLoadThroughTheTinyProjectorReportsTheModel)
{
    placeVisionModel();
    auto dialog = makeDialog();
    select(dialog->vision.list, visionEntry.id);
    QSignalSpy loaded(dialog.get(), &LocalModelDialog::vision_model_loaded);
    modal.answerNext(QMessageBox::Ok);
    dialog->vision.load->click();
    ASSERT_TRUE(waitUntil([&] { return loaded.size() == 1; }));
    EXPECT_EQ(loaded[0][0].toString(), QDir(model_dir()).filePath(visionEntry.model_filename));
    EXPECT_TRUE(models.vision->is_loaded());
    EXPECT_EQ(dialog->vision.status->text(), QStringLiteral("✅ ") + visionEntry.model_filename);
    EXPECT_EQ(boxes(), (QStringList{QStringLiteral("ask|📷 视觉模型注意事项"), QStringLiteral("inform|加载成功")}));

    // The test reports the ready model; the unload asks first.
    dialog->vision.test->click();
    ASSERT_TRUE(waitUntil([&] { return modal.shown().size() == 3; }));
    EXPECT_EQ(modal.shown()[2].title, QStringLiteral("测试成功"));
    EXPECT_EQ(dialog->vision.test->text(), QStringLiteral("🔗 测试"));
    modal.answerNext(QMessageBox::Yes);
    dialog->vision.unload->click();
    EXPECT_FALSE(models.vision->is_loaded());
    EXPECT_EQ(dialog->vision.status->text(), QStringLiteral("⚠ 未加载"));
    EXPECT_TRUE(waitUntil([&] { return dialog->running_threads() == 0; }));
}

} // namespace
