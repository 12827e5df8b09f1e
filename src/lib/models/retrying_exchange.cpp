/*
 * Sends one request on a client of its own and repeats it while the policy's budgets last. A
 * failed connect is repeated for every method, a 5xx answer from the list below only for an
 * idempotent one. Both kinds draw on the same total and the same error count, which sets the
 * pause.
 */
#include "retrying_exchange.h"

#include "model_pauses.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace zev {

namespace {

bool isRepeatedStatus(long status)
{
    return status == 500 || status == 502 || status == 503 || status == 504;
}

bool isIdempotent(const QByteArray& method)
{
    // POST is absent because the server may have acted on it before failing, and a repeat could do
    // the work twice.
    return method == "GET" || method == "DELETE" || method == "HEAD" || method == "PUT" || method == "OPTIONS";
}

// Pause before the repeat that follows `errorsSoFar` failed attempts.
std::chrono::milliseconds backoff(const TransportRetryPolicy& policy, int errorsSoFar)
{
    if (errorsSoFar <= 1)
        return std::chrono::milliseconds(0);
    // With a factor of 0.5 the pauses are 0, 1000 and 2000 ms after the first, second and third
    // error.
    const double seconds = policy.backoff_factor_s * std::pow(2.0, errorsSoFar - 1);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

} // namespace

HttpClientSettings guardedClientSettings(int readTimeoutS)
{
    HttpClientSettings settings;
    settings.connect_timeout_s = 10;
    settings.read_timeout_s = readTimeoutS;
    settings.max_connections = 1;
    settings.max_keepalive_connections = 0;
    // The client's own retries are off, so they do not multiply with the loop in
    // exchangeWithFreshClient.
    settings.transport_retries = 0;
    settings.http2 = false;
    return settings;
}

Result<HttpResponse> exchangeWithFreshClient(const HttpRequest& request, HttpClientSettings settings,
                                             TransportRetryPolicy policy)
{
    HttpClient client(settings);
    HttpRequest attempt = request;
    // A limit set by the caller wins; otherwise the read timeout applies, raised to at least one
    // second.
    if (!attempt.idle_read_limit)
        attempt.idle_read_limit = std::chrono::seconds(std::max(1, settings.read_timeout_s));
    bool connected = false;
    attempt.connected_out = &connected;

    int totalLeft = policy.total;
    int connectLeft = policy.connect;
    int errors = 0;
    for (;;) {
        Result<HttpResponse> outcome = client.send(attempt);
        if (request.connected_out)
            *request.connected_out = connected;
        if (!outcome.ok()) {
            // Once a connection stood, the server may have received the request, so that failure
            // is returned without a repeat.
            const bool neverReached = !connected;
            if (neverReached && connectLeft > 0 && totalLeft > 0) {
                --connectLeft;
                --totalLeft;
                ModelPauses::sleep(PauseKind::TransportRetry, backoff(policy, ++errors));
                continue;
            }
            client.close();
            return outcome;
        }
        const long status = outcome.value().status;
        // A POST answered with 503 skips this block and is returned as an ordinary response.
        if (isRepeatedStatus(status) && isIdempotent(request.method)) {
            if (totalLeft > 0) {
                --totalLeft;
                ModelPauses::sleep(PauseKind::TransportRetry, backoff(policy, ++errors));
                continue;
            }
            client.close();
            // Only the path enters the message, leaving out host and query.
            const QString path = QUrl(request.url).path();
            return Error(QStringLiteral("RetryError"), QStringLiteral("Max retries exceeded with url: %1 (too many %2 error responses)")
                                                           .arg(path)
                                                           .arg(status));
        }
        client.close();
        return outcome;
    }
}

} // namespace zev
