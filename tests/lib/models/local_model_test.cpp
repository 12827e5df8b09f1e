// The built-in text model: loading a real (tiny, generated) GGUF file through llama.cpp, generation with its
// stop strings and token limit, the record of the last load, the plain-language load failures, the chat
// model adapter, the model test and the inference lock.
#include "models/llama_runtime.h"
#include "models/local_model.h"
#include "models/local_model_access.h"

#include "common/abandonable_call.h"

#include "support/process_status.h"
#include "support/scoped_environment.h"
#include "support/tiny_gguf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <thread>

using namespace zev;
using namespace zev::test;
using namespace std::chrono_literals;

namespace {

// A model file of the tiny scripted kind in the test's temporary home.
QString tinyModel(const ScopedTestEnvironment& env, const TinyGgufRecipe& recipe = {}, const QString& name = QStringLiteral("tiny.gguf"))
{
    const QString path = env.path(name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a path.
    EXPECT_TRUE(writeTinyGguf(path, recipe));
    return path;
}

// Keeps the progress texts in the order they were sent. The callback holds a pointer to this
// object, so the log has to stay where it is and outlive the load it is handed to.
struct ProgressLog {
    QStringList texts;
    LoadProgressCallback callback()
    {
        return [this](const QString& text) { texts << text; };
    }
};

// A session that records what it is asked and answers through a handler.
class ScriptedSession final : public TextModelSession {
public:
    using Handler = std::function<QString(const ChatMessages&, const CompletionParams&)>;
    explicit ScriptedSession(Handler handler)
        : m_handler(std::move(handler))
    {
    }
    QString complete(const ChatMessages& messages, const CompletionParams& params) override
    {
        {
            // The lock covers the recording alone. The handler runs after it is released, so a
            // handler that blocks, as in the unload test, does not hold up access to the record.
            std::lock_guard lock(mutex);
            calls.push_back({messages, params});
        }
        return m_handler(messages, params);
    }
    struct Call {
        ChatMessages messages;
        CompletionParams params;
    };
    // Guards calls while generations run. The tests read calls without it, which is sound only
    // because each generation has returned by then.
    std::mutex mutex;
    std::vector<Call> calls;

private:
    Handler m_handler;
};

// A LocalModel whose "model file" is any existing file and whose session is scripted.
struct ScriptedModel {
    // The opener captures this, so the object must stay at its address while its model may still
    // load. Every load hands out the same session, so calls keeps growing across loads.
    explicit ScriptedModel(const ScopedTestEnvironment& env, ScriptedSession::Handler handler)
        : session(std::make_shared<ScriptedSession>(std::move(handler)))
        , file(writeFile(env.path(QStringLiteral("scripted.gguf")), "GGUF"))
    {
        LocalModelServices services;
        services.open_model = [this](const TextModelLoadParams&) { return session; };
        // A path of its own keeps the record of scripted loads apart from the default one under
        // the home folder.
        services.config_path = env.path(QStringLiteral("record.json"));
        model = std::make_unique<LocalModel>(services);
    }
    // Leaves GPU layers and threads to the automatic choice and reports no progress.
    bool load() { return model->load(file, 512); }

    // Declared before the model, so it is destroyed after it.
    std::shared_ptr<ScriptedSession> session;
    QString file;
    std::unique_ptr<LocalModel> model;
};

// Uses ordered_json because it keeps the keys in file order, which the record test compares; the
// plain json type would sort them. A file that cannot be opened fails the check and then makes
// parse throw on the empty text.
nlohmann::ordered_json readJson(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return nlohmann::ordered_json::parse(file.readAll().toStdString());
}

} // namespace

// The prompt a chat becomes in each format the catalogue's models use. Pins the fault where a template that
// can think (Qwen3) was given no empty think block, so answers began with reasoning that the stop at a blank
// line then cut off.
TEST(LocalModelRuntime, ChatFormatsOpenTheAssistantTurnAndTurnThinkingOff)
{
    // The closing part of a thinking template as such models carry it.
    const std::string thinkingTemplate
        = "{%- for message in messages %}{{- '<|im_start|>' + message.role + '\\n' + message.content + '<|im_end|>' + '\\n' }}{%- endfor %}"
          "{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}"
          "{%- if enable_thinking is defined and enable_thinking is false %}{{- '<think>\\n\\n</think>\\n\\n' }}{%- endif %}{%- endif %}";
    const ChatMessages chat{ChatMessage::system(QStringLiteral("Sort files.")), ChatMessage::user(QStringLiteral("报告.pdf"))};
    // The first two rows pass a format by its short name, the others pass template text. A prompt
    // of nullopt means the format must be refused and not rendered by a guess. In the thinking row
    // the prompt already holds a closed think block, so the model's first token belongs to the
    // answer.
    const struct {
        const char* name;
        std::string chatTemplate;
        std::optional<std::string> prompt;
    } cases[] = {
        {"chatml", "chatml",
         "<|im_start|>system\nSort files.<|im_end|>\n<|im_start|>user\n报告.pdf<|im_end|>\n<|im_start|>assistant\n"},
        {"llama3", "llama3",
         "<|start_header_id|>system<|end_header_id|>\n\nSort files.<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n"
         "报告.pdf<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n"},
        {"thinking template", thinkingTemplate,
         "<|im_start|>system\nSort files.<|im_end|>\n<|im_start|>user\n报告.pdf<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n"},
        {"unknown format", "{{ nothing a runtime knows }}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatChatPrompt(c.chatTemplate, chat), c.prompt);
    }
}

TEST(LocalModelRuntime, LoadsAGgufFileGeneratesItsAnswerAndRecordsTheLoad)
{
    ScopedTestEnvironment env;
    // The scripted pieces come out one after the other and are joined, so 文件, 夹 and " A" give 文件夹
    // A whatever the question is.
    const QString path = tinyModel(env, {{"文件", "夹", " A"}});
    LocalModel model;
    ProgressLog progress;

    // The two nullopt arguments ask for the automatic GPU layers and threads. The record checked
    // below must hold the numbers chosen for them.
    ASSERT_TRUE(model.load(path, 512, std::nullopt, std::nullopt, progress.callback())) << progress.texts.join('\n').toStdString();
    EXPECT_TRUE(model.is_loaded());
    EXPECT_FALSE(model.is_loading());
    EXPECT_EQ(model.get_model_path(), path);
    // Comparing the whole list fixes the order and the number of texts, and shows that the loading
    // text gives the file name without its folder.
    EXPECT_EQ(progress.texts, (QStringList{QStringLiteral("正在初始化 llama.cpp..."), QStringLiteral("正在加载模型: tiny.gguf..."),
                                           QStringLiteral("模型加载完成！")}));

    EXPECT_EQ(model.generate(QStringLiteral("随便问点什么")), QStringLiteral("文件夹 A"));
    EXPECT_EQ(model.generate(QStringLiteral("again"), 200, 0.0, QString()), QStringLiteral("文件夹 A"));

    // The record: keys in their order, the automatic choices as used, the load's local time.
    const auto record = readJson(QDir(env.home()).filePath(QStringLiteral(".zevorurud/local_model_config.json")));
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"model_path", "n_ctx", "n_gpu_layers", "n_threads", "last_used"}));
    EXPECT_EQ(record["model_path"], path.toStdString());
    EXPECT_EQ(record["n_ctx"], 512);
    EXPECT_EQ(record["n_gpu_layers"], 0); // no NVIDIA GPU: CPU only
    // The thread count depends on the machine, so only its floor of two is checked here.
    // ThreadsAndGpuLayersAreChosenWhenNotGiven checks exact numbers with a scripted processor
    // count.
    EXPECT_GE(record["n_threads"].get<int>(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(record["last_used"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(model.load_config(), record);

    // Unloading has to clear the path as well as the loaded state, and a later generate must fail
    // with a readable text instead of reaching a session that is gone.
    model.unload();
    EXPECT_FALSE(model.is_loaded());
    EXPECT_EQ(model.get_model_path(), std::nullopt);
    try {
        model.generate(QStringLiteral("x"));
        FAIL() << "generate after unload must fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("本地模型未加载"));
    }
}

TEST(LocalModelRuntime, AnswersEndAtABlankLineAnEndTokenOrTheTokenLimit)
{
    ScopedTestEnvironment env;
    // The scripted pieces are joined before the stop is looked for: 第一行, a blank line and 第二段 end
    // at 第一行, while "a\n" and "b" hold a single line break and stay whole. In the token limit row
    // the answer never ends by itself, so 5 tokens of "ab" give the ten characters expected.
    const struct {
        const char* name;
        TinyGgufRecipe recipe;
        int max_tokens;
        const char* expected;
    } rows[] = {
        {"blank line", {{"第一行", "\n\n", "第二段"}}, 200, "第一行"},
        {"one line break stays", {{"a\n", "b"}}, 200, "a\nb"},
        {"end token", {{"done"}}, 200, "done"},
        {"token limit", {{"ab"}, true}, 5, "ababababab"},
        {"only a blank line", {{"\n\n", "later"}}, 200, ""},
        {"template missing: ChatML is used", {{"x"}, false, ""}, 200, "x"},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LocalModel model;
        // index++ gives each row a model file of its own. Fixed layers and threads (0 and 2) keep
        // the result independent of the machine.
        ASSERT_TRUE(model.load(tinyModel(env, row.recipe, QStringLiteral("m%1.gguf").arg(index++)), 256, 0, 2));
        EXPECT_EQ(model.generate(QStringLiteral("q"), row.max_tokens), QString::fromUtf8(row.expected));
    }
}

TEST(LocalModelRuntime, APromptLongerThanTheContextFailsWithoutCrashing)
{
    ScopedTestEnvironment env;
    LocalModel model;
    ASSERT_TRUE(model.load(tinyModel(env), 256, 0, 2));
    try {
        // A thousand characters come to far more tokens than the 256 the context holds, so the
        // prompt must be refused with an Error that names the limit.
        model.generate(QString(1000, QLatin1Char('x')));
        FAIL() << "expected a failure";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("exceed context window of 256"))) << e.text().toStdString();
    }
    // The refused prompt must not spoil the model: a short one straight afterwards gets the
    // default recipe's full answer.
    EXPECT_EQ(model.generate(QStringLiteral("short")), QStringLiteral("Hello there"));
}

TEST(LocalModelRuntime, TwoThreadsGeneratingAtOnceAreServedOneAfterTheOther)
{
    ScopedTestEnvironment env;
    LocalModel model;
    ASSERT_TRUE(model.load(tinyModel(env, {{"ok"}}), 256, 0, 2));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // Both threads share one model, and so one llama.cpp context. Answers are counted in an
        // atomic and checked after the join. A throw from generate would end the whole process,
        // because nothing on these threads catches it.
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                good += model.generate(QStringLiteral("q%1").arg(i)) == QLatin1String("ok") ? 1 : 0;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Two threads with ten questions each make 20. An answer mixed with the other thread's tokens
    // would not equal "ok" and would lower the count.
    EXPECT_EQ(good.load(), 20);
}

// Pins the fault where a generation given up on during its prompt evaluation ran that evaluation to its end
// (llama.cpp heard no stop until the first answer token) with every thread busy: the stop reaches llama.cpp's
// computation, so the processor time used after the stop is a small part of what the prompt costs.
TEST(LocalModelRuntime, AGenerationGivenUpOnDuringItsPromptStopsComputingAtOnce)
{
    ScopedTestEnvironment env;
    // Many narrow layers and a prompt of some 2000 tokens (one decode): seconds of attention arithmetic in a
    // file of about 30 MB.
    TinyGgufRecipe recipe;
    recipe.answer_pieces = {"ok"};
    recipe.embedding = 128;
    recipe.feed_forward = 128;
    recipe.layers = 64;
    // Shared, because the call below keeps its own copy of the pointer. If an ASSERT leaves the
    // test early, the model still lives as long as the work that uses it.
    auto model = std::make_shared<LocalModel>();
    ASSERT_TRUE(model->load(tinyModel(env, recipe), 4096, 0, 2));
    // 1900 characters leave room in the context of 4096 for the chat format around them and the 8
    // answer tokens.
    const QString prompt = QString(1900, QLatin1Char('x'));

    // Processor time is measured instead of elapsed time, so other work on the machine does not
    // count as work done after the stop.
    const double before = processCpuSeconds();
    auto call = AbandonableCall<QString>::start([model, prompt] { return model->generate(prompt, 8); });
    // Stopped once the evaluation is under way: it has used some processor time.
    while (!call->done() && processCpuSeconds() - before < 0.3)
        std::this_thread::sleep_for(5ms);
    // If the call had already ended there would be nothing left to interrupt, and the checks below
    // would pass without testing the stop.
    ASSERT_FALSE(call->done()) << "the prompt was evaluated before the stop; the test needs a longer one";
    // Read before abandon, so work done while the stop is on its way counts as work after it.
    const double atStop = processCpuSeconds();
    const auto stopped = std::chrono::steady_clock::now();
    call->abandon();
    // The limit turns a stop that never gets through into a failed test instead of an endless
    // wait.
    ASSERT_TRUE(call->wait(120s));
    const auto took = std::chrono::steady_clock::now() - stopped;
    const double afterStop = processCpuSeconds() - atStop;
    try {
        // An abandoned call must not hand over a text, not even a partial one. take throws an
        // Error of kind Timeout.
        call->take();
        FAIL() << "a generation given up on answered";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), QStringLiteral("Timeout"));
    }
    std::cout << "[ figure ] generation ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after the stop, using " << afterStop << " s of processor time after it\n";
    // The limit is for all threads together: two threads computing for half a second each would
    // already reach it.
    EXPECT_LT(afterStop, 1.0) << "the prompt evaluation ran on after the stop";
    // Nothing computes once the call has ended.
    const double idleFrom = processCpuSeconds();
    std::this_thread::sleep_for(1s);
    // Two threads still at work during this second would add about 2 s, far above the limit. The
    // half second leaves room for the process's other small work.
    EXPECT_LT(processCpuSeconds() - idleFrom, 0.5);
}

TEST(LocalModelMessages, TheSystemPromptAndMessagesReachTheModelAsDocumented)
{
    ScopedTestEnvironment env;
    // The spaces and the line break around the reply are there to show that generate trims the
    // session's text.
    ScriptedModel scripted(env, [](const ChatMessages&, const CompletionParams&) { return QStringLiteral("  answer \n"); });
    ASSERT_TRUE(scripted.load());
    LocalModel& model = *scripted.model;
    const QString defaultPrompt = QString::fromUtf8(kLocalDefaultSystemPrompt);

    // The first call relies on the defaults: the built-in system prompt, 200 tokens and
    // temperature 0.1, as checked below.
    EXPECT_EQ(model.generate(QStringLiteral("p")), QStringLiteral("answer"));
    // An empty system prompt drops the system message altogether. Leaving the argument out, as in
    // the call above, sends the default one.
    model.generate(QStringLiteral("p"), 30, 0.5, QString());
    model.generate(QStringLiteral("p"), 200, 0.1, QStringLiteral("S"));
    // A given message list replaces both the prompt and the system prompt, so neither of the
    // ignored texts may show up in the recorded call.
    model.generate(QStringLiteral("ignored"), 200, 0.1, QStringLiteral("ignored too"),
                   ChatMessages{ChatMessage::assistant(QStringLiteral("a")), ChatMessage::user(QStringLiteral("u"))});

    const auto& calls = scripted.session->calls;
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].messages, (ChatMessages{ChatMessage::system(defaultPrompt), ChatMessage::user(QStringLiteral("p"))}));
    EXPECT_EQ(calls[0].params.max_tokens, 200);
    EXPECT_DOUBLE_EQ(calls[0].params.temperature, 0.1);
    // No argument of generate sets these. The blank line is what ends an answer after its first
    // paragraph.
    EXPECT_EQ(calls[0].params.stop, (QStringList{QStringLiteral("</s>"), QStringLiteral("\n\n")}));
    EXPECT_EQ(calls[1].messages, (ChatMessages{ChatMessage::user(QStringLiteral("p"))}));
    EXPECT_EQ(calls[1].params.max_tokens, 30);
    EXPECT_DOUBLE_EQ(calls[1].params.temperature, 0.5);
    EXPECT_EQ(calls[2].messages, (ChatMessages{ChatMessage::system(QStringLiteral("S")), ChatMessage::user(QStringLiteral("p"))}));
    EXPECT_EQ(calls[3].messages,
              (ChatMessages{ChatMessage::assistant(QStringLiteral("a")), ChatMessage::user(QStringLiteral("u"))}));
}

TEST(LocalModelMessages, ARuntimeFailureOfAGenerationIsPassedOn)
{
    ScopedTestEnvironment env;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit the handler.
    ScriptedModel scripted(env, [](const ChatMessages&, const CompletionParams&) -> QString {
        throw Error(QStringLiteral("RuntimeError"), QStringLiteral("llama_decode returned 1"));
    });
    ASSERT_TRUE(scripted.load());
    EXPECT_THROW(scripted.model->generate(QStringLiteral("p")), Error);
    // The lock was released: the next call runs.
    EXPECT_THROW(scripted.model->generate(QStringLiteral("p")), Error);
    // Two recorded calls show that both generations reached the session. A failed generation
    // therefore leaves the model loaded and usable.
    EXPECT_EQ(scripted.session->calls.size(), 2u);
}

TEST(LocalModelLoad, FailuresEndNotLoadedWithALastProgressTextThatSaysWhy)
{
    ScopedTestEnvironment env;
    // 4096 bytes without a GGUF header, so the runtime finds the file and then rejects its
    // content.
    const QString garbage = writeFile(env.path(QStringLiteral("garbage.gguf")), QByteArray(4096, 'z'));
    // A folder named like a model passes as an existing path but cannot be read as a file. Linux
    // reports error 21 for that, the code expected in its row.
    const QString folder = env.path(QStringLiteral("a-folder.gguf"));
    QDir().mkpath(folder);
    const QString missing = env.path(QStringLiteral("missing.gguf"));
    // This file only has to exist. The rows that use it fail in the scripted opener or at the
    // readiness check, so its content never matters.
    const QString anyFile = writeFile(env.path(QStringLiteral("any.gguf")), "GGUF");

    // Turns a throwing function into an opener. The return after it is not reached by the throwers
    // used here; it satisfies the return type.
    auto throwing = [](std::function<void()> thrower) {
        return [thrower](const TextModelLoadParams&) -> std::shared_ptr<TextModelSession> {
            thrower();
            return nullptr;
        };
    };
    // The illegal instruction and bad image rows carry a status code. The missing library row has
    // none, so its cause must be found in the message text, where the hex prefix is written with a
    // capital X.
    const struct {
        const char* name;
        QString path;
        std::function<std::shared_ptr<TextModelSession>(const TextModelLoadParams&)> open; // empty: llama.cpp
        // Left empty, the model uses its own readiness check. A value replaces the result, so a
        // missing or broken runtime can be played on a machine where it works.
        std::optional<RuntimeReadiness> readiness;
        // Only the start and one later part are compared, since the rest can vary with the system.
        // An empty lastTextContains is found in every text and so checks nothing.
        QString lastTextStart;
        QString lastTextContains;
    } rows[] = {
        {"missing file", missing, {}, {}, QStringLiteral("加载失败: 模型文件不存在: ") + missing, {}},
        {"not a model", garbage, {}, {},
         QStringLiteral("加载失败: 加载本地模型时发生错误: Failed to load model from file: ") + garbage,
         QStringLiteral("1. 确认模型文件是否完整（未损坏）")},
        {"the system refuses the file", folder, {}, {}, QStringLiteral("加载失败: 加载本地模型时发生系统错误。\n\n错误代码: 21\n"),
         QStringLiteral("3. 如仍然失败，请将日志文件发送给技术支持")},
        {"illegal instruction", anyFile,
         throwing([] { throw RuntimeSystemError(QStringLiteral("[WinError -1073741795]"), 0, 0xC000001Du, QString()); }),
         {}, QStringLiteral("加载失败: 您的CPU不支持本地模型所需的AVX2指令集。"),
         QStringLiteral("1. 请使用在线模型（DeepSeek/ChatGPT）替代本地模型")},
        {"library missing, named only in the text", anyFile,
         throwing([] { throw RuntimeSystemError(QStringLiteral("Windows Error 0XC0000135"), 0, std::nullopt, QString()); }),
         {}, QStringLiteral("加载失败: 缺少必要的DLL动态链接库文件。"), QStringLiteral("https://aka.ms/vs/17/release/vc_redist.x64.exe")},
        {"bad image format", anyFile,
         throwing([] { throw RuntimeSystemError(QStringLiteral("x"), 0, 0xC000007Bu, QString()); }), {},
         QStringLiteral("加载失败: DLL文件格式不匹配（32位/64位冲突）。"), QStringLiteral("1. 使用的是64位版本的程序")},
        {"runtime not installed", anyFile, {}, RuntimeReadiness{RuntimeReadiness::State::NotInstalled, {}, {}, 0},
         QStringLiteral("错误: llama.cpp 未安装，请先安装依赖"), {}},
        {"runtime libraries fail", anyFile, {},
         RuntimeReadiness{RuntimeReadiness::State::LibrariesFailed, QStringLiteral("cannot open libggml-cpu.so"), {}, 2},
         QStringLiteral("错误: llama.cpp DLL加载失败，可能是CPU不支持AVX2指令集或缺少VC++运行时库\ncannot open libggml-cpu.so"), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LocalModelServices services;
        services.open_model = row.open;
        if (row.readiness)
            services.runtime_readiness = [r = *row.readiness] { return r; };
        services.config_path = env.path(QStringLiteral("record.json"));
        // Written again before each load, so that the check at the end of the row can tell an
        // untouched record from one that the failed load wrote or removed.
        writeFile(services.config_path, "{\"model_path\": \"earlier\"}");
        LocalModel model(services);
        ProgressLog progress;

        EXPECT_FALSE(model.load(row.path, 256, 0, 2, progress.callback()));
        EXPECT_FALSE(model.is_loaded());
        EXPECT_FALSE(model.is_loading());
        EXPECT_EQ(model.get_model_path(), std::nullopt);
        ASSERT_FALSE(progress.texts.isEmpty());
        // The user sees the last text when a load fails, so the reason and the advice have to be
        // in that one and not in an earlier one.
        EXPECT_TRUE(progress.texts.last().startsWith(row.lastTextStart)) << progress.texts.last().toStdString();
        EXPECT_TRUE(progress.texts.last().contains(row.lastTextContains)) << progress.texts.last().toStdString();
        EXPECT_EQ(readJson(services.config_path)["model_path"], "earlier"); // the record is left as it was
        EXPECT_THROW(model.generate(QStringLiteral("x")), Error);
    }
}

TEST(LocalModelLoad, ASecondLoadWhileOneRunsReturnsFalseAtOnce)
{
    ScopedTestEnvironment env;
    std::mutex mutex;
    std::condition_variable changed;
    // Two flags under the mutex steer the order: the opener sets opening and then waits for
    // release. That holds the first load in the middle for as long as the test needs.
    bool opening = false;
    bool release = false;
    LocalModelServices services;
    services.config_path = env.path(QStringLiteral("record.json"));
    services.open_model = [&](const TextModelLoadParams&) -> std::shared_ptr<TextModelSession> {
        std::unique_lock lock(mutex);
        opening = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the main thread see opening and later set
        // release.
        changed.wait(lock, [&] { return release; });
        return std::make_shared<ScriptedSession>([](const ChatMessages&, const CompletionParams&) { return QStringLiteral("x"); });
    };
    LocalModel model(services);
    const QString file = writeFile(env.path(QStringLiteral("m.gguf")), "GGUF");

    std::atomic<bool> firstResult{false};
    std::thread first([&] { firstResult = model.load(file, 256, 0, 2); });
    {
        // Without this wait the second load could start first, become the running one and block
        // for ever in the opener.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return opening; });
    }
    EXPECT_TRUE(model.is_loading());
    ProgressLog progress;
    // The call must come back while the opener is still held. If it queued behind the first load
    // the test would hang here, because release is set only afterwards.
    EXPECT_FALSE(model.load(file, 256, 0, 2, progress.callback()));
    EXPECT_TRUE(progress.texts.isEmpty()); // the busy answer sends no text
    {
        // The flag is changed under the mutex so that the opener cannot check it, miss the change
        // and then sleep through the notification.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    first.join();
    // The refused second load must not disturb the first, which still ends loaded.
    EXPECT_TRUE(firstResult.load());
    EXPECT_TRUE(model.is_loaded());
    EXPECT_FALSE(model.is_loading());
}

TEST(LocalModelLoad, ThreadsAndGpuLayersAreChosenWhenNotGiven)
{
    ScopedTestEnvironment env;
    // One processor is left free, but never fewer than two threads are used: 8 gives 7, 2 gives 2,
    // and an unknown count taken as 4 gives 3. A thread count of 0 or -3 is treated as not given,
    // while 6 is kept. Given layers win; without them the number comes from the GPU record, here
    // -1.
    const struct {
        int processors;
        std::optional<int> threads;
        GpuDetectionRecord gpu;
        std::optional<int> layers;
        int expectedThreads;
        int expectedLayers;
        bool gpuMessageShown;
    } rows[] = {
        {8, std::nullopt, {}, std::nullopt, 7, 0, false},
        {2, 0, {}, std::nullopt, 2, 0, false},
        {0, -3, {}, 5, 3, 5, false}, // unknown processor count counts as 4
        {16, 6, {true, QStringLiteral("RTX"), true, QStringLiteral("12.4"), -1, QStringLiteral("✅ 检测到 RTX，已启用 GPU 加速")},
         std::nullopt, 6, -1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.processors);
        // Declared before the model, which is destroyed first, so the opener's reference to it
        // stays valid.
        TextModelLoadParams seen;
        LocalModelServices services;
        services.config_path = env.path(QStringLiteral("record.json"));
        services.logical_processors = [&] { return row.processors; };
        services.gpu_info = [&] { return row.gpu; };
        services.open_model = [&](const TextModelLoadParams& params) -> std::shared_ptr<TextModelSession> {
            seen = params;
            return std::make_shared<ScriptedSession>([](const ChatMessages&, const CompletionParams&) { return QString(); });
        };
        LocalModel model(services);
        ProgressLog progress;
        ASSERT_TRUE(model.load(writeFile(env.path(QStringLiteral("m.gguf")), "GGUF"), 1024, row.layers, row.threads,
                               progress.callback()));
        EXPECT_EQ(seen.n_threads, row.expectedThreads);
        EXPECT_EQ(seen.n_gpu_layers, row.expectedLayers);
        EXPECT_EQ(seen.n_ctx, 1024);
        // No argument of load names the batch size, so 2048 is the code's own value for this
        // context of 1024.
        EXPECT_EQ(seen.n_batch, 2048);
        // The second condition makes rows without a GPU message count as not shown, whatever texts
        // the log holds.
        EXPECT_EQ(progress.texts.contains(row.gpu.message) && !row.gpu.message.isEmpty(), row.gpuMessageShown);
        // The record stores the numbers that were used, -1 included, and not the fact that an
        // argument was left out.
        const auto record = readJson(services.config_path);
        EXPECT_EQ(record["n_threads"], row.expectedThreads);
        EXPECT_EQ(record["n_gpu_layers"], row.expectedLayers);
    }
}

TEST(LocalModelLoad, UnloadWaitsForARunningGeneration)
{
    ScopedTestEnvironment env;
    std::mutex mutex;
    std::condition_variable changed;
    bool generating = false;
    bool release = false;
    std::vector<std::string> events;
    // The handler stops inside the session until release is set, so the generation is certainly
    // running when unload is called.
    ScriptedModel scripted(env, [&](const ChatMessages&, const CompletionParams&) {
        std::unique_lock lock(mutex);
        generating = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        // The wait has taken the mutex back by now, so this write cannot clash with the
        // unloader's.
        events.push_back("generation finished");
        return QStringLiteral("done");
    });
    ASSERT_TRUE(scripted.load());

    // Written on the generator thread and read only after its join, so it needs no lock.
    QString answer;
    std::thread generator([&] { answer = scripted.model->generate(QStringLiteral("p")); });
    {
        // Starting the unloader earlier could let it finish before the generation began, and the
        // order checked below would prove nothing.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return generating; });
    }
    std::thread unloader([&] {
        scripted.model->unload();
        // Taken only after unload has returned. Holding it during unload would stop the generation
        // from waking up and lock the test.
        std::lock_guard lock(mutex);
        events.push_back("unload returned");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // gives a wrongly unguarded unload time to return
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    generator.join();
    unloader.join();
    EXPECT_EQ(answer, QStringLiteral("done"));
    // An unload that did not wait would return during the pause above and put its event first.
    EXPECT_EQ(events, (std::vector<std::string>{"generation finished", "unload returned"}));
    EXPECT_FALSE(scripted.model->is_loaded());
}

TEST(LocalModelRecord, AutoLoadFollowsTheRecordOfTheLastLoad)
{
    ScopedTestEnvironment env;
    const QString modelFile = tinyModel(env, {{"hi"}}, QStringLiteral("上次的模型.gguf"));
    const QString recordPath = env.path(QStringLiteral("record.json"));
    LocalModelServices services;
    services.config_path = recordPath;

    {
        // Each unusable record gives false and no exception: none at all, broken JSON, no
        // model_path, a path to a missing file. The block ends this model before a good record is
        // tried on a new one.
        LocalModel model(services);
        EXPECT_FALSE(model.auto_load_last_model()); // no record
        writeFile(recordPath, "{not json");
        EXPECT_EQ(model.load_config(), std::nullopt);
        EXPECT_FALSE(model.auto_load_last_model());
        writeFile(recordPath, "{\"n_ctx\": 256}");
        EXPECT_FALSE(model.auto_load_last_model()); // no model_path
        writeFile(recordPath, "{\"model_path\": \"/nowhere/x.gguf\"}");
        EXPECT_FALSE(model.auto_load_last_model());
        EXPECT_FALSE(model.is_loaded());
    }

    // The record has no n_threads, so an incomplete one must still load with that value chosen
    // afresh. The unusual context of 320 makes it visible that the recorded number is used.
    writeFile(recordPath, QByteArray("{\"model_path\": \"") + modelFile.toUtf8() + "\", \"n_ctx\": 320, \"n_gpu_layers\": 0}");
    LocalModel model(services);
    ProgressLog progress;
    EXPECT_TRUE(model.auto_load_last_model(progress.callback()));
    EXPECT_TRUE(model.is_loaded());
    EXPECT_EQ(progress.texts.last(), QStringLiteral("模型加载完成！"));
    EXPECT_EQ(model.generate(QStringLiteral("q")), QStringLiteral("hi"));
    // With a model loaded the answer is true, so a caller can ask again without checking first.
    EXPECT_TRUE(model.auto_load_last_model()); // already loaded

    // The rewritten record keeps non-ASCII text as it is, indented by 2.
    QFile file(recordPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read as raw text and not through JSON, since parsing would hide both the indentation and any
    // escaped characters.
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("上次的模型.gguf")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n  \"n_ctx\": 320,\n")));
    // No side file with this ending may be left next to the record once it is written.
    EXPECT_FALSE(QFileInfo::exists(recordPath + QStringLiteral(".tmp")));
}

TEST(LocalModelRecord, AFailedWriteOfTheRecordDoesNotFailTheLoad)
{
    ScopedTestEnvironment env;
    // A path below a regular file cannot be created by any user, so the write fails even when the
    // tests run with full rights, where a read-only folder might not stop it.
    const QString blocker = writeFile(env.path(QStringLiteral("file")), "x");
    LocalModelServices services;
    services.config_path = blocker + QStringLiteral("/record.json"); // a parent that is a regular file
    LocalModel model(services);
    EXPECT_TRUE(model.load(tinyModel(env), 256, 0, 2));
    EXPECT_TRUE(model.is_loaded());
    // The record really was not written, so the successful load above did not depend on it.
    EXPECT_EQ(model.load_config(), std::nullopt);
}

TEST(LocalModelAdapter, SpeaksThroughTheChatModelInterface)
{
    ScopedTestEnvironment env;
    ScriptedModel scripted(env, [](const ChatMessages&, const CompletionParams&) { return QStringLiteral(" reply "); });
    // The adapter is made before the model is loaded and works after the load without being
    // rebuilt. It must therefore look at the model's state on each call and not keep what it saw
    // at the start.
    LocalModelLLMWrapper adapter(0.3, *scripted.model);
    try {
        adapter.invoke(QStringLiteral("x"));
        FAIL() << "expected a failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("内置本地模型未加载，请先在设置中加载模型"));
    }
    ASSERT_TRUE(scripted.load());
    EXPECT_TRUE(adapter.isBuiltinAdapter());

    // One message for each kind of role: system stays, ai becomes assistant, and human, tool and
    // an empty role all become user, as the recorded call shows.
    const ChatReply reply = adapter.invoke(ChatMessages{{QStringLiteral("system"), QStringLiteral("s")},
                                                        {QStringLiteral("human"), QStringLiteral("h")},
                                                        {QStringLiteral("ai"), QStringLiteral("a")},
                                                        {QStringLiteral("tool"), QStringLiteral("t")},
                                                        {QString(), QStringLiteral("e")}});
    EXPECT_EQ(reply.content, QStringLiteral("reply"));
    EXPECT_TRUE(reply.response_metadata.empty());
    EXPECT_TRUE(reply.additional_fields.empty());
    adapter.invoke(QStringLiteral("plain text"));
    // An empty list still reaches the session, as a single user message with an empty text.
    adapter.invoke(ChatMessages{});

    const auto& calls = scripted.session->calls;
    // Three and not four: the invoke before the load failed without reaching the session.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].messages, (ChatMessages{ChatMessage::system(QStringLiteral("s")), ChatMessage::user(QStringLiteral("h")),
                                               ChatMessage::assistant(QStringLiteral("a")), ChatMessage::user(QStringLiteral("t")),
                                               ChatMessage::user(QStringLiteral("e"))}));
    // The adapter sets its own limit of 500 tokens in place of generate's default of 200. The
    // temperature is the one given to its constructor.
    EXPECT_EQ(calls[0].params.max_tokens, 500);
    EXPECT_DOUBLE_EQ(calls[0].params.temperature, 0.3);
    EXPECT_EQ(calls[1].messages, (ChatMessages{ChatMessage::user(QStringLiteral("plain text"))}));
    EXPECT_EQ(calls[2].messages, (ChatMessages{ChatMessage::user(QString())}));
}

TEST(LocalModelAdapter, TheProcessModelBacksTheFactoryAdapterAndTheModelTest)
{
    ScopedTestEnvironment env;
    // This test works on the one model shared by the whole process, so it needs that model to be
    // unloaded when it starts.
    EXPECT_THROW(create_local_llm(), Error);
    const ConnectionTestResult notLoaded = test_builtin_model();
    EXPECT_FALSE(notLoaded.success);
    EXPECT_EQ(notLoaded.message, QStringLiteral("模型未加载，请先加载模型"));

    ASSERT_TRUE(get_local_model().load(tinyModel(env, {{"测试", "成功"}}), 1024, 0, 2));
    // Both ways of reaching the process model must give the same object. Otherwise a model loaded
    // through one would be missing through the other.
    EXPECT_EQ(&get_local_model(), &LocalModel::get_instance());
    const ChatModelPtr chat = create_local_llm(0.0);
    EXPECT_EQ(chat->model_name(), QStringLiteral("tiny.gguf"));
    EXPECT_EQ(chat->invoke(QStringLiteral("你好")).content, QStringLiteral("测试成功"));

    const ConnectionTestResult tested = test_builtin_model();
    EXPECT_TRUE(tested.success);
    // The text names the model file and repeats the reply, here the two scripted pieces 测试 and 成功
    // joined.
    EXPECT_EQ(tested.message, QStringLiteral("模型 tiny.gguf 测试成功！\n\n模型回复: 测试成功"));
    // A record written under the test's home.
    EXPECT_TRUE(QFileInfo::exists(QDir(env.home()).filePath(QStringLiteral(".zevorurud/local_model_config.json"))));
    // The process model outlives this test. Left loaded, it would break tests that expect the
    // not-loaded texts, and its file belongs to this test's temporary home.
    get_local_model().unload();
}

TEST(LocalModelAdapter, TheModelTestReportsAnEmptyAnswerAndAFailure)
{
    ScopedTestEnvironment env;
    // The first reply holds only white space, which trimming reduces to nothing, so it counts as
    // an empty answer. The second row's error must come back as a message and not as an exception.
    const struct {
        const char* name;
        ScriptedSession::Handler handler;
        const char* message;
    } rows[] = {
        {"empty", [](const ChatMessages&, const CompletionParams&) { return QStringLiteral(" \n "); }, "模型返回空响应"},
        {"failure", [](const ChatMessages&, const CompletionParams&) -> QString {
             throw Error(QStringLiteral("RuntimeError"), QStringLiteral("boom"));
         },
         "测试失败: boom"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedModel scripted(env, row.handler);
        ASSERT_TRUE(scripted.load());
        const ConnectionTestResult result = test_builtin_model(*scripted.model);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, QString::fromUtf8(row.message));
        // A single call for each row shows that neither an empty answer nor a failure is asked
        // again.
        ASSERT_EQ(scripted.session->calls.size(), 1u);
        EXPECT_EQ(scripted.session->calls[0].params.max_tokens, 50);
        // Only the last message is compared, so this check does not depend on what may stand
        // before the question.
        EXPECT_EQ(scripted.session->calls[0].messages.back(), ChatMessage::user(QStringLiteral("你好，请回复'测试成功'")));
    }
}

TEST(LocalModelClassify, TheAnswerIsMatchedAgainstTheFolders)
{
    ScopedTestEnvironment env;
    // The order matters: the first folder is the answer when nothing matches.
    const QStringList folders{QStringLiteral("Documents"), QStringLiteral("Pictures"), QStringLiteral("财务报表")};
    const struct {
        const char* answer;
        const char* expected;
    } rows[] = {
        {"pictures", "Pictures"},
        {"\"Documents\"", "Documents"},
        {"「财务报表」", "财务报表"},
        {"财务", "财务报表"},             // the answer inside a folder name
        {"My Pictures folder", "Pictures"}, // a folder name inside the answer
        {"Music", "Documents"},           // no match: the first folder
        {"", "Documents"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        ScriptedModel scripted(env, [&](const ChatMessages&, const CompletionParams&) { return QString::fromUtf8(row.answer); });
        // Without a model the call throws. It does not fall back to the first folder, which would
        // look like a real answer.
        EXPECT_THROW(scripted.model->classify_with_local_model(QStringLiteral("c"), QStringLiteral("f.txt"), folders), Error);
        ASSERT_TRUE(scripted.load());
        EXPECT_EQ(scripted.model->classify_with_local_model(QStringLiteral("c"), QStringLiteral("f.txt"), folders),
                  QString::fromUtf8(row.expected));
    }

    // This model fails on every question, to show what classify_file does with an error.
    ScriptedModel scripted(env, [](const ChatMessages&, const CompletionParams&) -> QString {
        throw Error(QStringLiteral("RuntimeError"), QStringLiteral("boom"));
    });
    ASSERT_TRUE(scripted.load());
    // With no folders there is nothing to choose from, and the result is empty without a question
    // to the model. The single recorded call below belongs to the next line.
    EXPECT_EQ(scripted.model->classify_file(QString(), QStringLiteral("f"), {}), QString());
    // The failure of the generation is swallowed here and the first folder is returned, so one bad
    // answer does not stop the caller.
    EXPECT_EQ(scripted.model->classify_file(QString(), QStringLiteral("f"), folders), QStringLiteral("Documents"));
    ASSERT_EQ(scripted.session->calls.size(), 1u);
    const QString prompt = scripted.session->calls[0].messages.back().content;
    // Empty content is replaced by this placeholder, so the prompt does not show the model a blank
    // where the content belongs.
    EXPECT_TRUE(prompt.contains(QStringLiteral("(无内容)")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("- 财务报表")));
    EXPECT_EQ(scripted.session->calls[0].params.max_tokens, 50);
}

TEST(LocalModelDiagnostics, TheReportNamesItsSections)
{
    ScopedTestEnvironment env;
    // 3 * 1024 * 1024 bytes, which the report must show as 3 MB. The file lies in the models
    // folder under the home, where the report looks for it.
    writeFile(QDir(env.home()).filePath(QStringLiteral(".zevorurud/models/a.gguf")), QByteArray(3 * 1024 * 1024, 'x'));
    // Runs on a model that was never loaded, since the report has to work when loading is what
    // fails.
    const QString report = LocalModel()._get_cpu_diagnostics();
    const QStringList lines = report.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.first(), QString(60, QLatin1Char('=')));
    EXPECT_EQ(lines.at(1), QStringLiteral("本地模型加载诊断信息"));
    EXPECT_EQ(lines.last(), QString(60, QLatin1Char('=')));
    // Texts that vary between machines are checked only by their fixed start, such as the library
    // name up to its opening bracket. The platform line and the .so name tie this test to Linux.
    for (const char* expected : {"操作系统: ", "CPU: ", "总内存: ", "非Windows系统，跳过指令集检测 (platform=linux)",
                                 "llama.cpp 安装目录: /", "  ✓ libllama.so (", "  模型文件: a.gguf (3 MB)"}) {
        EXPECT_TRUE(report.contains(QString::fromUtf8(expected))) << expected;
    }
}

TEST(StopStrings, CutsBeforeTheEarliestStopFromTheSearchStart)
{
    // The second row holds both stops, </s> at 3 and the blank line at 8, and the earlier one
    // decides. In the fourth the blank line starts at 0 but the search starts at 1, so the text
    // stays whole. In the last the search starts on the only line break, which is no stop by
    // itself.
    const struct {
        std::string text;
        size_t from;
        std::string expected;
        // The return value: true when a stop was found, false when the text was left as it was.
        bool cut;
    } rows[] = {
        {"abc\n\ndef", 0, "abc", true},
        {"abc</s>x\n\n", 0, "abc", true},
        {"a\nb", 0, "a\nb", false},
        {"\n\nlater", 1, "\n\nlater", false}, // a stop that starts before the search start is not searched again
        {"ab\n", 2, "ab\n", false},
    };
    for (const auto& row : rows) {
        // A copy, because the function shortens the text it is given and the row is const.
        std::string text = row.text;
        EXPECT_EQ(cutAtStopString(text, {"</s>", "\n\n"}, row.from), row.cut) << row.text;
        EXPECT_EQ(text, row.expected);
    }
}
