#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}

namespace zev::test {

// One request the fake server received.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;
    int remotePort = 0; // the client's end of the connection: requests of one connection share it
    // The parts of a multipart form: name -> (file name, content); the body is then empty.
    std::map<std::string, std::pair<std::string, std::string>> form;

    std::string header(const std::string& lowerName) const;
    nlohmann::json json() const; // null when the body is not JSON
    // Every message content of a chat request (and the prompt of a completion request), joined by "\n".
    QString messagesText() const;
    // Parses the body once for messagesText(), which the server's rules ask for one by one. Call it before
    // the request is shared between threads.
    void keepMessagesText();

private:
    std::optional<QString> m_messagesText;
};

// What the fake server answers to a chat-completions request.
struct FakeReply {
    int status = 200;
    QString content = QStringLiteral("ok");
    QString finishReason = QStringLiteral("stop");
    std::chrono::milliseconds delay{0}; // ends early when the server stops
    std::optional<std::string> rawBody; // sent verbatim instead of a chat-completion object
    std::string contentType = "application/json";

    static FakeReply text(const QString& content, const QString& finishReason = QStringLiteral("stop"));
    static FakeReply httpError(int status, const std::string& body = R"({"error":{"message":"fake error"}})");
    static FakeReply slow(std::chrono::milliseconds delay, const QString& content = QStringLiteral("ok"));
};

// The answer of a route added with FakeOpenAIServer::route.
struct FakeHttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0}; // ends early when the server stops
};

// A fake OpenAI-compatible server on 127.0.0.1 at a free port. Chat requests (POST .../chat/completions) are
// answered by the first rule whose matcher accepts them (rules with a use count are spent in order), else by
// the default reply. GET .../models lists one model. Files registered with serveFile are served with
// byte-range support. POST .../api/generate answers like an Ollama server (the reply's content streamed in
// small pieces, one JSON object per line). Every request is logged. Connections are kept alive as long as
// the client wants, and each answer leaves in one piece without Nagle's delay, so a client that reuses its
// connection gets its answers as fast as one that does not.
class FakeOpenAIServer {
public:
    FakeOpenAIServer();
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer&) = delete;
    FakeOpenAIServer& operator=(const FakeOpenAIServer&) = delete;

    int port() const { return m_port; }
    QString rootUrl() const; // "http://127.0.0.1:<port>"
    QString baseUrl() const; // rootUrl() + "/v1"

    using Matcher = std::function<bool(const RecordedRequest&)>;
    // times < 0: the rule never runs out.
    void addRule(Matcher matcher, FakeReply reply, int times = -1);
    void whenMessagesContain(const QString& needle, FakeReply reply, int times = -1);
    void setDefaultReply(FakeReply reply);
    // Answers the next `count` chat requests in order with these replies, before any rule applies.
    void queueReplies(std::vector<FakeReply> replies);

    void serveFile(const std::string& path, QByteArray content);

    // Answers requests of `method` whose path matches `pathPattern` (a regular expression over the whole
    // path) with `handler`, for endpoints beyond chat completions (file uploads, deletions, ...). Routes
    // are tried in the order they were added, before the served files; the request is logged.
    using RouteHandler = std::function<FakeHttpAnswer(const RecordedRequest&)>;
    void route(const std::string& method, const std::string& pathPattern, RouteHandler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> chatRequests() const;
    int chatRequestCount() const;
    void clearLog();
    // Off: requests are still matched against the rules but no longer kept, so a benchmark of thousands of
    // requests measures the program's memory rather than the log's. On by default.
    void setRequestLogging(bool keep);

    // Ends every delay under way now: those replies go out at once (later requests wait as usual).
    void releaseDelays();

    // Stops listening and ends every pending delay. Called by the destructor.
    void stop();

private:
    struct Rule {
        Matcher matcher;
        FakeReply reply;
        int remaining;
    };
    FakeReply chooseReply(const RecordedRequest& request);
    bool waitDelay(std::chrono::milliseconds delay); // false when the server stopped meanwhile

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_stopped;
    bool m_stopping = false;
    int m_releases = 0; // counts releaseDelays() calls
    bool m_keepLog = true;
    std::vector<RecordedRequest> m_log;
    std::vector<Rule> m_rules;
    std::vector<FakeReply> m_queue;
    FakeReply m_default;
    std::map<std::string, std::string> m_files;
    struct Route {
        std::string method;
        std::string pattern;
        RouteHandler handler;
    };
    std::vector<Route> m_routes;
    // Answers from a matching route; false when none matches.
    bool answerFromRoute(const RecordedRequest& request, httplib::Response& res);
};

// A port on 127.0.0.1 where nothing listens (a connection to it is refused).
int unusedLocalPort();

// A chat-completion response body as an OpenAI-compatible server sends it.
std::string chatCompletionBody(const QString& content, const QString& finishReason, const std::string& model = "fake-model");

} // namespace zev::test
