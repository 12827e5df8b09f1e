#pragma once

#include "common/result.h"
#include "models/network_semaphore.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zev {

// The transport settings of one HTTP client. The defaults: no transport retries, HTTP/1.1, connect 10 s,
// "no byte for 30 s" as the read limit, 10 s for the write phase and for the wait for the client's single
// connection, and no connection kept alive. A client with max_keepalive_connections > 0 keeps its one
// connection open between requests (the chat models of a job's workers do).
struct HttpClientSettings {
    int connect_timeout_s = 10;
    int read_timeout_s = 30;
    int write_timeout_s = 10;
    int pool_timeout_s = 10;
    int max_connections = 1;
    int max_keepalive_connections = 0;
    int transport_retries = 0;
    bool http2 = false;
};

struct HttpRequest {
    QByteArray method = "POST";
    QString url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A longer read limit for this one request ("no byte for N s"); the client's own limit applies when
    // absent or shorter. The chat models raise it to the hard limit of the call they serve.
    std::optional<int> read_limit_s;
    // When set, the answer's bytes are handed over as they arrive instead of being collected; returning
    // false ends the transfer early, which counts as a normal end.
    std::function<bool(const char* data, size_t size)> on_data;
    // When set, receives whether a connection to the server was made (false: the request never reached
    // it), so a caller's retry policy can tell a refused or timed-out connect from a failed read.
    bool* connected_out = nullptr;
    // When set, the transfer fails as a read time-out once the connection has been made and no byte went
    // either way for this long (a stricter "no byte for N" than the client's own rate limit, which averages
    // over several seconds).
    std::optional<std::chrono::milliseconds> idle_read_limit;
    // When set, each header line of the answer (its status line first, without the line end) is handed over
    // before any byte of the body; with redirects followed, the lines of every answer on the way arrive in
    // turn, each answer beginning with its status line. Returning false ends the transfer early, which
    // counts as a normal end.
    std::function<bool(const QByteArray& line)> on_header;
    // Follows redirects (at most 10), sending the same headers to the new address.
    bool follow_redirects = false;
    // When set, the transfer ends at this instant at the latest and fails with deadlinePassedError(), from
    // any phase (connect, send, wait, read); a request sent after it fails at once.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct HttpResponse {
    long status = 0;
    QByteArray body;
};

// True when the address names this machine (localhost, 127.x.x.x, [::1]): such requests never go through
// a proxy, which could not reach them anyway and would otherwise see their keys.
bool isLoopbackAddress(const QString& url);

// The failure of a request whose deadline passed: kind Timeout, "Request timeout: the call's time limit passed".
Error deadlinePassedError();
bool isDeadlinePassedError(const Error& error);

// A blocking HTTP client over libcurl with per-request proxy choice (the process environment is read by
// libcurl, never written). Without keep-alive each request gets an easy handle and a connection of its
// own; with it the client keeps one easy handle, and its connection, from one request to the next, and
// replaces it after any transport failure. Used by one thread at a time (its owner, or a call thread of
// its owner's attempt); close() may be called from any thread and closes the kept connection. Never throws.
class HttpClient final {
public:
    explicit HttpClient(HttpClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any status is a response; transport failures are errors of kind ConnectionError ("Connection error:
    // ..."), Timeout, SSLError, ProxyError or InvalidURL. A closed client fails every transfer, the one in
    // flight included, as a connection failure. Once the stop token of the calling work (common/
    // current_stop.h) is requested the transfer ends within a second, and later ones fail at once, as a
    // "Timeout" ("Request stopped: ..."), also while it waits for the client's connection.
    Result<HttpResponse> send(const HttpRequest& request);

    void close();
    bool isClosed() const { return m_closed.load(); }
    const HttpClientSettings& settings() const { return m_settings; }
    bool keepsConnection() const { return m_settings.max_keepalive_connections > 0; }

private:
    // The easy handle for the next transfer: the kept one, reset, or a new one (null when none could be
    // made). Caller holds m_connectionSlot.
    void* takeHandle(bool& reused);
    // Keeps the handle of a transfer that ended cleanly for the next one, or ends it and its connection.
    // Caller holds m_connectionSlot.
    void giveBackHandle(void* handle, bool reusable);

    const HttpClientSettings m_settings;
    std::atomic<bool> m_closed{false};
    NetworkSemaphore m_connectionSlot{1}; // the client's one connection: one transfer at a time
    void* m_keptHandle = nullptr;      // a CURL*; guarded by m_connectionSlot
};

} // namespace zev
