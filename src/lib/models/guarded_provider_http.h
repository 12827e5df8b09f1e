#pragma once

#include "circuit_breaker.h"
#include "guarded_http_hooks.h"
#include "network_semaphore.h"

#include "common/error.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zev {

inline constexpr int kApiCallTimeoutS = 30;      // default read time-out of a call
inline constexpr int kApiConnectTimeoutS = 10;   // connect time-out of every request
inline constexpr int kApiUploadTimeoutS = 90;    // read time-out of a file upload
inline constexpr int kImageApiCallTimeoutS = 60; // read time-out of an image description call
inline constexpr const char* kMoonshotApiBase = "https://api.moonshot.cn/v1";

// What a guarded POST gives: success with the parsed answer, or the failure's text.
struct GuardedPostResult {
    bool success = false;
    std::optional<nlohmann::ordered_json> data;
    std::optional<QString> error;
};

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// The waits and the services of the guarded calls; tests shorten the waits and inject the services.
struct GuardedHttpOptions {
    std::chrono::milliseconds permit_wait{60'000};          // for a permit of the network semaphore
    std::chrono::milliseconds safe_call_extra_wait{30'000}; // safe_api_call waits its time-out plus this
    std::chrono::milliseconds compression_watchdog{15'000}; // all threads' stacks when compressing hangs
    std::function<void()> stack_dump;                       // empty: to standard error
    QString moonshot_base = QString::fromLatin1(kMoonshotApiBase); // the Files API base (path ends in /v1)
    ApiImageCompressor compress_image;            // empty: the installed compressor
    std::optional<BuiltinTextGeneration> builtin; // absent: the installed built-in model
};

// The plain-HTTP provider calls of image recognition, outside the chat-model client layer. Every exchange
// holds a permit of the process-wide network semaphore (at most 3 at once, no thread ever holds two) and
// runs on an HTTP client made for it alone. Guarded POSTs feed the process-wide circuit breaker: a connect
// or read time-out adds one to the host's count, a 200 with a JSON answer sets it back to 0; the image
// description consults it and makes no traffic while it is open. Every trace line starts with the call's
// number ("[Call-7]", "[Chat-8]", ...) and goes through the secret scrubber; the bearer key of a request is
// registered with it first, so no line or error text shows a key. Any thread may call; nothing throws
// except safe_api_call, which passes its function's failure on.
class GuardedProviderHttp final {
public:
    explicit GuardedProviderHttp(GuardedHttpOptions options = {});

    // The instance the free functions below use, with the real waits and the installed services.
    static GuardedProviderHttp& shared();

    // POST with a JSON body; connect time-out 10 s, read time-out `timeout` s. Failure texts: "获取网络锁超时",
    // "HTTP {status}: {first 200 characters of the answer}", "{kind}: {text}" of a transport failure or of
    // an answer that is not JSON. The breaker is fed as described above and never consulted.
    GuardedPostResult safe_requests_post(const QString& url, const HttpHeaders& headers = {},
                                         const std::optional<nlohmann::ordered_json>& json_data = std::nullopt,
                                         int timeout = kApiCallTimeoutS);

    // An OpenAI-compatible chat completion; `messages` is the wire list (content text or a list of parts).
    // The reply text, "" on any failure. Does not consult the breaker.
    QString safe_openai_chat_completion(const QString& api_key, const QString& api_base, const QString& model,
                                        const nlohmann::ordered_json& messages, int max_tokens = 200,
                                        int timeout = kApiCallTimeoutS);

    // A description of the image by a vision model of an OpenAI-compatible server, at most `max_chars`
    // characters; "" on any failure or, without any traffic or compression, while the breaker is open for
    // the server's host.
    QString safe_online_model_recognize(const QString& image_path, const QString& api_key, const QString& api_base,
                                        const QString& model_name, int max_chars = 5000);

    // The text the Files API extracts from an uploaded image or document (falling back to a short chat),
    // at most `max_chars` characters, "" on any failure. The remote file is deleted after every upload.
    QString safe_moonshot_recognize(const QString& image_path, const QString& api_key, int max_chars = 5000);

    // Runs `func` while holding a permit, waited for at most `timeout` + 30 s (else throws Timeout
    // "等待 API 锁超时"); a failure of `func` is traced and thrown on; the permit is always given back.
    template <typename Fn>
    std::invoke_result_t<Fn> safe_api_call(Fn&& func, int timeout = kApiCallTimeoutS)
    {
        const int call = beginSafeCall(timeout);
        NetworkPermit permit(global_network_lock(), safeCallWait(timeout));
        if (!permit.held())
            throw safeCallLockTimeout(call);
        try {
            return std::forward<Fn>(func)();
        } catch (...) {
            traceSafeCallFailure(call);
            throw;
        }
    }

    const GuardedHttpOptions& options() const { return m_options; }

private:
    int beginSafeCall(int timeout);
    std::chrono::milliseconds safeCallWait(int timeout) const;
    Error safeCallLockTimeout(int call);
    void traceSafeCallFailure(int call);
    QString builtinChat(int call, const nlohmann::ordered_json& messages, int max_tokens);
    QString moonshotRecognize(int call, const QString& image_path, const QString& api_key, int max_chars);
    void deleteRemoteFile(int call, const QString& fileId, const QString& api_key);

    GuardedHttpOptions m_options;
};

// The next call number (the first is 1) and the counter's value; process-wide, thread-safe.
int next_api_call_number();
int get_api_call_count();

// The info line "[API-DEBUG][Thread-{numeric id}] " + msg (scrubbed like every log line).
void _debug_log(const QString& msg);

// The operations of GuardedProviderHttp::shared().
GuardedPostResult safe_requests_post(const QString& url, const HttpHeaders& headers = {},
                                     const std::optional<nlohmann::ordered_json>& json_data = std::nullopt,
                                     int timeout = kApiCallTimeoutS);
QString safe_openai_chat_completion(const QString& api_key, const QString& api_base, const QString& model,
                                    const nlohmann::ordered_json& messages, int max_tokens = 200,
                                    int timeout = kApiCallTimeoutS);
QString safe_online_model_recognize(const QString& image_path, const QString& api_key, const QString& api_base,
                                    const QString& model_name, int max_chars = 5000);
QString safe_moonshot_recognize(const QString& image_path, const QString& api_key, int max_chars = 5000);

} // namespace zev
