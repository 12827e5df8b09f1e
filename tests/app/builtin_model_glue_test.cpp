// The window's glue for the built-in models: the start-up reload's gate and its status notices, the fields
// a reloaded or dialog-loaded text model fills, the configuration saved after a dialog load, and the
// model manager button.
#include "app/main_window.h"

#include "foundation/common.h"
#include "models/local_model.h"
#include "models/local_vision_model.h"
#include "support/local_models_fixture.h"
#include "support/tiny_gguf.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

// Pumps the GUI thread's events while it waits, since timers and queued calls from a loading
// thread run only there; a plain sleep would block them. The condition is checked once more at the
// end, so a result that arrives in the last round still counts. The default limit is ten minutes.
bool waitUntil(const std::function<bool()>& done, int ms = 600'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Gives each test a window wired to the fixture's own text and vision models and records the
// status bar messages in order. The list is shared by all windows of one test, so a test that
// opens several has to clear it itself.
class BuiltinModelGlueTest : public PageWindowTest {
protected:
    // The default delay of ten minutes keeps the automatic reload from starting by itself while a
    // test calls the window's methods directly. Pass a short delay to test the timed start.
    std::unique_ptr<MyWindow2> window(int autoLoadDelayMs = 600000)
    {
        WindowOptions options;
        options.localModelRuntime.text_model = models.text.get();
        options.localModelRuntime.vision_model = models.vision.get();
        // Reports the runtime as available, so the outcome does not depend on that check.
        options.localModelRuntime.runtime_available = [] { return true; };
        options.autoLoadDelayMs = autoLoadDelayMs;
        auto made = makeWindow(options);
        // messageChanged also fires with an empty text when a message is cleared; those are
        // dropped so that indexes in the list follow the real notices. The connection is made
        // after the window is built, so messages from its construction are not recorded.
        QObject::connect(made->statusBar(), &QStatusBar::messageChanged, made.get(), [this](const QString& text) {
            if (!text.isEmpty())
                statusMessages << text;
        });
        return made;
    }
    QString tinyText(const QString& name = QStringLiteral("tiny-text.gguf"))
    {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        const QString path = env.path(name);
        EXPECT_TRUE(writeTinyGguf(path));
        return path;
    }

    LocalModelsInHome models{env};
    QStringList statusMessages;
};

// Each case must end before a thread is created: no text record, a record whose file does not
// exist, a record without the path key, and a valid vision record with no text record beside it.
TEST_F(BuiltinModelGlueTest, TheReloadStartsOnlyForARecordNamingAnExistingTextModel)
{
    const QString vision = tinyText(QStringLiteral("v.gguf"));
    const QString projector = env.path(QStringLiteral("p.gguf"));
    ASSERT_TRUE(writeTinyMmprojGguf(projector));
    struct Case {
        const char* name;
        QByteArray textRecord; // empty: none
        bool visionRecord;
    };
    const std::vector<Case> cases = {
        {"no record", {}, false},
        {"a deleted file", R"({"model_path":"/nowhere/gone.gguf"})", false},
        {"a record without model_path", R"({"n_ctx":512})", false},
        {"a vision record alone", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the same two record files, so both are removed before the case writes
        // its own.
        QFile::remove(models.text->config_path());
        QFile::remove(models.vision->config_path());
        if (!c.textRecord.isEmpty())
            writeFile(models.text->config_path(), c.textRecord);
        // This record names two files that do exist, so the missing text record is what stops the
        // reload, not a bad vision path.
        if (c.visionRecord)
            writeFile(models.vision->config_path(),
                      QStringLiteral(R"({"model_path":"%1","mmproj_path":"%2"})").arg(vision, projector).toUtf8());
        auto w = window();
        // Drops what the previous case and this window's set-up may have left, so the emptiness
        // check below concerns the reload alone.
        statusMessages.clear();
        w->_auto_load_local_models();
        EXPECT_TRUE(w->_auto_load_model_thread.isNull());
        EXPECT_TRUE(statusMessages.isEmpty());
        EXPECT_FALSE(models.vision->is_loaded());
    }
}

// Runs the whole reload through the timer and the background thread with small generated models,
// and checks both the loaded state and the order of the notices.
TEST_F(BuiltinModelGlueTest, TheReloadReportsTheTextModelThenTheVisionModel)
{
    // Set before the window is built. The start and completion notices are then expected in
    // English, while the two progress lines are expected in Chinese even so.
    ASSERT_TRUE(Common::configset({{QStringLiteral("language"), QStringLiteral("english")}}));
    const QString text = tinyText();
    const QString vision = tinyText(QStringLiteral("v.gguf"));
    const QString projector = env.path(QStringLiteral("p.gguf"));
    ASSERT_TRUE(writeTinyMmprojGguf(projector));
    writeFile(models.text->config_path(), QStringLiteral(R"({"model_path":"%1","n_ctx":512,"n_threads":2,"n_gpu_layers":0})").arg(text).toUtf8());
    writeFile(models.vision->config_path(),
              QStringLiteral(R"({"model_path":"%1","mmproj_path":"%2","n_ctx":512,"n_gpu_layers":0})").arg(vision, projector).toUtf8());
    auto w = window(20);
    // Waits for the final notice, after which the earlier ones must be in the list too. ASSERT
    // ends the test here, since the order check means nothing without it.
    ASSERT_TRUE(waitUntil([&] { return statusMessages.contains(QStringLiteral("✅ Vision model auto-loaded: v.gguf")); }));
    EXPECT_TRUE(models.text->is_loaded());
    EXPECT_TRUE(models.vision->is_loaded());
    const qsizetype start = statusMessages.indexOf(QStringLiteral("🤖 Auto-loading last used local model..."));
    const qsizetype textProgress = statusMessages.indexOf(QStringLiteral("🤖 文本模型: 模型加载完成！"));
    const qsizetype textDone = statusMessages.indexOf(QStringLiteral("✅ Text model auto-loaded: tiny-text.gguf"));
    const qsizetype visionProgress = statusMessages.indexOf(QStringLiteral("👁 视觉模型: 视觉模型加载完成！"));
    const qsizetype visionDone = statusMessages.indexOf(QStringLiteral("✅ Vision model auto-loaded: v.gguf"));
    // indexOf gives -1 for a missing notice. As the first must be at 0 and each later index must
    // be greater than the one before, a missing notice fails the chain as well as a wrong order.
    EXPECT_TRUE(start == 0 && start < textProgress && textProgress < textDone && textDone < visionProgress
                && visionProgress < visionDone)
        << statusMessages.join(QStringLiteral(" | ")).toStdString();
    // The thread deletes itself after its end; the models it uses must outlive it.
    EXPECT_TRUE(waitUntil([&] { return w->_auto_load_model_thread.isNull(); }));
}

// Covers two paths with different rules: the automatic reload fills an empty server or the
// sentinel, while the check after the dialog fills an empty server and leaves the sentinel as
// typed.
TEST_F(BuiltinModelGlueTest, AReloadedTextModelFillsOnlyAnEmptyOrSentinelServerOfTheLocalChoice)
{
    struct Case {
        const char* name;
        QString choice;
        QString server;
        bool fills;
    };
    // The sentinel has spaces around it on purpose: it must be recognised after trimming and be
    // replaced by the clean form.
    const std::vector<Case> cases = {
        {"online choice", QStringLiteral("chatgpt"), QString(), false},
        {"empty server", QStringLiteral("local"), QString(), true},
        {"the sentinel", QStringLiteral("local"), QStringLiteral(" builtin://local "), true},
        {"a user's own address", QStringLiteral("local"), QStringLiteral("http://127.0.0.1:11434/v1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = window();
        w->set_current_model_value(c.choice);
        w->lineEdit_api_server->setText(c.server);
        // Recognisable values of the user's own, so a case that must not fill shows whether key or
        // model name was overwritten.
        w->lineEdit_api_key->setText(QStringLiteral("own-key"));
        w->lineEdit_model->setText(QStringLiteral("own-model"));
        // The path need not exist, as this is just the handler for a finished load. Its last part
        // becomes the model name: "/models/qwen.gguf" gives "qwen.gguf".
        w->_on_auto_text_model_loaded(QStringLiteral("/models/qwen.gguf"));
        EXPECT_EQ(w->lineEdit_api_server->text(), c.fills ? QStringLiteral("builtin://local") : c.server);
        EXPECT_EQ(w->lineEdit_api_key->text(), c.fills ? QStringLiteral("builtin") : QStringLiteral("own-key"));
        EXPECT_EQ(w->lineEdit_model->text(), c.fills ? QStringLiteral("qwen.gguf") : QStringLiteral("own-model"));
        // The notice is expected in all four cases, also where the fields stay untouched.
        EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("✅ 文本模型已自动加载: qwen.gguf"));

        // After the dialog only an empty server field of the local choice is filled.
        ASSERT_TRUE(models.text->load(tinyText(), 512, 0, 2));
        // Puts the case's server back, because the first half may have replaced it.
        w->lineEdit_api_server->setText(c.server);
        w->_check_builtin_model_status();
        const bool filledAfterDialog = c.choice == QLatin1String("local") && c.server.trimmed().isEmpty();
        EXPECT_EQ(w->lineEdit_api_server->text(), filledAfterDialog ? QStringLiteral("builtin://local") : c.server);
        // The models outlive the window of each case, so the text model is unloaded to let the
        // next case start without one.
        models.text->unload();
    }
}

// Starts from an online choice with a foreign server address, so both must be replaced, and checks
// the result in the fields, in the configuration and in the file itself.
TEST_F(BuiltinModelGlueTest, ADialogLoadSelectsTheLocalChoiceAndSavesItInOrder)
{
    auto w = window();
    w->set_current_model_value(QStringLiteral("chatgpt"));
    w->lineEdit_api_server->setText(QStringLiteral("http://127.0.0.1:11434/v1"));
    // Left empty to check the default: the saved thread_count must be "4".
    w->lineEdit_thread_count->clear();
    w->lineEdit_test_path->setText(QStringLiteral("/usr/bin/tesseract"));
    // Forgets dialogs shown so far, so that the check below sees only what the load itself opens.
    modal->clear();
    w->_on_builtin_model_loaded(QStringLiteral("/models/qwen2.5.gguf"));
    EXPECT_EQ(w->get_current_model_value(), QStringLiteral("local"));
    EXPECT_TRUE(modal->shown().empty()) << "the model-change question never runs";
    EXPECT_EQ(w->lineEdit_api_server->text(), QStringLiteral("builtin://local"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("✅ 内置本地模型已加载并配置完成，可以直接使用"));

    const auto config = Common::getConfig();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config.value().value(QStringLiteral("localapiserver")), QStringLiteral("builtin://local"));
    EXPECT_EQ(config.value().value(QStringLiteral("localapikey")), QStringLiteral("builtin"));
    EXPECT_EQ(config.value().value(QStringLiteral("localmodel")), QStringLiteral("qwen2.5.gguf"));
    EXPECT_EQ(config.value().value(QStringLiteral("onlinemodel")), QStringLiteral("local"));
    EXPECT_EQ(config.value().value(QStringLiteral("thread_count")), QStringLiteral("4"));
    EXPECT_EQ(config.value().value(QStringLiteral("tesseract")), QStringLiteral("/usr/bin/tesseract"));
    // The values read above say nothing about their order, so the raw file is searched: server,
    // key and model must follow one another. Their presence is already proved by the checks above.
    QFile ini(Common::getConfigPath().value() + QStringLiteral("/config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray raw = ini.readAll();
    EXPECT_LT(raw.indexOf("localapiserver"), raw.indexOf("localapikey"));
    EXPECT_LT(raw.indexOf("localapikey"), raw.indexOf("localmodel"));

    // With an empty path there is no file name to show, so the general word "视觉模型" takes its place
    // and appears twice in the notice.
    w->_on_builtin_vision_model_loaded(QString());
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("📷 视觉模型 视觉模型 已加载，图片识别将自动使用"));
}

TEST_F(BuiltinModelGlueTest, TheButtonRowHoldsVisionVideoLocalModelLogThenCredentials)
{
    auto w = window();
    const QList<QWidget*> order{w->btn_multimodal_ai, w->btn_video_plugin, w->btn_local_model_manage, w->btn_view_log,
                                w->btn_credentials};
    int previous = -1;
    for (QWidget* button : order) {
        ASSERT_NE(button, nullptr);
        const int at = w->horizontalLayout_15->indexOf(button);
        // The first button may be at any index, since the comparison is then with itself; each
        // later one must follow directly. If the first is at 3, the others must be at 4 to 7.
        EXPECT_EQ(at, previous < 0 ? at : previous + 1);
        previous = at;
    }
    EXPECT_EQ(w->btn_local_model_manage->size(), QSize(130, 32));
    EXPECT_EQ(w->btn_local_model_manage->toolTip(), QStringLiteral("下载并管理内置本地AI模型（无需Ollama）"));

    // A second window is needed because window() has no parameter for a dialog runner. The options
    // repeat its set-up, including the long delay that keeps the reload out of the test.
    bool ran = false;
    WindowOptions options;
    options.localModelRuntime.text_model = models.text.get();
    options.localModelRuntime.vision_model = models.vision.get();
    options.localModelRuntime.runtime_available = [] { return true; };
    options.autoLoadDelayMs = 600000;
    // Takes the place of running the dialog: it notes the call and returns at once, so the test
    // does not block. click() runs its handlers before it returns, so `ran` can be checked
    // straight after.
    options.localModelDialogRunner = [&](LocalModelDialog&) {
        ran = true;
        return 0;
    };
    auto opener = makeWindow(options);
    opener->btn_local_model_manage->click();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace zev::test
