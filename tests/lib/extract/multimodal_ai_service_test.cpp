// The vision service against the fake server: the user's own endpoint with its exact request, its failure
// answers and the breaker, the routing over the provider table within the spending guard, the direct
// providers' requests, the settings file it reloads, and keys kept out of the log.
#include "extract/image/image_processor.h"
#include "extract/multimodal_ai_service.h"
#include "extract/multimodal_settings.h"
#include "foundation/folders.h"
#include "foundation/key_protector.h"
#include "foundation/logger.h"
#include "models/circuit_breaker.h"

#include "support/image_fixture.h"
#include "support/hostile_images.h"
#include "support/fake_openai_server.h"
#include "support/fake_secret_service.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zev;
using namespace zev::test;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// The whole application log as it stands at the moment of the call, read afresh each time; an
// empty string when the file cannot be opened.
QString appLog()
{
    QFile file(logger().appLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Goes into the settings file in clear and is expected back in the bearer header, so the tests
// that use it also cover the way through the key's protection on disk.
const QString kOwnKey = QStringLiteral("sk-own-endpoint-4f1c9d");

// Gives each test its own folders, a fake secret service and a provider table whose known rows
// point at the fake server, so a request meant for a provider can be recorded and answered
// locally. A test that needs another timeout changes config before it builds its service.
class MultimodalServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        secrets = FakeSecretService::install();
        // Setting the variable does not create the folder, so it is made right after, before a
        // test asks for a temporary file.
        env.setVariable("TMPDIR", QFile::encodeName(tempDir()));
        QDir().mkpath(tempDir());
        // The breaker is shared by the whole process and not owned by a service. Time-outs counted
        // in one test would otherwise carry over into the next.
        reset_circuit_breaker();
        config.timeout = 5;
        config.wenxin_oauth_url = server.rootUrl() + QStringLiteral("/oauth/2.0/token");
        // Each address stops where the service adds its own part: the first row gets the bare root
        // because the service appends /v1/messages, and the wenxin row stops before
        // /chat/eb-instant. The doubao row holds the full path, which is requested as it stands. A
        // row with a key not listed here keeps its address.
        for (MultimodalProviderRow& row : config.providers) {
            if (row.key == QLatin1String("claude"))
                row.api_base = server.rootUrl();
            else if (row.key == QLatin1String("gpt4_vision"))
                row.api_base = server.baseUrl();
            else if (row.key == QLatin1String("gemini_pro"))
                row.api_base = server.rootUrl() + QStringLiteral("/v1beta");
            else if (row.key == QLatin1String("wenxin"))
                row.api_base = server.rootUrl() + QStringLiteral("/rpc/2.0/ai_custom/v1/wenxinworkshop");
            else if (row.key == QLatin1String("doubao"))
                row.api_base = server.rootUrl() + QStringLiteral("/api/v3/chat/completions");
        }
    }

    QString tempDir() const { return env.path(QStringLiteral("tmp")); }
    // The temporary JPEGs the service prepares for sending, found by their name prefix. An empty
    // list after a call shows that the service removed its copy, on failure as well as on success.
    QStringList preparedCopies() const
    {
        return QDir(private_temp_dir()).entryList({QStringLiteral("optimized_*")}, QDir::Files);
    }
    // Writes a plain three-band picture and returns its path. Calls with the same name write to
    // the same path, which suits tests that need just some valid image.
    QString image(const QString& name = QStringLiteral("photo.png"), int width = 64, int height = 48)
    {
        const QString path = env.path(name);
        writeSolidImage(path, width, height, 3);
        return path;
    }
    // A service whose own endpoint is the fake server, written through the settings file and reloaded.
    std::unique_ptr<MultimodalAIService> ownEndpointService(const QString& base, double budget = 50.0)
    {
        MultimodalSettings settings;
        settings.enabled = true;
        settings.api_base = base;
        settings.api_key = kOwnKey;
        settings.model = QStringLiteral("vision-model");
        // These checks are EXPECT and not ASSERT because a fatal gtest assertion can only be used
        // in a function that returns void, and this one returns the service.
        EXPECT_TRUE(write_multimodal_settings(settings).ok());
        // The budget comes in through the cost controller and not through the file. Writing the
        // settings stores no budget, and a reload without one keeps the limit, so the value given
        // here survives the reload below.
        auto service = std::make_unique<MultimodalAIService>(config, std::make_shared<CostController>(budget));
        EXPECT_TRUE(service->reload_config());
        return service;
    }

    // Members are destroyed in reverse order, so the environment, declared first, outlives the
    // server and the secret service that work within it.
    ScopedTestEnvironment env;
    std::shared_ptr<FakeSecretService> secrets;
    FakeOpenAIServer server;
    MultimodalConfig config;
};

TEST_F(MultimodalServiceTest, TheOwnEndpointGetsTheImageFirstWithoutTokenLimitOrTemperature)
{
    // The same address with and without a closing slash must lead to the same request path, with
    // no doubled slash in it.
    for (const QString& base : QStringList{server.baseUrl(), server.baseUrl() + QStringLiteral("/")}) {
        SCOPED_TRACE(base.toStdString());
        // The server is shared by both rounds; without clearing its log the second round would
        // count two requests.
        server.clearLog();
        server.setDefaultReply(FakeReply::text(QStringLiteral("一张红色的图片")));
        auto service = ownEndpointService(base);
        const ProviderAnswer answer = service->recognize_image_with_openai_compatible(image(QStringLiteral("wide.png"), 3000, 1000),
                                                                                     QStringLiteral("描述它"));
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.text, QStringLiteral("一张红色的图片"));
        EXPECT_DOUBLE_EQ(answer.cost, 0.01);

        const auto requests = server.chatRequests();
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& request = requests[0];
        EXPECT_EQ(request.path, "/v1/chat/completions");
        EXPECT_EQ(request.header("authorization"), "Bearer " + kOwnKey.toStdString());
        EXPECT_EQ(request.header("content-type"), "application/json");
        const json body = request.json();
        // The JSON object is walked in sorted key order, so the comparison does not depend on the
        // order in which the service wrote the members. An added max_tokens or temperature would
        // show up as an extra name.
        std::vector<std::string> keys;
        for (auto it = body.begin(); it != body.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"messages", "model"})); // nothing beyond the two
        EXPECT_EQ(body["model"], "vision-model");
        const json& content = body["messages"][0]["content"];
        EXPECT_EQ(body["messages"][0]["role"], "user");
        ASSERT_EQ(content.size(), 2u);
        EXPECT_EQ(content[0]["type"], "image_url");
        EXPECT_EQ(content[1], (json{{"type", "text"}, {"text", "描述它"}}));
        const std::string url = content[0]["image_url"]["url"];
        const std::string prefix = "data:image/jpeg;base64,";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with test.
        ASSERT_EQ(url.rfind(prefix, 0), 0u);
        const DecodedImage sent = decodeImage(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size()))));
        ASSERT_TRUE(sent.ok);
        // The longer side is brought down to 2048 and the other follows: 1000 × 2048 / 3000 is
        // 682.67, which is cut to 682 and not rounded up.
        EXPECT_EQ(sent.width, 2048);
        EXPECT_EQ(sent.height, 682);
        EXPECT_TRUE(preparedCopies().isEmpty());
    }
}

TEST_F(MultimodalServiceTest, AnImageThatCannotBePreparedIsSentAsItStandsWithItsOwnType)
{
    auto service = ownEndpointService(server.baseUrl());
    // The content is plain text, so preparing it fails and the bytes go out unchanged. The
    // image/png type expected below can then only come from the file's name.
    const QString raw = writeFile(env.path(QStringLiteral("odd.png")), "not really a png");
    // No prompt is passed, so the default prompt must appear as the text part.
    const ProviderAnswer answer = service->recognize_image_with_openai_compatible(raw);
    EXPECT_TRUE(answer.ok);
    const json body = server.chatRequests().at(0).json();
    EXPECT_EQ(body["messages"][0]["content"][0]["image_url"]["url"],
              "data:image/png;base64," + QByteArray("not really a png").toBase64().toStdString());
    EXPECT_EQ(body["messages"][0]["content"][1]["text"], multimodalDefaultPrompt().toStdString());
    EXPECT_TRUE(QFileInfo::exists(raw)) << "the source is never deleted";
}

// Pins the fault where the prepared JPEG kept the photo's EXIF block, GPS position included, on its way to
// the provider. The orientation tag goes with it, so the picture is turned upright first.
TEST_F(MultimodalServiceTest, ThePreparedImageCarriesNoMetadataAndStandsUpright)
{
    const QString photo = env.path(QStringLiteral("camera.jpg"));
    writeJpegWithCameraMetadata(photo, 3000, 2000, 6); // shown 2000 wide and 3000 high
    const QString prepared = ImageProcessor().optimize_image_for_ai(photo);
    // An unchanged path would mean that no copy was made. The test has to stop there, because the
    // removal at the end would then delete the source photo.
    ASSERT_NE(prepared, photo);
    QFile file(prepared);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray jpeg = file.readAll();
    // The length is given because the marker ends in two zero bytes, which a plain C string would
    // drop.
    EXPECT_FALSE(jpeg.contains(QByteArray("Exif\0\0", 6)));
    EXPECT_FALSE(jpeg.contains("TestCam"));
    const DecodedImage decoded = decodeImage(jpeg);
    ASSERT_TRUE(decoded.ok);
    // The turned picture is 2000 × 3000, so its height is the side held to 2048 and the width
    // becomes 2000 × 2048 / 3000 = 1365. Had the orientation been ignored, the two numbers would
    // be swapped.
    EXPECT_EQ(decoded.width, 1365);
    EXPECT_EQ(decoded.height, 2048);
    QFile::remove(prepared);
}

// An image refused for its pixel count is not prepared and not sent as it stands either: the call fails
// with the reason and nothing reaches the provider.
TEST_F(MultimodalServiceTest, AnImageRefusedForItsSizeIsNeverSent)
{
    const QString claiming = env.path(QStringLiteral("claims.jpg"));
    // Only the header claims this size, about 4.29 billion pixels; the file itself stays small, so
    // the test needs no large picture.
    writeJpegClaimingSize(claiming, 65500, 65500);
    auto service = ownEndpointService(server.baseUrl());
    server.clearLog();
    const ProviderAnswer answer = service->recognize_image_with_openai_compatible(claiming);
    EXPECT_FALSE(answer.ok);
    // The reason must name the claimed dimensions, so that the user can tell which property of the
    // image was refused.
    EXPECT_TRUE(answer.text.contains(QStringLiteral("65500x65500"))) << answer.text.toStdString();
    EXPECT_DOUBLE_EQ(answer.cost, 0.0);
    EXPECT_TRUE(server.chatRequests().empty());
    EXPECT_TRUE(preparedCopies().isEmpty());
}

TEST_F(MultimodalServiceTest, FailureAnswersOfTheOwnEndpoint)
{
    struct Case {
        const char* name;
        FakeReply reply;
        QString expected; // prefix of the message
    };
    // The bodies that have no ready-made helper are built by lambdas called on the spot. The first
    // message is pinned only up to its prefix, while the second also has to repeat the server's
    // status and body.
    const std::vector<Case> cases = {
        {"empty choices", [] { FakeReply r; r.rawBody = R"({"choices":[]})"; return r; }(), QStringLiteral("API错误: ")},
        {"server error", FakeReply::httpError(500, R"({"error":"boom"})"), QStringLiteral("HTTP错误: 500 - {\"error\":\"boom\"}")},
        {"no JSON", [] { FakeReply r; r.rawBody = "<html>"; return r; }(), QStringLiteral("API请求失败或超时")},
    };
    // One service runs through all three cases, so the usage checked after the loop is their sum
    // and shows that a failed answer is not charged.
    auto service = ownEndpointService(server.baseUrl());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setDefaultReply(c.reply);
        const ProviderAnswer answer = service->recognize_image_with_openai_compatible(image());
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.text.startsWith(c.expected)) << answer.text.toStdString();
        EXPECT_DOUBLE_EQ(answer.cost, 0.0);
        EXPECT_TRUE(preparedCopies().isEmpty());
    }
    EXPECT_DOUBLE_EQ(service->cost_controller().current_usage(), 0.0);

    // Incomplete settings send nothing.
    MultimodalAIService bare(config);
    // This service has a key but neither address nor model. The one built two lines below has
    // nothing at all and still reports the missing key, so the key is checked before the rest of
    // the settings.
    bare.set_api_key(QStringLiteral("multimodal"), kOwnKey);
    server.clearLog();
    EXPECT_EQ(bare.recognize_image_with_openai_compatible(image()).text, QStringLiteral("多模态AI配置不完整，请检查API地址和模型名称"));
    EXPECT_EQ(MultimodalAIService(config).recognize_image_with_openai_compatible(image()).text, QStringLiteral("未设置多模态AI API密钥"));
    EXPECT_EQ(server.chatRequestCount(), 0);
}

TEST_F(MultimodalServiceTest, TimeOutsCountForTheBreakerAndAnOpenBreakerSendsNothing)
{
    // One second against a reply held back for 2.5 seconds makes each call time out. It has to be
    // set before the service is built from config.
    config.timeout = 1;
    auto service = ownEndpointService(server.baseUrl());
    server.setDefaultReply(FakeReply::slow(2500ms));
    // The breaker counts by host and port, so the key must be spelled exactly as it derives it
    // from the address.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    for (int i = 1; i <= kTimeoutTripThreshold; ++i) {
        const ProviderAnswer answer = service->recognize_image_with_openai_compatible(image());
        EXPECT_EQ(answer.text, QStringLiteral("API请求失败或超时"));
        // The count grows by exactly one for each call, so a time-out is not retried in a way that
        // counts twice. The last round reaches the threshold that opens the breaker.
        EXPECT_EQ(circuit_breaker().timeoutCount(host), i);
    }
    EXPECT_TRUE(appLog().contains(QStringLiteral("⚠️ 网络请求超时（1秒）")));
    // The server would now answer at once, so a failure can only come from the open breaker. The
    // message is the same as for a time-out; the request count of zero and the log line tell the
    // two apart.
    server.clearLog();
    server.setDefaultReply(FakeReply::text(QStringLiteral("ok")));
    const ProviderAnswer refused = service->recognize_image_with_openai_compatible(image());
    EXPECT_EQ(refused.text, QStringLiteral("API请求失败或超时"));
    EXPECT_EQ(server.chatRequestCount(), 0);
    EXPECT_TRUE(appLog().contains(QStringLiteral("⛔ 熔断器开启 (") + host));
    EXPECT_TRUE(preparedCopies().isEmpty());
}

TEST(CostControllerTest, AlertsComeOneAtATimeAndTheBudgetRefusesWhatWouldPassIt)
{
    CostController guard(1.0);
    // Three quarters of the budget lies below the first alert level, so the list must still be
    // empty.
    guard.record_usage(QStringLiteral("multimodal"), 0.75);
    EXPECT_TRUE(guard.cost_alerts().empty());
    guard.record_usage(QStringLiteral("multimodal"), 0.2); // 0.95: only the 80% alert
    ASSERT_EQ(guard.cost_alerts().size(), 1u);
    EXPECT_EQ(guard.cost_alerts()[0].type, QStringLiteral("80%"));
    EXPECT_EQ(guard.cost_alerts()[0].message, QStringLiteral("预算使用已达到80%（$0.95/$1.00）"));
    guard.record_usage(QStringLiteral("multimodal"), 0.01); // 0.96: now the 90% alert
    ASSERT_EQ(guard.cost_alerts().size(), 2u);
    EXPECT_EQ(guard.cost_alerts()[1].type, QStringLiteral("90%"));
    EXPECT_EQ(guard.cost_alerts()[1].message, QStringLiteral("预算使用已达到90%（$0.96/$1.00）"));
    // Usage is now 0.97, above both levels, and both were already reported; a level is not
    // announced a second time.
    guard.record_usage(QStringLiteral("claude"), 0.01);
    EXPECT_EQ(guard.cost_alerts().size(), 2u);

    const MultimodalConfig config;
    EXPECT_DOUBLE_EQ(guard.estimate_cost(QStringLiteral("multimodal"), 1, config), 0.02);
    // Three units at 0.005 each, the same unit cost that the direct doubao call reports in
    // TheDirectProvidersSendTheirOwnShapes.
    EXPECT_DOUBLE_EQ(guard.estimate_cost(QStringLiteral("doubao"), 3, config), 0.015);
    CostController small(0.05);
    // This leaves 0.01 of 0.05. Asking for 0.02 is refused with both amounts in the reason, and
    // asking for exactly what remains is still allowed.
    small.record_usage(QStringLiteral("multimodal"), 0.04);
    EXPECT_EQ(small.check_budget(0.02), (std::pair<bool, QString>{false, QStringLiteral("预算不足。剩余预算: $0.01, 需要: $0.02")}));
    EXPECT_EQ(small.check_budget(0.01), (std::pair<bool, QString>{true, QString()}));
}

TEST_F(MultimodalServiceTest, RoutingTriesTheConfiguredEndpointFirstWithinTheBudget)
{
    // A 0.05 budget with 0.04 used skips the own endpoint: nothing is sent.
    {
        auto service = ownEndpointService(server.baseUrl(), 0.05);
        // The estimate for one image on this endpoint is 0.02 and only 0.01 is left. The other
        // candidates have no key, so the outcome is that all failed.
        service->cost_controller().record_usage(QStringLiteral("multimodal"), 0.04);
        const VisionRecognition outcome = service->recognize_image_smart(image());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.provider, QStringLiteral("all_failed"));
        EXPECT_EQ(server.chatRequestCount(), 0);
        EXPECT_TRUE(appLog().contains(QStringLiteral("跳过 multimodal：预算不足。剩余预算: $0.01, 需要: $0.02")));
    }
    // An empty answer moves on to the next candidate; the total adds every attempt.
    {
        server.clearLog();
        FakeReply empty;
        empty.rawBody = R"({"choices":[]})";
        // The default reply serves the own endpoint, and the rule added below takes over for
        // requests that carry the second provider's key. Both use the same server, so the
        // authorization header is what separates them.
        server.setDefaultReply(empty);
        auto service = ownEndpointService(server.baseUrl());
        service->set_api_key(QStringLiteral("gpt4_vision"), QStringLiteral("sk-gpt4-key-8812"));
        FakeReply gpt;
        gpt.rawBody = R"({"choices":[{"message":{"content":"GPT 看到了"}}],"usage":{"total_tokens":1000}})";
        server.addRule([](const RecordedRequest& request) { return request.header("authorization") == "Bearer sk-gpt4-key-8812"; }, gpt);
        // An unknown preferred provider is ignored rather than reported: claude keeps its place
        // among the candidates, as its skip line in the log shows.
        const VisionRecognition outcome = service->recognize_image_smart(image(), {}, QStringLiteral("not-a-provider"));
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.provider, QStringLiteral("gpt4_vision"));
        EXPECT_EQ(outcome.text, QStringLiteral("GPT 看到了"));
        // The own endpoint's empty answer costs nothing, so the whole sum comes from the answer
        // that succeeded.
        EXPECT_NEAR(outcome.cost, 0.035, 1e-9);
        EXPECT_TRUE(appLog().contains(QStringLiteral("跳过 claude：未设置API密钥")));
        EXPECT_TRUE(appLog().contains(QStringLiteral("multimodal 识别失败: API错误: ")));
    }
    // A missing file.
    MultimodalAIService service(config);
    // A path that does not exist gets a provider name of its own, which lets a caller tell a bad
    // file from providers that failed.
    EXPECT_EQ(service.recognize_image_smart(env.path(QStringLiteral("none.png"))).provider, QStringLiteral("file_error"));
}

TEST_F(MultimodalServiceTest, APreferredProviderReplacesClaudeAmongTheCandidates)
{
    auto service = ownEndpointService(server.baseUrl());
    // The own endpoint has to fail, or the routing would stop there and never reach the preferred
    // provider.
    server.setDefaultReply(FakeReply::httpError(503, "down"));
    // This provider's key is an id and a secret joined by a colon. Without the colon no token can
    // be asked for, so the attempt fails before anything is sent.
    service->set_api_key(QStringLiteral("wenxin"), QStringLiteral("no-colon-key"));
    const VisionRecognition outcome = service->recognize_image_smart(image(), {}, QStringLiteral("wenxin"));
    EXPECT_FALSE(outcome.ok);
    // The last error is the one from wenxin, although two more candidates follow it: a candidate
    // skipped for want of a key does not replace the error of one that was tried.
    EXPECT_EQ(outcome.text, QStringLiteral("所有多模态AI服务都失败，最后错误: 获取文心一言访问令牌失败"));
    const QString log = appLog();
    const qsizetype own = log.indexOf(QStringLiteral("尝试使用 multimodal"));
    const qsizetype wenxin = log.indexOf(QStringLiteral("尝试使用 wenxin"));
    const qsizetype gpt = log.indexOf(QStringLiteral("跳过 gpt4_vision：未设置API密钥"));
    const qsizetype gemini = log.indexOf(QStringLiteral("跳过 gemini_pro：未设置API密钥"));
    // A text that is not found has index -1. Requiring the first to be at least 0 and each next
    // one to be larger therefore proves that all four are present as well as their order.
    EXPECT_TRUE(own >= 0 && own < wenxin && wenxin < gpt && gpt < gemini);
    EXPECT_FALSE(log.contains(QStringLiteral("claude：")));
    // The single request is the own endpoint's, so its 503 answer is not retried either.
    EXPECT_EQ(server.chatRequestCount(), 1) << "the key without ':' makes no token request";
}

TEST_F(MultimodalServiceTest, TheDirectProvidersSendTheirOwnShapes)
{
    // The keys are set directly and no settings file is read, because the direct methods need only
    // the provider table and a key.
    MultimodalAIService service(config);
    service.set_api_key(QStringLiteral("claude"), QStringLiteral("claude-key-5531"));
    service.set_api_key(QStringLiteral("gemini_pro"), QStringLiteral("gemini-key-7720"));
    service.set_api_key(QStringLiteral("wenxin"), QStringLiteral("wenxin-id:wenxin-secret-99"));
    service.set_api_key(QStringLiteral("doubao"), QStringLiteral("doubao-key-3310"));
    server.route("POST", "/v1/messages", [](const RecordedRequest&) {
        return FakeHttpAnswer{200, R"({"content":[{"type":"text","text":"Claude 说"}]})"};
    });
    server.route("POST", "/v1beta/models/gemini-pro-vision:generateContent", [](const RecordedRequest&) {
        return FakeHttpAnswer{200, R"({"candidates":[{"content":{"parts":[{"text":"Gemini 说"}]}}]})"};
    });
    // The wenxin call takes two requests: the token is fetched here first, and the chat route
    // below answers the second.
    server.route("POST", "/oauth/2.0/token", [](const RecordedRequest&) {
        return FakeHttpAnswer{200, R"({"access_token":"token-abc-123"})"};
    });
    server.route("POST", "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/eb-instant", [](const RecordedRequest&) {
        return FakeHttpAnswer{200, R"({"result":"文心 说"})"};
    });
    // The doubao address has no route of its own; its chat completions path is served by this
    // default reply.
    server.setDefaultReply(FakeReply::text(QStringLiteral("豆包 说")));

    const ProviderAnswer claude = service.recognize_image_with_claude(image(), QStringLiteral("看图"));
    EXPECT_TRUE(claude.ok);
    EXPECT_EQ(claude.text, QStringLiteral("Claude 说"));
    // The routed replies for claude, gemini and wenxin report no usage, so their costs can only
    // come from the service's own figures.
    EXPECT_NEAR(claude.cost, 0.0165, 1e-9);
    const ProviderAnswer gemini = service.recognize_image_with_gemini(image(), QStringLiteral("看图"));
    EXPECT_EQ(gemini.text, QStringLiteral("Gemini 说"));
    EXPECT_DOUBLE_EQ(gemini.cost, 0.01);
    const ProviderAnswer wenxin = service.recognize_image_with_wenxin(image(), QStringLiteral("看图"));
    EXPECT_EQ(wenxin.text, QStringLiteral("文心 说"));
    EXPECT_DOUBLE_EQ(wenxin.cost, 0.008);
    const ProviderAnswer doubao = service.recognize_image_with_doubao(image(), QStringLiteral("看图"));
    EXPECT_EQ(doubao.text, QStringLiteral("豆包 说"));
    EXPECT_DOUBLE_EQ(doubao.cost, 0.005);
    // No key was set for this provider, so the call returns its reason instead of an answer.
    EXPECT_EQ(service.recognize_image_with_gpt4_vision(image()).text, QStringLiteral("未设置OpenAI API密钥"));

    // A later request to the same path would replace an earlier one. That is harmless here because
    // each provider was called once and has its own path.
    std::map<std::string, RecordedRequest> byPath;
    for (const RecordedRequest& request : server.requests())
        byPath[request.path] = request;
    const RecordedRequest& toClaude = byPath.at("/v1/messages");
    EXPECT_EQ(toClaude.header("x-api-key"), "claude-key-5531");
    EXPECT_EQ(toClaude.header("anthropic-version"), "2023-06-01");
    const json claudeBody = toClaude.json();
    EXPECT_EQ(claudeBody["model"], "claude-3-5-sonnet-20241022");
    EXPECT_EQ(claudeBody["max_tokens"], 1000);
    // Text comes first and the image second here, the reverse of the own endpoint's order. The
    // source is a PNG, and the JPEG type below shows that the prepared copy was sent.
    EXPECT_EQ(claudeBody["messages"][0]["content"][0], (json{{"type", "text"}, {"text", "看图"}}));
    EXPECT_EQ(claudeBody["messages"][0]["content"][1]["source"]["media_type"], "image/jpeg");

    const json geminiBody = byPath.at("/v1beta/models/gemini-pro-vision:generateContent").json();
    EXPECT_EQ(geminiBody["contents"][0]["parts"][1]["inline_data"]["mime_type"], "image/jpeg");
    EXPECT_EQ(geminiBody["generationConfig"], (json{{"maxOutputTokens", 1000}, {"temperature", 0.1}}));

    const json wenxinBody = byPath.at("/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/eb-instant").json();
    EXPECT_EQ(wenxinBody["messages"][0]["content"][1]["type"], "image");

    const RecordedRequest& toDoubao = byPath.at("/api/v3/chat/completions");
    EXPECT_EQ(toDoubao.header("authorization"), "Bearer doubao-key-3310");
    EXPECT_EQ(toDoubao.json()["model"], "doubao-1-5-thinking-vision-pro-250428");
    // Doubao takes the image first, in the same form as the own endpoint.
    EXPECT_EQ(toDoubao.json()["messages"][0]["content"][0]["type"], "image_url");

    EXPECT_TRUE(preparedCopies().isEmpty());
    const QString log = appLog();
    // The list also holds the token that arrived in a reply, not just the keys set above. For
    // wenxin the secret half after the colon is the part searched for.
    for (const char* secret : {"claude-key-5531", "gemini-key-7720", "wenxin-secret-99", "doubao-key-3310", "token-abc-123"})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret;
}

TEST_F(MultimodalServiceTest, TheSettingsFileDrivesTheServiceAndKeepsItsKeyProtected)
{
    const QString path = multimodal_settings_path();
    // A file from an older version: the key in clear and a budget.
    writeFile(path, R"({"multimodal":{"enabled":true,"api_base":"http://127.0.0.1:9/v1","api_key":"sk-clear-key-7777","model":"m"},"budget":{"monthly_limit":20}})");
    MultimodalAIService service(config);
    // Building the service does not read the settings file; it becomes available only with the
    // reload below.
    EXPECT_FALSE(service.is_available());
    ASSERT_TRUE(service.reload_config());
    EXPECT_TRUE(service.is_available());
    EXPECT_EQ(service.api_key(QStringLiteral("multimodal")), QStringLiteral("sk-clear-key-7777"));
    EXPECT_DOUBLE_EQ(service.cost_controller().budget_limit(), 20.0);

    // Written again: the key protected on disk, mode 0600, the budget dropped; read back in clear.
    MultimodalSettings settings = *read_multimodal_settings().value();
    settings.enabled = false;
    ASSERT_TRUE(write_multimodal_settings(settings).ok());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const json written = json::parse(file.readAll().toStdString());
    // One top-level member means that only the multimodal section was written and the budget is
    // gone.
    EXPECT_EQ(written.size(), 1u);
    EXPECT_TRUE(KeyProtector::isProtected(QString::fromStdString(written["multimodal"]["api_key"])));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mode also carries the file type bits, which the mask removes before the comparison.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_multimodal_settings().value()->api_key, QStringLiteral("sk-clear-key-7777"));

    // Switched off: the reload empties the keys, nothing is available and every candidate is skipped.
    ASSERT_TRUE(service.reload_config());
    EXPECT_FALSE(service.is_available());
    const VisionRecognition outcome = service.recognize_image_smart(image());
    // Nothing follows the colon because skipped candidates leave no error text behind.
    EXPECT_EQ(outcome.text, QStringLiteral("所有多模态AI服务都失败，最后错误: "));
    EXPECT_DOUBLE_EQ(service.cost_controller().budget_limit(), 20.0) << "a file without a budget keeps the limit";

    // A zero limit keeps the limit; a broken file changes nothing and says false.
    writeFile(path, R"({"multimodal":{"enabled":true,"api_key":"k-1234"},"budget":{"monthly_limit":0}})");
    MultimodalAIService fresh(config);
    ASSERT_TRUE(fresh.reload_config());
    // A new service starts with a limit of 50, so this value shows that the zero in the file was
    // passed over.
    EXPECT_DOUBLE_EQ(fresh.cost_controller().budget_limit(), 50.0);
    writeFile(path, "{broken");
    EXPECT_FALSE(fresh.reload_config());
    // The key from the last good reload is still in place, so a file that cannot be parsed does
    // not leave the service half configured.
    EXPECT_EQ(fresh.api_key(QStringLiteral("multimodal")), QStringLiteral("k-1234"));
    QFile::remove(path);
    // A missing file is reported the same way as a broken one.
    EXPECT_FALSE(fresh.reload_config());
    // Checked at the very end, so it covers the loading, writing and reloading above.
    EXPECT_FALSE(appLog().contains(QStringLiteral("sk-clear-key-7777")));
}

TEST_F(MultimodalServiceTest, TheRouterChoosesByShape)
{
    SmartImageRouter router;
    struct Case {
        int width, height;
        const char* type;
    };
    // The first two rows are the same long, narrow shape lying and standing, so the ratio must
    // count in both directions. The last row is neither narrow, large nor small and falls through
    // to the general type.
    for (const Case& c : std::vector<Case>{{400, 100, "text_document"}, {100, 400, "text_document"}, {2100, 2000, "high_resolution"},
                                           {640, 480, "small_image"}, {1000, 800, "general_image"}}) {
        const QString path = image(QStringLiteral("r%1x%2.png").arg(c.width).arg(c.height), c.width, c.height);
        EXPECT_EQ(router.analyze_image_type(path), QString::fromLatin1(c.type)) << c.width << "x" << c.height;
    }
    EXPECT_EQ(router.analyze_image_type(env.path(QStringLiteral("none.png"))), QStringLiteral("unknown"));
    const QString small = image(QStringLiteral("s.png"), 100, 80);
    // For a small picture the local text recognizer wins even though it stands second in the list,
    // so the list's order is not what decides.
    EXPECT_EQ(router.choose_recognition_method(small, {QStringLiteral("claude"), QStringLiteral("tesseract")}), QStringLiteral("tesseract"));
    // When the preferred method is not on offer, one that is available is taken. With an empty
    // list, as below, the answer is still tesseract and never an empty name.
    EXPECT_EQ(router.choose_recognition_method(small, {QStringLiteral("other")}), QStringLiteral("other"));
    EXPECT_EQ(router.choose_recognition_method(small, {}), QStringLiteral("tesseract"));
}

} // namespace
