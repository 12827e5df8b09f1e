// The built-in vision model: a tiny generated text model with a tiny LLaVA-style projector loaded through
// llama.cpp and mtmd, each chat handler type on real image files, the handler fallback, the record of the
// last load and the reload it drives.
#include "extract/image/vision_image_decoder.h"
#include "foundation/logger.h"
#include "models/local_vision_model.h"

#include "support/scoped_environment.h"
#include "support/tiny_gguf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vips/vips8>

#include <future>
#include <thread>

using namespace zev;
using namespace zev::test;

namespace {

// Keeps the progress texts in the order they arrive, so a test can compare the whole sequence or
// only the last message.
struct ProgressLog {
    QStringList texts;
    // The returned function writes into this object through its captured pointer, so the log has
    // to outlive the load that reports to it.
    LoadProgressCallback callback()
    {
        return [this](const QString& text) { texts << text; };
    }
};

// Writes a small colour image in the format its extension names.
QString writeImage(const QString& path)
{
    // The black image only lends its size of 40 by 24; the three values in the vector give the new
    // image its three bands.
    vips::VImage red = vips::VImage::black(40, 24).new_from_image(std::vector<double>{200, 30, 30});
    // The bands are cast to 8 bits and tagged as sRGB so that the savers treat them as colour
    // rather than as unrelated channels.
    red = red.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    red.write_to_file(QFile::encodeName(path).constData());
    return path;
}

// Gives each test its own tiny model, projector and record path in a scoped environment, with the
// real image decoder plugged in. Tests change or copy the services before they build a model from
// them.
class LocalVisionModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        modelPath = env.path(QStringLiteral("tiny-vision.gguf"));
        mmprojPath = env.path(QStringLiteral("tiny-mmproj.gguf"));
        // A failed assertion in SetUp keeps the test body from running, so no test goes on with
        // half-written model files.
        ASSERT_TRUE(writeTinyGguf(modelPath));
        ASSERT_TRUE(writeTinyMmprojGguf(mmprojPath));
        services.config_path = env.path(QStringLiteral("vision_model_config.json"));
        services.decode_image = [](const QString& path) { return decodeImageForVisionModel(path); };
        // Zero layers keeps a load that names no layer count off the GPU, so the result does not
        // depend on the machine running the test.
        services.recommended_gpu_layers = [] { return 0; };
    }

    // Parses into an ordered object because the order of the keys is itself checked. A file that
    // cannot be opened gives empty text, on which the parser throws, so the test fails there and
    // does not compare against an empty record.
    nlohmann::ordered_json record() const
    {
        QFile file(services.config_path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return nlohmann::ordered_json::parse(file.readAll().toStdString());
    }

    ScopedTestEnvironment env;
    QString modelPath;
    QString mmprojPath;
    LocalVisionModelServices services;
};

// Runs the full cycle of load, recognition and unload once for each handler type, with a new model
// each time. The made-up type also has to load, and it is reported back as it was given.
TEST_F(LocalVisionModelTest, EveryHandlerTypeDescribesPngAndTiffImages)
{
    // The upper-case extension makes sure that the format is recognised whatever the case of the
    // name.
    const QString png = writeImage(env.path(QStringLiteral("photo.PNG")));
    const QString tiff = writeImage(env.path(QStringLiteral("scan.tiff")));
    for (const char* type : {"llava15", "llava16", "minicpmv26", "moondream2", "something-else"}) {
        SCOPED_TRACE(type);
        LocalVisionModel model(services);
        ASSERT_TRUE(model.load(modelPath, mmprojPath, QString::fromLatin1(type), 2048, 0, 2));
        EXPECT_EQ(model.get_handler_type(), QString::fromLatin1(type));
        // The generated model gives this same answer for each handler, prompt and image here, so
        // the check covers the path from file to text and not the quality of the recognition.
        EXPECT_EQ(model.recognize_image(png), QStringLiteral("Hello there"));
        EXPECT_EQ(model.recognize_image(tiff, QStringLiteral("What is written here?"), 50), QStringLiteral("Hello there"));
        model.unload();
        EXPECT_FALSE(model.is_loaded());
        EXPECT_FALSE(model.get_model_path());
    }
}

TEST_F(LocalVisionModelTest, ALoadReportsItsStepsAndWritesTheRecordInItsFixedForm)
{
    LocalVisionModel model(services);
    ProgressLog progress;
    ASSERT_TRUE(model.load(modelPath, mmprojPath, QStringLiteral("moondream2"), 1024, 0, 3, progress.callback()));
    // The whole list is compared, so an extra, missing or reordered step fails. The projector
    // comes before the model, and the model is named by its file name without the folder.
    EXPECT_EQ(progress.texts, (QStringList{QStringLiteral("正在初始化 llama.cpp..."), QStringLiteral("正在加载视觉投影器..."),
                                           QStringLiteral("正在加载视觉模型: tiny-vision.gguf..."),
                                           QStringLiteral("视觉模型加载完成！")}));
    EXPECT_TRUE(model.is_loaded());
    EXPECT_EQ(model.get_model_path(), modelPath);

    const nlohmann::ordered_json saved = record();
    // The keys are collected by iteration because a lookup by name would not reveal their order in
    // the file.
    std::vector<std::string> keys;
    for (auto it = saved.begin(); it != saved.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"model_path", "mmproj_path", "handler_type", "n_ctx", "n_gpu_layers",
                                              "n_threads", "last_used"}));
    EXPECT_EQ(saved["model_path"], modelPath.toStdString());
    EXPECT_EQ(saved["mmproj_path"], mmprojPath.toStdString());
    EXPECT_EQ(saved["handler_type"], "moondream2");
    EXPECT_EQ(saved["n_ctx"], 1024);
    EXPECT_EQ(saved["n_gpu_layers"], 0);
    EXPECT_EQ(saved["n_threads"], 3);
    // Only the shape of the time can be checked, since its value depends on the clock: a
    // four-digit year, then two digits for each other part.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(saved["last_used"].get<std::string>()))
                    .hasMatch());
    // Indent 2, replaced as a whole: no temporary sibling is left behind.
    QFile file(services.config_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("{\n  \"model_path\""));
    EXPECT_FALSE(QFileInfo::exists(services.config_path + QStringLiteral(".tmp")));

    // A load given no thread count leaves it to the runtime and records null; no layers given asks the
    // GPU detection.
    services.recommended_gpu_layers = [] { return 0; };
    LocalVisionModel second(services);
    // This load writes to the same record path as the first one, so the record read next is the
    // one of the second model.
    ASSERT_TRUE(second.load(modelPath, mmprojPath, QStringLiteral("llava15"), 512, std::nullopt, std::nullopt));
    EXPECT_TRUE(record()["n_threads"].is_null());
}

TEST_F(LocalVisionModelTest, AHandlerTheRuntimeLacksFallsBackToLlava15AndTheRecordKeepsTheTypeAskedFor)
{
    // With LLaVA 1.5 as the sole handler on offer, a request for any other type has to go through
    // the fallback.
    services.chat_handlers = {{QStringLiteral("llava15"), QStringLiteral("LLaVA 1.5"), VisionPromptForm::Vicuna}};
    LocalVisionModel model(services);
    // The handler is created directly here to see which kind was chosen; the record written by a
    // load shows just the type asked for.
    const std::optional<VisionChatHandler> handler = model._create_chat_handler(QStringLiteral("minicpmv26"), mmprojPath);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->kind.type, QStringLiteral("llava15"));

    ASSERT_TRUE(model.load(modelPath, mmprojPath, QStringLiteral("minicpmv26"), 1024, 0, 2));
    // The requested type is recorded and not the substitute, so a later reload asks for the same
    // type again.
    EXPECT_EQ(record()["handler_type"], "minicpmv26");
    EXPECT_EQ(model.recognize_image(writeImage(env.path(QStringLiteral("a.png")))), QStringLiteral("Hello there"));

    // Without LLaVA 1.5 itself there is no handler at all.
    services.chat_handlers = {{QStringLiteral("moondream2"), QStringLiteral("Moondream 2"), VisionPromptForm::QuestionAnswer}};
    LocalVisionModel bare(services);
    // The fallback type is looked up in the same list as the others, so asking for it by name does
    // not help when it is absent. A listed type, as in the next check, matches directly and needs
    // no fallback.
    EXPECT_FALSE(bare._create_chat_handler(QStringLiteral("llava15"), mmprojPath));
    EXPECT_TRUE(bare._create_chat_handler(QStringLiteral("moondream2"), mmprojPath));
}

TEST_F(LocalVisionModelTest, LoadFailuresSayWhyAndLeaveNothingLoaded)
{
    // One way to make a load fail: arrange spoils the services or one of the two paths, and
    // lastProgress is how the final progress message must begin.
    struct Case {
        const char* name;
        std::function<void(LocalVisionModelServices&, QString& model, QString& mmproj)> arrange;
        QString lastProgress;
    };
    // A readable GGUF file that holds no projector, so this case fails on the content of the file
    // and not on a missing file.
    const QString textModelAsProjector = modelPath;
    const std::vector<Case> cases = {
        {"runtime missing", [](LocalVisionModelServices& s, QString&, QString&) { s.runtime_available = [] { return false; }; },
         QStringLiteral("错误: llama.cpp 未安装")},
        {"projector path empty", [](LocalVisionModelServices&, QString&, QString& mmproj) { mmproj.clear(); },
         QStringLiteral("错误: 无法创建视觉处理器")},
        {"projector missing", [this](LocalVisionModelServices&, QString&, QString& mmproj) { mmproj = env.path(QStringLiteral("gone.gguf")); },
         QStringLiteral("错误: 无法创建视觉处理器")},
        {"a text model given as projector", [&](LocalVisionModelServices&, QString&, QString& mmproj) { mmproj = textModelAsProjector; },
         QStringLiteral("错误: 无法创建视觉处理器")},
        {"model missing", [this](LocalVisionModelServices&, QString& model, QString&) { model = env.path(QStringLiteral("none.gguf")); },
         QStringLiteral("加载失败: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on its own copies, so a runtime switched off or a path changed in one
        // case does not reach the next.
        LocalVisionModelServices arranged = services;
        QString model = modelPath;
        QString mmproj = mmprojPath;
        c.arrange(arranged, model, mmproj);
        LocalVisionModel vision(arranged);
        ProgressLog progress;
        EXPECT_FALSE(vision.load(model, mmproj, QStringLiteral("llava15"), 1024, 0, 2, progress.callback()));
        ASSERT_FALSE(progress.texts.isEmpty());
        // Comparing the beginning is enough for the fixed messages and needed for the missing
        // model, whose message goes on with the details of the error.
        EXPECT_TRUE(progress.texts.back().startsWith(c.lastProgress)) << progress.texts.back().toStdString();
        EXPECT_FALSE(vision.is_loaded());
        // The loading state has to be cleared on each failing path as well, because a load is
        // refused while another counts as running.
        EXPECT_FALSE(vision.is_loading());
        // Just a load that succeeds may write the record; otherwise the next reload would follow
        // settings that do not work.
        EXPECT_FALSE(QFileInfo::exists(arranged.config_path));
    }
}

// The same missing model shows up in three ways: the direct call throws, the wrapper gives an
// empty text, and the connection test returns a message.
TEST_F(LocalVisionModelTest, WithoutAModelRecognitionFailsAndTheTestSaysSo)
{
    LocalVisionModel model(services);
    try {
        (void)model.recognize_image(writeImage(env.path(QStringLiteral("a.png"))));
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.text(), QStringLiteral("视觉模型未加载"));
    }
    // The image was already written as the argument of the call above, so the empty text comes
    // from the missing model and not from a missing file.
    EXPECT_EQ(recognize_image_with_local_vision(model, env.path(QStringLiteral("a.png"))), QString());
    const ConnectionTestResult result = test_builtin_vision_model(model);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, QStringLiteral("视觉模型未加载，请先加载模型"));
}

TEST_F(LocalVisionModelTest, TheLoadedModelPassesTheTestAndReadsTextCutToTheLimit)
{
    LocalVisionModel model(services);
    ASSERT_TRUE(model.load(modelPath, mmprojPath, QStringLiteral("llava15"), 1024, 0, 2));
    const ConnectionTestResult result = test_builtin_vision_model(model);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, QStringLiteral("视觉模型 tiny-vision.gguf 已成功加载！\n\n"
                                             "模型处于就绪状态，遇到图片时将自动使用本地视觉模型进行识别。\n"
                                             "无需网络连接，完全离线运行。"));
    const QString image = writeImage(env.path(QStringLiteral("b.jpg")));
    // The full answer is "Hello there" with 11 characters; a limit of 5 keeps "Hello".
    EXPECT_EQ(recognize_image_with_local_vision(model, image, 5), QStringLiteral("Hello"));
    // An unreadable image is a failure of the recognition, not of the model.
    const QString broken = writeFile(env.path(QStringLiteral("broken.png")), "not an image");
    // The direct call throws, while the wrapper below turns the same failure into an empty text.
    // The model must stay loaded after both, so that one bad file does not stop the images after
    // it.
    EXPECT_THROW((void)model.recognize_image(broken), Error);
    EXPECT_EQ(recognize_image_with_local_vision(model, broken), QString());
    EXPECT_TRUE(model.is_loaded());
}

// Holds the first load inside open_model with two promises, so the second load surely meets a
// running one without any sleeping or guessing of times.
TEST_F(LocalVisionModelTest, ASecondLoadWhileOneRunsIsRefusedAtOnce)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LocalVisionModelServices blocking = services;
    blocking.open_model = [&](const VisionModelLoadParams& params) {
        // A promise can be set just once, so a second load that got as far as opening the model
        // would raise an error here.
        entered.set_value();
        released.wait();
        return openLlamaVisionModel(params);
    };
    LocalVisionModel model(blocking);
    std::thread first([&] { EXPECT_TRUE(model.load(modelPath, mmprojPath, QStringLiteral("llava15"), 1024, 0, 2)); });
    // Waiting for this signal guarantees that the first load is under way before its state is
    // checked.
    entered.get_future().wait();
    EXPECT_TRUE(model.is_loading());
    ProgressLog progress;
    // The call is made on the thread that later releases the first load. If it waited for its turn
    // instead of refusing, the test would hang.
    EXPECT_FALSE(model.load(modelPath, mmprojPath, QStringLiteral("llava15"), 1024, 0, 2, progress.callback()));
    EXPECT_TRUE(progress.texts.isEmpty());
    // The release has to come before the join, since the first thread cannot end while its hook is
    // waiting.
    release.set_value();
    first.join();
    EXPECT_TRUE(model.is_loaded());
}

// Each case writes a record, or none, and then checks whether the reload opens the model and with
// which parameters.
TEST_F(LocalVisionModelTest, TheReloadFollowsTheRecordOrSkips)
{
    struct Case {
        const char* name;
        std::function<nlohmann::ordered_json()> record; // null: no record file
        bool loads;
    };
    const std::string model = modelPath.toStdString();
    const std::string mmproj = mmprojPath.toStdString();
    const std::vector<Case> cases = {
        {"no record", nullptr, false},
        {"no model_path", [] { return nlohmann::ordered_json{{"mmproj_path", "x"}}; }, false},
        {"model missing", [&] { return nlohmann::ordered_json{{"model_path", model + ".gone"}, {"mmproj_path", mmproj}}; }, false},
        {"projector missing", [&] { return nlohmann::ordered_json{{"model_path", model}, {"mmproj_path", mmproj + ".gone"}}; }, false},
        {"projector path empty", [&] { return nlohmann::ordered_json{{"model_path", model}, {"mmproj_path", ""}}; }, false},
        {"complete", [&] {
             // This record has no last_used, so the time is not needed for a reload. The null
             // thread count has to arrive as an empty optional.
             return nlohmann::ordered_json{{"model_path", model}, {"mmproj_path", mmproj}, {"handler_type", "moondream2"},
                                           {"n_ctx", 1024}, {"n_gpu_layers", 0}, {"n_threads", nullptr}};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the record of the previous case, which would otherwise be found by the case that
        // expects none.
        QFile::remove(services.config_path);
        if (c.record)
            writeFile(services.config_path, QByteArray::fromStdString(c.record().dump(2)));
        std::vector<VisionModelLoadParams> opened;
        LocalVisionModelServices counting = services;
        // Notes the parameters and then opens the real model, so the test sees both how often a
        // model was opened and what was read from the record.
        counting.open_model = [&](const VisionModelLoadParams& params) {
            opened.push_back(params);
            return openLlamaVisionModel(params);
        };
        LocalVisionModel vision(counting);
        ProgressLog progress;
        EXPECT_EQ(vision.auto_load_last_vision_model(progress.callback()), c.loads);
        EXPECT_EQ(vision.is_loaded(), c.loads);
        if (std::string(c.name) == "projector path empty") {
            // It goes on to the load, which stops at the handler.
            EXPECT_TRUE(progress.texts.contains(QStringLiteral("错误: 无法创建视觉处理器")));
        }
        if (c.loads) {
            ASSERT_EQ(opened.size(), 1u);
            // The question-and-answer form belongs to moondream2, which shows that the handler
            // type was taken from the record.
            EXPECT_EQ(opened[0].form, VisionPromptForm::QuestionAnswer);
            EXPECT_EQ(opened[0].n_ctx, 1024);
            EXPECT_FALSE(opened[0].n_threads);
            // Loaded already: the next reload skips with success.
            EXPECT_TRUE(vision.auto_load_last_vision_model());
            EXPECT_EQ(opened.size(), 1u);
        } else {
            // None of the failing cases may get as far as opening the model, not even the one that
            // starts a load.
            EXPECT_TRUE(opened.empty());
        }
    }

    LocalVisionModelServices noRuntime = services;
    noRuntime.runtime_available = [] { return false; };
    LocalVisionModel withoutRuntime(noRuntime);
    // The record of the last case is complete and still in place, so this refusal is due to the
    // runtime alone.
    EXPECT_FALSE(withoutRuntime.auto_load_last_vision_model());
}

// The extension decides without regard to case, and jpg becomes jpeg. Extensions outside the known
// ones, such as tiff and heic, and names without any extension give jpeg too.
TEST(VisionImageMimeSubtype, FollowsTheExtensionInLowerCase)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.jpg", "jpeg"}, {"a.JPEG", "jpeg"}, {"a.PNG", "png"}, {"a.gif", "gif"}, {"a.webp", "webp"},
        {"a.Bmp", "bmp"},  {"a.tiff", "jpeg"}, {"a.heic", "jpeg"}, {"noextension", "jpeg"},
    };
    for (const auto& [path, subtype] : cases)
        EXPECT_EQ(visionImageMimeSubtype(QString::fromLatin1(path)), QString::fromLatin1(subtype)) << path;
}

TEST(VisionImageDecoder, GivesUprightOpaqueRgbWithinTheSizeLimit)
{
    ScopedTestEnvironment env;
    // A wide image with transparency: composited on white, shrunk so the longer side is 2048.
    vips::VImage rgba = vips::VImage::black(3000, 10, vips::VImage::option()->set("bands", 4));
    // All four bands are zero, alpha included, so each pixel is black and fully transparent.
    rgba = rgba.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).cast(VIPS_FORMAT_UCHAR);
    const QString path = env.path(QStringLiteral("wide.png"));
    rgba.write_to_file(QFile::encodeName(path).constData());
    const Result<RgbImage> decoded = decodeImageForVisionModel(path);
    ASSERT_TRUE(decoded) << decoded.error().text().toStdString();
    EXPECT_EQ(decoded.value().width, 2048);
    // The height shrinks by the same factor as the width: 10 * 2048 / 3000 is about 6.83, which
    // comes out as 6.
    EXPECT_EQ(decoded.value().height, 6);
    // Three bytes for each pixel with no alpha and no padding at the row ends: 2048 * 6 * 3 =
    // 36864.
    EXPECT_EQ(decoded.value().pixels.size(), 2048 * 6 * 3);
    EXPECT_EQ(static_cast<unsigned char>(decoded.value().pixels[0]), 255); // fully transparent black -> white

    const Result<RgbImage> broken = decodeImageForVisionModel(writeFile(env.path(QStringLiteral("x.png")), "nope"));
    EXPECT_FALSE(broken);
}

} // namespace
