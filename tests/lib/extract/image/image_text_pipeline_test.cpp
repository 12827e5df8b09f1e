#include "extract/image/image_text_pipeline.h"

#include <QString>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace zev::test {

namespace {

// Scripted answers for every service the pipeline calls, with a record of each call.
struct Calls {
    struct Vision {
        QString key;
        QString base;
        QString model;
        int maxChars;
    };
    std::mutex mutex;
    std::vector<Vision> vision;      // guarded vision exchanges, in order
    std::vector<QString> fileExtract; // keys the file-extract step used
    std::vector<QString> circuitAsked;
    int localModelCalls = 0;
    QString localPrompt;
};

class ScriptedFileExtract final : public FileExtractService {
public:
    ScriptedFileExtract(Calls& calls, QString answer, bool fail = false)
        : m_calls(calls), m_answer(std::move(answer)), m_fail(fail)
    {
    }
    QString recognize_image_with_moonshot(const QString&, const QString& apiKey, int) override
    {
        std::lock_guard lock(m_calls.mutex);
        m_calls.fileExtract.push_back(apiKey);
        if (m_fail)
            throw std::runtime_error("Error code: 401 - Invalid Authentication");
        return m_answer;
    }

private:
    Calls& m_calls;
    QString m_answer;
    bool m_fail;
};

struct Script {
    QString fileExtractAnswer;
    bool fileExtractThrows = false;
    QString visionAnswer; // every guarded vision exchange
    bool circuitOpen = false;
    bool localLoaded = false;
    QString localAnswer;
    std::optional<VisionSettingsKeyFields> settings;
};

Script answering(const QString& text, const QString& description)
{
    Script script;
    script.fileExtractAnswer = text;
    script.visionAnswer = description;
    return script;
}

ImageRecognitionBackends backendsFor(Calls& calls, const Script& script)
{
    ImageRecognitionBackends backends;
    backends.fileExtract = std::make_shared<ScriptedFileExtract>(calls, script.fileExtractAnswer, script.fileExtractThrows);
    backends.safe_online_model_recognize = [&calls, script](const QString&, const QString& key, const QString& base,
                                               const QString& model, int maxChars) {
        std::lock_guard lock(calls.mutex);
        calls.vision.push_back({ key, base, model, maxChars });
        return script.visionAnswer;
    };
    backends.is_circuit_open = [&calls, script](const QString& netloc) {
        std::lock_guard lock(calls.mutex);
        calls.circuitAsked.push_back(netloc);
        return script.circuitOpen;
    };
    backends.vision_model_loaded = [script] { return script.localLoaded; };
    backends.vision_model_recognize = [&calls, script](const QString&, const QString& prompt, int) {
        std::lock_guard lock(calls.mutex);
        ++calls.localModelCalls;
        calls.localPrompt = prompt;
        return script.localAnswer;
    };
    backends.read_vision_settings = [script] { return script.settings; };
    return backends;
}

ImageRecognitionRequest onlineRequest(const QString& apiKey = {})
{
    ImageRecognitionRequest request;
    request.imagePath = QStringLiteral("/photos/receipt.png");
    request.apiKey = apiKey;
    return request;
}

ModelConnectionRecord doubao(const QString& url = {})
{
    return { url, QStringLiteral("doubao-key"), QString() };
}

const QString kText = QStringLiteral("INVOICE 2026 总计 42 元");        // more than 10 characters
const QString kDescription = QStringLiteral("一张白底黑字的收据照片，桌面背景"); // more than 10 characters

} // namespace

TEST(ImageTextPipeline, OnlineWithoutAnyKeyAsksNobody)
{
    Calls calls;
    OCROptimizer pipeline(backendsFor(calls, answering(kText, kDescription)));
    const ReaderResult result = pipeline.recognize_image_with_priority(onlineRequest());
    EXPECT_TRUE(result.text.isEmpty());
    EXPECT_EQ(result.method, QStringLiteral("识别失败"));
    EXPECT_TRUE(calls.fileExtract.empty());
    EXPECT_TRUE(calls.vision.empty());
}

TEST(ImageTextPipeline, OnlineTextStepAndDescriptionAreMergedAndCut)
{
    Calls calls;
    OCROptimizer pipeline(backendsFor(calls, answering(kText, kDescription)));
    ImageRecognitionRequest request = onlineRequest(QStringLiteral("moonshot-key"));
    request.doubaoInfo = doubao();

    ReaderResult result = pipeline.recognize_image_with_priority(request);
    EXPECT_EQ(result.text, QStringLiteral("【图片文字内容】\n") + kText + QStringLiteral("\n\n【图片场景描述】\n") + kDescription);
    EXPECT_EQ(result.method, QStringLiteral("Moonshot OCR + 豆包视觉"));
    ASSERT_EQ(calls.fileExtract.size(), 1u);
    EXPECT_EQ(calls.fileExtract[0], QStringLiteral("moonshot-key"));
    ASSERT_EQ(calls.vision.size(), 1u) << "the description runs although the text step succeeded";
    EXPECT_EQ(calls.vision[0].key, QStringLiteral("doubao-key"));
    EXPECT_EQ(calls.vision[0].base, QStringLiteral("https://ark.cn-beijing.volces.com/api/v3"));
    EXPECT_EQ(calls.vision[0].model, QStringLiteral("doubao-seed-1-6-vision-250815"));

    request.maxChars = 20; // the cut may drop the whole description
    result = pipeline.recognize_image_with_priority(request);
    EXPECT_EQ(result.text, QString(QStringLiteral("【图片文字内容】\n") + kText).left(20));
    EXPECT_EQ(result.method, QStringLiteral("Moonshot OCR + 豆包视觉"));
}

TEST(ImageTextPipeline, OnlineAcceptsOnlyAnswersLongerThanTenCharacters)
{
    struct Case {
        QString textAnswer;
        QString descriptionAnswer;
        QString expectedText;
        QString expectedLabel;
    };
    const QString ten = QStringLiteral("  一二三四五六七八九十 \n");
    const QString eleven = QStringLiteral(" 0123456789A ");
    const Case cases[] = {
        { ten, QString(), QString(), QStringLiteral("识别失败") },
        { eleven, QString(), eleven, QStringLiteral("Moonshot OCR") }, // accepted untrimmed
        { ten, kDescription, kDescription, QStringLiteral("豆包视觉分析") },
        { eleven, ten, eleven, QStringLiteral("Moonshot OCR") },
    };
    for (const Case& c : cases) {
        Calls calls;
        Script script;
        script.fileExtractAnswer = c.textAnswer;
        script.visionAnswer = c.descriptionAnswer;
        OCROptimizer pipeline(backendsFor(calls, script));
        ImageRecognitionRequest request = onlineRequest(QStringLiteral("k"));
        request.doubaoInfo = doubao();
        const ReaderResult result = pipeline.recognize_image_with_priority(request);
        EXPECT_EQ(result.text, c.expectedText) << c.textAnswer.toStdString() << "|" << c.descriptionAnswer.toStdString();
        EXPECT_EQ(result.method, c.expectedLabel) << c.textAnswer.toStdString();
    }
}

TEST(ImageTextPipeline, KimiModelReadsByVisionInPlaceOfTheUpload)
{
    struct Case {
        QString model;
        QString url;
        bool kimi;
        QString expectedBase;
    };
    const Case cases[] = {
        { QStringLiteral("kimi-k2.5"), QString(), true, QStringLiteral("https://api.moonshot.cn/v1") },
        { QStringLiteral("kimi-latest"), QStringLiteral("https://moon.example/v1"), true, QStringLiteral("https://moon.example/v1") },
        { QStringLiteral("moonshot-v1-8k"), QString(), false, QString() },
    };
    for (const Case& c : cases) {
        Calls calls;
        OCROptimizer pipeline(backendsFor(calls, answering(kText, kDescription)));
        ImageRecognitionRequest request = onlineRequest(QStringLiteral("job-key"));
        request.moonshotInfo = ModelConnectionRecord { c.url, QStringLiteral("kimi-key"), c.model };
        const ReaderResult result = pipeline.recognize_image_with_priority(request);
        if (c.kimi) {
            EXPECT_TRUE(calls.fileExtract.empty()) << c.model.toStdString();
            ASSERT_EQ(calls.vision.size(), 1u);
            EXPECT_EQ(calls.vision[0].key, QStringLiteral("kimi-key"));
            EXPECT_EQ(calls.vision[0].base, c.expectedBase);
            EXPECT_EQ(calls.vision[0].model, c.model);
            EXPECT_EQ(result.method, QStringLiteral("Kimi视觉(") + c.model + QStringLiteral(")"));
            EXPECT_EQ(result.text, kDescription);
        } else {
            EXPECT_TRUE(calls.vision.empty());
            ASSERT_EQ(calls.fileExtract.size(), 1u);
            EXPECT_EQ(calls.fileExtract[0], QStringLiteral("job-key"));
            EXPECT_EQ(result.method, QStringLiteral("Moonshot OCR"));
        }
    }

    Calls calls;
    OCROptimizer pipeline(backendsFor(calls, answering(kText, kDescription)));
    ImageRecognitionRequest keyless = onlineRequest(QStringLiteral("job-key"));
    keyless.moonshotInfo = ModelConnectionRecord { QString(), QString(), QStringLiteral("kimi-k2.5") };
    EXPECT_EQ(pipeline.recognize_image_with_priority(keyless).method, QStringLiteral("识别失败"));
    EXPECT_TRUE(calls.vision.empty()) << "the Kimi step needs the record's own key";
    EXPECT_TRUE(calls.fileExtract.empty());
}

TEST(ImageTextPipeline, OpenCircuitSkipsTheDescriptionWithoutACall)
{
    Calls calls;
    Script script = answering(kText, kDescription);
    script.circuitOpen = true;
    OCROptimizer pipeline(backendsFor(calls, script));
    ImageRecognitionRequest request = onlineRequest(QStringLiteral("k"));
    request.doubaoInfo = doubao(QStringLiteral("https://ark.example:8443/api/v3"));
    const ReaderResult result = pipeline.recognize_image_with_priority(request);
    EXPECT_EQ(result.text, kText);
    EXPECT_EQ(result.method, QStringLiteral("Moonshot OCR"));
    EXPECT_TRUE(calls.vision.empty());
    ASSERT_EQ(calls.circuitAsked.size(), 1u);
    EXPECT_EQ(calls.circuitAsked[0], QStringLiteral("ark.example:8443"));
}

// An authentication failure of the text step is only logged: the description still runs.
TEST(ImageTextPipeline, FailingTextStepLeavesTheDescriptionAlone)
{
    Calls calls;
    Script script = answering(kText, kDescription);
    script.fileExtractThrows = true;
    OCROptimizer pipeline(backendsFor(calls, script));
    ImageRecognitionRequest request = onlineRequest(QStringLiteral("k"));
    request.doubaoInfo = doubao();
    const ReaderResult result = pipeline.recognize_image_with_priority(request);
    EXPECT_EQ(result.text, kDescription);
    EXPECT_EQ(result.method, QStringLiteral("豆包视觉分析"));
}

TEST(ImageTextPipeline, SettingsFileKeyServesTheUploadOnlyForMoonshot)
{
    struct Case {
        bool enabled;
        QString base;
        QString key;
        QString expectedKey; // empty: the step is skipped
    };
    const Case cases[] = {
        { true, QString(), QStringLiteral(" sk-settings "), QStringLiteral("sk-settings") },
        { true, QStringLiteral(" HTTPS://API.MOONSHOT.CN/v1 "), QStringLiteral("sk-settings"), QStringLiteral("sk-settings") },
        { true, QStringLiteral("https://api.openai.com/v1"), QStringLiteral("sk-settings"), QString() },
        { false, QString(), QStringLiteral("sk-settings"), QString() },
        { true, QString(), QStringLiteral("   "), QString() },
    };
    for (const Case& c : cases) {
        Calls calls;
        Script script = answering(kText, QString());
        script.settings = VisionSettingsKeyFields { c.enabled, c.base, c.key };
        OCROptimizer pipeline(backendsFor(calls, script));
        EXPECT_EQ(pipeline.moonshot_key_from_vision_settings(), c.expectedKey) << c.base.toStdString();
        const ReaderResult result = pipeline.recognize_image_with_priority(onlineRequest());
        if (c.expectedKey.isEmpty()) {
            EXPECT_TRUE(calls.fileExtract.empty()) << c.base.toStdString();
            EXPECT_EQ(result.method, QStringLiteral("识别失败"));
        } else {
            ASSERT_EQ(calls.fileExtract.size(), 1u);
            EXPECT_EQ(calls.fileExtract[0], c.expectedKey);
            EXPECT_EQ(result.method, QStringLiteral("Moonshot OCR"));
        }
    }
}

TEST(ImageTextPipeline, LocalOrderIsTheBuiltInModelThenTheUsersEndpoint)
{
    struct Case {
        bool loaded;
        QString localAnswer;
        QString apiBase;
        QString expectedText;
        QString expectedLabel;
        size_t endpointCalls;
    };
    const Case cases[] = {
        { true, QStringLiteral("  一张发票照片  \n"), QStringLiteral("http://127.0.0.1:11434/v1"), QStringLiteral("一张发票照片"),
            QStringLiteral("本地视觉模型"), 0 }, // 6 characters: accepted, trimmed
        { true, QStringLiteral(" 五个字符啊 "), QStringLiteral("http://127.0.0.1:11434/v1"), kDescription,
            QStringLiteral("自定义API (llava:7b)"), 1 }, // 5 characters are not enough
        { false, QString(), QStringLiteral("http://127.0.0.1:11434/v1"), kDescription, QStringLiteral("自定义API (llava:7b)"), 1 },
        { false, QString(), QStringLiteral("builtin://local"), QString(), QStringLiteral("识别失败"), 0 },
    };
    for (const Case& c : cases) {
        Calls calls;
        Script script = answering(kText, kDescription);
        script.localLoaded = c.loaded;
        script.localAnswer = c.localAnswer;
        OCROptimizer pipeline(backendsFor(calls, script));
        ImageRecognitionRequest request;
        request.imagePath = QStringLiteral("/photos/a.jpg");
        request.isLocal = true;
        request.apiKey = QStringLiteral("endpoint-key");
        request.apiBase = c.apiBase;
        request.modelName = QStringLiteral("llava:7b");
        request.doubaoInfo = doubao(); // never used locally
        const ReaderResult result = pipeline.recognize_image_with_priority(request);
        EXPECT_EQ(result.text, c.expectedText) << c.localAnswer.toStdString() << c.apiBase.toStdString();
        EXPECT_EQ(result.method, c.expectedLabel);
        EXPECT_TRUE(calls.fileExtract.empty()) << "local mode uploads nothing";
        ASSERT_EQ(calls.vision.size(), c.endpointCalls);
        if (c.endpointCalls) {
            EXPECT_EQ(calls.vision[0].key, QStringLiteral("endpoint-key"));
            EXPECT_EQ(calls.vision[0].base, c.apiBase);
            EXPECT_EQ(calls.vision[0].model, QStringLiteral("llava:7b"));
        }
        EXPECT_EQ(calls.localModelCalls, c.loaded ? 1 : 0);
    }
}

// Until the vision services are installed, every vision step gives the absent answer and the pipeline still
// ends with its failure label instead of an error.
TEST(ImageTextPipeline, AbsentVisionServicesEndInTheFailureLabel)
{
    OCROptimizer pipeline;
    ImageRecognitionRequest online = onlineRequest();
    online.doubaoInfo = doubao();
    online.moonshotInfo = ModelConnectionRecord { QString(), QStringLiteral("kimi-key"), QStringLiteral("kimi-k2.5") };
    EXPECT_EQ(pipeline.recognize_image_with_priority(online).method, QStringLiteral("识别失败"));

    ImageRecognitionRequest local;
    local.imagePath = QStringLiteral("/photos/a.jpg");
    local.isLocal = true;
    local.apiKey = QStringLiteral("k");
    local.apiBase = QStringLiteral("http://127.0.0.1:9/v1");
    local.modelName = QStringLiteral("m");
    const ReaderResult result = pipeline.recognize_image_with_priority(local);
    EXPECT_TRUE(result.text.isEmpty());
    EXPECT_EQ(result.method, QStringLiteral("识别失败"));
}

// Whether a step could answer decides if a scanned page is rendered at all, so it must match the steps the
// recognition would try, and ask nobody.
TEST(ImageTextPipeline, CanRecognizeOnlyWhenAStepHasWhatItNeeds)
{
    ImageRecognitionRequest kimi = onlineRequest();
    kimi.moonshotInfo = ModelConnectionRecord { QString(), QStringLiteral("kimi-key"), QStringLiteral("kimi-k2.5") };
    ImageRecognitionRequest described = onlineRequest();
    described.doubaoInfo = doubao();
    ImageRecognitionRequest local;
    local.isLocal = true;
    ImageRecognitionRequest ownEndpoint = local;
    ownEndpoint.apiKey = QStringLiteral("k");
    ownEndpoint.apiBase = QStringLiteral("http://127.0.0.1:9/v1");
    ownEndpoint.modelName = QStringLiteral("m");
    ImageRecognitionRequest builtIn = ownEndpoint;
    builtIn.apiBase = QStringLiteral("builtin://text");
    Script loaded;
    loaded.localLoaded = true;
    Script open;
    open.circuitOpen = true;
    Script settingsKey;
    settingsKey.settings = VisionSettingsKeyFields { true, QString(), QStringLiteral("settings-key") };

    struct Case {
        const char* name;
        ImageRecognitionRequest request;
        Script script;
        bool expected;
    };
    const Case cases[] = {
        { "online without keys", onlineRequest(), {}, false },
        { "online with a file-extract key", onlineRequest(QStringLiteral("ms")), {}, true },
        { "file-extract key from the vision settings", onlineRequest(), settingsKey, true },
        { "kimi with its key", kimi, {}, true },
        { "doubao description", described, {}, true },
        { "doubao behind an open circuit", described, open, false },
        { "local without a model", local, {}, false },
        { "local with the model loaded", local, loaded, true },
        { "local with an own endpoint", ownEndpoint, {}, true },
        { "built-in address is no own endpoint", builtIn, {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        OCROptimizer pipeline(backendsFor(calls, c.script));
        EXPECT_EQ(pipeline.canRecognize(c.request), c.expected);
        EXPECT_TRUE(calls.fileExtract.empty());
        EXPECT_TRUE(calls.vision.empty());
    }
    // Nothing installed at all: no step can answer.
    EXPECT_FALSE(OCROptimizer().canRecognize(onlineRequest(QStringLiteral("ms"))));
}

} // namespace zev::test
