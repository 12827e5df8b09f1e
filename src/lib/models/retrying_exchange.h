#pragma once

#include "http_client.h"

namespace zev {

// The transport retry policy of one guarded provider exchange: at most 2 repeats in all with a back-off
// factor of 0.5 s (no pause before the first repeat, 1 s before the second); a request that never reached
// the server is repeated once, whatever its method; an answer 500, 502, 503 or 504 is repeated only for GET
// and DELETE (a POST takes its first answer as it comes), and when those repeats are used up the exchange
// fails (kind "RetryError"); a failed read is never repeated. Pauses go through ModelPauses
// (PauseKind::TransportRetry).
struct TransportRetryPolicy {
    int total = 2;
    int connect = 1;
    double backoff_factor_s = 0.5;
};

// Sends one request through a client made for it alone (its read time-out is "no byte for the client's
// read_timeout_s" unless the request sets its own idle limit; a pool of one connection, nothing kept alive, the
// same settings for plain and TLS addresses) and closes the client afterwards. Never throws.
Result<HttpResponse> exchangeWithFreshClient(const HttpRequest& request, HttpClientSettings settings,
                                             TransportRetryPolicy policy = {});

// The settings of a guarded exchange: connect 10 s, read `readTimeoutS`.
HttpClientSettings guardedClientSettings(int readTimeoutS);

} // namespace zev
