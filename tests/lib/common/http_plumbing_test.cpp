// The test plumbing itself: libcurl reaches the fake OpenAI-compatible server, which answers from its
// script, serves byte ranges and logs what it received.
#include "support/fake_openai_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

using namespace zev::test;

namespace {

struct Reply {
    long status = 0;
    std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

Reply request(const std::string& url, const std::string& postBody = {}, const std::string& range = {})
{
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Authorization: Bearer test-key");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!postBody.empty())
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.c_str());
    if (!range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

std::string chatBody(const std::string& userText)
{
    return nlohmann::json{{"model", "m"}, {"messages", {{{"role", "user"}, {"content", userText}}}}}.dump();
}

} // namespace

TEST(FakeServer, AnswersChatRequestsFromItsScript)
{
    FakeOpenAIServer server;
    server.whenMessagesContain(QStringLiteral("invoice"), FakeReply::text(QStringLiteral(R"({"category":"财务"})")), 1);
    server.setDefaultReply(FakeReply::text(QStringLiteral("default"), QStringLiteral("length")));
    const std::string url = server.baseUrl().toStdString() + "/chat/completions";

    const Reply first = request(url, chatBody("an invoice from March"));
    ASSERT_EQ(first.status, 200);
    const auto j = nlohmann::json::parse(first.body);
    EXPECT_EQ(j["choices"][0]["message"]["content"], R"({"category":"财务"})");

    // The rule was good for one use only; the default reply carries its finish reason.
    const auto second = nlohmann::json::parse(request(url, chatBody("another invoice")).body);
    EXPECT_EQ(second["choices"][0]["message"]["content"], "default");
    EXPECT_EQ(second["choices"][0]["finish_reason"], "length");

    const auto log = server.chatRequests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("authorization"), "Bearer test-key");
    EXPECT_EQ(log[1].messagesText(), QStringLiteral("another invoice"));
}

TEST(FakeServer, ScriptsStatusCodesAndQueuedReplies)
{
    FakeOpenAIServer server;
    server.queueReplies({FakeReply::httpError(429), FakeReply::text(QStringLiteral("second"))});
    const std::string url = server.baseUrl().toStdString() + "/chat/completions";
    EXPECT_EQ(request(url, chatBody("x")).status, 429);
    EXPECT_EQ(nlohmann::json::parse(request(url, chatBody("x")).body)["choices"][0]["message"]["content"], "second");
    EXPECT_EQ(server.chatRequestCount(), 2);
}

TEST(FakeServer, ServesByteRanges)
{
    FakeOpenAIServer server;
    server.serveFile("/org/repo/resolve/main/model.gguf", QByteArray("0123456789"));
    const std::string url = server.rootUrl().toStdString() + "/org/repo/resolve/main/model.gguf";
    const Reply whole = request(url);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    const Reply tail = request(url, {}, "4-");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, "456789");
    EXPECT_EQ(request(server.rootUrl().toStdString() + "/missing").status, 404);
}

TEST(FakeServer, StoppingEndsPendingDelays)
{
    auto server = std::make_unique<FakeOpenAIServer>();
    server->setDefaultReply(FakeReply::slow(std::chrono::minutes(10)));
    const std::string url = server->baseUrl().toStdString() + "/chat/completions";
    std::thread client([&] { request(url, chatBody("x")); });
    while (server->chatRequestCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    server->stop();
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}
