/*
 * Runs blocking HTTP requests one at a time through a libcurl easy handle and turns the outcome
 * into a response or a typed error. send() takes the connection slot, then a handle, sets the
 * options, performs the transfer and gives the handle back before it judges the result. Meanwhile
 * libcurl calls onBytes, onHeaderLine and onProgress, which share a Transfer with send() and note
 * in its flags why they ended it. close() reaches a running transfer through the atomic flag, and
 * frees the kept handle itself when the slot is free.
 */
#include "http_client.h"

#include "common/current_stop.h"
#include "common/secret_scrubber.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace zev {

namespace {

// Run by each HttpClient constructor; call_once makes a second thread wait until the first has
// finished, so no handle is created on a half-initialised library.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives for one send() and is reached by the callbacks through their user pointer. The flags are
// needed because the CURLcode cannot tell the reasons apart: a close, a stop, an idle limit and a
// deadline can all come back as CURLE_ABORTED_BY_CALLBACK.
struct Transfer {
    const HttpRequest* request = nullptr;
    const std::atomic<bool>* closed = nullptr;
    std::stop_token stop; // of the work the request serves
    CURL* handle = nullptr;
    QByteArray body;
    bool stoppedByReceiver = false;
    bool abortedByClose = false;
    bool abortedByStop = false;
    bool idleTimedOut = false;
    bool deadlinePassed = false;
    // For idle_read_limit: the byte counts last seen and when they last moved (or the connect completed).
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

// True when the request's idle limit has passed without a byte either way since the connect.
bool idleLimitPassed(Transfer& transfer, curl_off_t down, curl_off_t up)
{
    const auto now = std::chrono::steady_clock::now();
    curl_off_t connectTime = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONNECT_TIME_T, &connectTime);
    // Until the connect completes, and whenever a count moved, the idle clock starts again. The
    // stored counts begin at -1, so the first call also counts as movement and never reports an
    // idle transfer.
    if (connectTime <= 0 || down != transfer.lastDown || up != transfer.lastUp) {
        transfer.lastDown = down;
        transfer.lastUp = up;
        transfer.lastActivity = now;
        return false;
    }
    // With a limit of 2000 ms and the last movement seen at 5.0 s, a call at 6.9 s gives false and
    // one at 7.0 s gives true. libcurl calls the progress function about once a second when
    // nothing moves, so the limit can be noticed up to that much late.
    return now - transfer.lastActivity >= *transfer.request->idle_read_limit;
}

// True, and noted, when the transfer is to end now: its client was closed or its work told to stop.
bool aborted(Transfer* transfer)
{
    // The close flag is asked first, so a transfer that is both closed and stopped is reported as
    // closed.
    if (transfer->closed->load()) {
        transfer->abortedByClose = true;
        return true;
    }
    if (transfer->stop.stop_requested()) {
        transfer->abortedByStop = true;
        return true;
    }
    return false;
}

// Runs a receiver of the request; false or an exception from it ends the transfer as a normal end.
template <typename Receiver>
size_t handOver(Transfer* transfer, size_t total, Receiver&& receiver)
{
    // An exception must not travel through libcurl's C frames, so it is caught here and treated
    // like a false from the receiver.
    try {
        if (receiver())
            return total;
    } catch (...) {
    }
    transfer->stoppedByReceiver = true;
    return 0;
}

// libcurl fails the transfer with CURLE_WRITE_ERROR when the returned count differs from the one
// it passed, so 0 is how this callback ends it and the full total is how it goes on. Bytes given
// to on_data are not collected, which leaves the response's body empty.
size_t onBytes(char* data, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t total = size * count;
    if (aborted(transfer))
        return 0;
    if (transfer->request->on_data)
        return handOver(transfer, total, [&] { return transfer->request->on_data(data, total); });
    transfer->body.append(data, static_cast<qsizetype>(total));
    return total;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t total = size * count;
    if (aborted(transfer))
        return 0;
    // The data libcurl passes has no terminating zero, so the line is copied by its length before
    // the line end is cut off.
    QByteArray line(data, static_cast<qsizetype>(total));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return total; // the blank line that ends one answer's headers
    return handOver(transfer, total, [&] { return transfer->request->on_header(line); });
}

// A non-zero answer makes libcurl end the transfer. This is the callback that notices a close, a
// stop or a time limit while no bytes arrive, when the other two are not called.
int onProgress(void* userData, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto* transfer = static_cast<Transfer*>(userData);
    if (aborted(transfer))
        return 1;
    if (transfer->request->idle_read_limit && idleLimitPassed(*transfer, down, up)) {
        transfer->idleTimedOut = true;
        return 1;
    }
    if (transfer->request->deadline && std::chrono::steady_clock::now() >= *transfer->request->deadline) {
        transfer->deadlinePassed = true;
        return 1;
    }
    return 0;
}

// The whole transfer's limit in ms from the request's deadline (at least 1, since 0 means none), rounded
// up and a millisecond more: ending before the deadline, the transfer's time-out would not count as the
// deadline's.
long msUntil(std::chrono::steady_clock::time_point deadline)
{
    // With 1500.2 ms left this gives 1501 + 1 = 1502, so libcurl's own timer fires just after the
    // deadline. A deadline already passed gives 1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, left.count() + 1));
}

// A code not listed here is still reported: transportError() goes on to its proxy and address
// checks and ends with ConnectionError.
bool isSslFailure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

Error transportError(CURLcode code, const char* detailBuffer, const QString& url)
{
    // libcurl may leave the error buffer empty, in which case its general text for the code is
    // used. Either text is scrubbed before it goes into an Error, since it can quote parts of the
    // request.
    QString detail = QString::fromUtf8(detailBuffer).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(code));
    detail = SecretScrubber::scrub(detail);
    if (code == CURLE_OPERATION_TIMEDOUT)
        return Error(QStringLiteral("Timeout"), QStringLiteral("Request timeout: ") + detail);
    if (isSslFailure(code))
        return Error(QStringLiteral("SSLError"), QStringLiteral("SSL error: ") + detail);
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY)
        return Error(QStringLiteral("ProxyError"), QStringLiteral("Proxy connection error: ") + detail);
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
        return Error(QStringLiteral("InvalidURL"),
                     QStringLiteral("Request URL is invalid: ") + SecretScrubber::scrub(url) + QStringLiteral(" (") + detail + QStringLiteral(")"));
    return Error(QStringLiteral("ConnectionError"), QStringLiteral("Connection error: ") + detail);
}

Error closedError()
{
    return Error(QStringLiteral("ConnectionError"), QStringLiteral("Connection error: the HTTP client was closed"));
}

// Shares the kind Timeout with real time-outs, so only the text tells a given-up request from a
// slow server.
Error stoppedError()
{
    return Error(QStringLiteral("Timeout"), QStringLiteral("Request stopped: the work it served was given up"));
}

} // namespace

Error deadlinePassedError()
{
    return Error(QStringLiteral("Timeout"), QStringLiteral("Request timeout: the call's time limit passed"));
}

// The kind alone is not enough, because pool, idle and stopped requests are Timeout errors too.
// Building the expected error afresh keeps this comparison right when the wording in
// deadlinePassedError() changes.
bool isDeadlinePassedError(const Error& error)
{
    const Error expected = deadlinePassedError();
    return error.kind() == expected.kind() && error.text() == expected.text();
}

bool isLoopbackAddress(const QString& url)
{
    QString text = url.trimmed();
    // Without a scheme QUrl would take "localhost:8080" for a scheme named localhost and find no
    // host. With the prefix, "localhost:8080/v1" gives the host "localhost".
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("http://"));
    const QString host = QUrl(text).host().toLower();
    if (host.isEmpty())
        return false;
    return host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))
        || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1")
        || host == QLatin1String("0:0:0:0:0:0:0:1");
}

HttpClient::HttpClient(HttpClientSettings settings)
    : m_settings(settings)
{
    initialiseCurlOnce();
}

// Takes no slot, so no send() or close() may still be running on another thread.
HttpClient::~HttpClient()
{
    if (m_keptHandle)
        curl_easy_cleanup(static_cast<CURL*>(m_keptHandle));
}

void HttpClient::close()
{
    // The flag is set before the slot is tried: a request that gets the slot later then sees it at
    // its second check in send(). The zero wait keeps close() from blocking behind a running
    // transfer.
    m_closed.store(true);
    // An idle kept connection is closed now; one in use is closed by its transfer, which the flag ends.
    if (const NetworkPermit slot(m_connectionSlot, std::chrono::milliseconds(0)); slot.held())
        giveBackHandle(nullptr, false);
}

void* HttpClient::takeHandle(bool& reused)
{
    reused = m_keptHandle != nullptr;
    // The exchange empties m_keptHandle, so the handle has one owner while it is in use. The reset
    // matters because send() sets some options only when a request needs them, and a custom method
    // or a deadline would otherwise carry over.
    if (CURL* kept = static_cast<CURL*>(std::exchange(m_keptHandle, nullptr))) {
        curl_easy_reset(kept); // the options go, the connection stays
        return kept;
    }
    return curl_easy_init();
}

void HttpClient::giveBackHandle(void* handle, bool reusable)
{
    // The closed flag is asked again because close() may have come during the transfer. In the
    // other case the given handle and any kept one are both freed; close() passes null to free
    // just the kept one.
    if (reusable && keepsConnection() && !m_closed.load()) {
        if (m_keptHandle && m_keptHandle != handle)
            curl_easy_cleanup(static_cast<CURL*>(m_keptHandle));
        m_keptHandle = handle;
        return;
    }
    if (handle)
        curl_easy_cleanup(static_cast<CURL*>(handle));
    if (m_keptHandle)
        curl_easy_cleanup(static_cast<CURL*>(std::exchange(m_keptHandle, nullptr)));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request)
{
    if (request.connected_out)
        *request.connected_out = false;
    if (m_closed.load())
        return closedError();
    // Read once and copied into the Transfer, so the checks here and those in the callbacks watch
    // the same work.
    const std::stop_token stop = currentStopToken();
    if (stop.stop_requested())
        return stoppedError();

    const NetworkPermit slot(m_connectionSlot, std::chrono::seconds(std::max(0, m_settings.pool_timeout_s)));
    if (!slot.held())
        return stop.stop_requested()
            ? stoppedError()
            : Error(QStringLiteral("Timeout"), QStringLiteral("Request timeout: no connection became free (pool timeout)"));
    // The client may have been closed while this call waited for the slot.
    if (m_closed.load())
        return closedError();

    // Checked after the wait, which may have used up the time that was left.
    if (request.deadline && std::chrono::steady_clock::now() >= *request.deadline)
        return deadlinePassedError();
    bool reusedHandle = false;
    CURL* curl = static_cast<CURL*>(takeHandle(reusedHandle));
    if (!curl)
        return Error(QStringLiteral("ConnectionError"), QStringLiteral("Connection error: could not create a transfer"));

    Transfer transfer;
    transfer.request = &request;
    transfer.closed = &m_closed;
    transfer.stop = stop;
    transfer.handle = curl;
    char detail[CURL_ERROR_SIZE] = {};

    const QByteArray url = request.url.toUtf8();
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, QByteArray(name + ": " + value).constData());
    headers = curl_slist_append(headers, "Expect:"); // no 100-continue round trip

    // A request can lengthen the client's limit but not shorten it: with 30 s set on the client,
    // 120 gives 120 and 5 gives 30.
    const int readLimit = std::max(m_settings.read_timeout_s, request.read_limit_s.value_or(0));

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, m_settings.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_settings.connect_timeout_s));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of 1 byte per second this ends a stalled transfer. The value is at
    // least 1 because 0 would switch the check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, readLimit)));
    if (!keepsConnection()) {
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (request.deadline)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, msUntil(*request.deadline));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (request.on_header) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    }
    if (request.follow_redirects) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    }
    if (isLoopbackAddress(request.url))
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the body, so the request must stay unchanged until the transfer
        // ends. The size is given explicitly, so a body with zero bytes in it is sent whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }

    // Blocks until the transfer ends, and the callbacks run on this same thread, so the Transfer
    // needs no lock.
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Has to be read before the handle is given back, which may free it.
    if (request.connected_out) {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
        long newConnections = 0;
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections);
        // A kept connection was made before this request: reused, it reached the server.
        *request.connected_out = connectTime > 0 || status > 0 || (reusedHandle && newConnections == 0 && code != CURLE_COULDNT_CONNECT);
    }
    curl_slist_free_all(headers);
    // Only a clean end leaves the connection fit for the next request; a failure or an early stop
    // replaces the handle.
    giveBackHandle(curl, code == CURLE_OK && !transfer.stoppedByReceiver);

    // The recorded reasons come before the CURLcode, which would only say that a callback ended
    // the transfer. A failure of a closed client counts as closed even when no callback saw the
    // flag.
    if (transfer.abortedByClose || (code != CURLE_OK && m_closed.load()))
        return closedError();
    if (transfer.abortedByStop)
        return stoppedError();
    // libcurl's timer can fire before onProgress sees the deadline, so a time-out that ends after
    // the deadline counts as the deadline's as well.
    if (transfer.deadlinePassed || (request.deadline && code == CURLE_OPERATION_TIMEDOUT
                                    && std::chrono::steady_clock::now() >= *request.deadline))
        return deadlinePassedError();
    if (transfer.idleTimedOut)
        return Error(QStringLiteral("Timeout"), QStringLiteral("Request timeout: Read timed out (no data for %1 ms)")
                                                    .arg(request.idle_read_limit->count()));
    // A receiver that had enough makes libcurl report a write error, which is let through here as
    // a normal response.
    if (code != CURLE_OK && !((code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) && transfer.stoppedByReceiver))
        return transportError(code, detail, request.url);

    HttpResponse response;
    response.status = status;
    response.body = std::move(transfer.body);
    return response;
}

} // namespace zev
