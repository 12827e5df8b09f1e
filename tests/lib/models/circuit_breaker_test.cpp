// The per-host breaker's rules: what a host is, how counts open and close it, and that many workers may
// feed it at once.
#include "models/circuit_breaker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace zev;

TEST(CircuitBreakerHost, IsTheNetworkLocationWithItsPort)
{
    const struct {
        const char* url;
        const char* host;
    } rows[] = {
        {"https://api.moonshot.cn/v1", "api.moonshot.cn"},
        {"https://api.moonshot.cn:443/v1", "api.moonshot.cn:443"}, // an explicit port is another host
        {"http://127.0.0.1:8080/v1/chat/completions", "127.0.0.1:8080"},
        {"HTTPS://Ark.CN-Beijing.Volces.com/api/v3", "ark.cn-beijing.volces.com"},
        {"http://[::1]:11434/v1", "[::1]:11434"},
        {"https://user:sk-secret@api.x.com/v1", "api.x.com"}, // credentials never become part of the host
        {"api.x.com/v1", ""},                                 // no scheme, no network location
        {"builtin://", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(_extract_host(QString::fromUtf8(row.url)), QString::fromUtf8(row.host)) << row.url;
}

TEST(CircuitBreaker, OpensAtTheThresholdAndClosesOnlyBySuccessOrReset)
{
    CircuitBreaker breaker;
    const QString host = QStringLiteral("vision.example.com");
    EXPECT_EQ(breaker.recordTimeout(host), 1);
    EXPECT_EQ(breaker.recordTimeout(host), 2);
    EXPECT_FALSE(breaker.isOpen(host));
    breaker.recordSuccess(host); // two time-outs and a 200: the count starts over
    EXPECT_EQ(breaker.timeoutCount(host), 0);
    EXPECT_EQ(breaker.recordTimeout(host), 1);
    EXPECT_EQ(breaker.recordTimeout(host), 2);
    EXPECT_EQ(breaker.recordTimeout(host), 3);
    EXPECT_TRUE(breaker.isOpen(host));
    EXPECT_FALSE(breaker.isOpen(host, 4));
    EXPECT_FALSE(breaker.isOpen(host + QStringLiteral(":443"))) << "the same name with a port is another host";

    const QString other = QStringLiteral("other.example.com");
    for (int i = 0; i < 3; ++i)
        breaker.recordTimeout(other);
    breaker.reset(host); // one host forgotten, the other kept
    EXPECT_FALSE(breaker.isOpen(host));
    EXPECT_TRUE(breaker.isOpen(other));
    breaker.reset();
    EXPECT_FALSE(breaker.isOpen(other));

    // The empty host (an address without a network location) is never counted and never open.
    EXPECT_EQ(breaker.recordTimeout(QString()), 0);
    EXPECT_EQ(breaker.recordTimeout(QString()), 0);
    EXPECT_EQ(breaker.recordTimeout(QString()), 0);
    EXPECT_FALSE(breaker.isOpen(QString(), 0));
    breaker.recordSuccess(QString());
    EXPECT_EQ(breaker.timeoutCount(QString()), 0);
}

TEST(CircuitBreaker, CountsEveryTimeoutOfManyWorkers)
{
    CircuitBreaker breaker;
    const QString host = QStringLiteral("busy.example.com");
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                breaker.recordTimeout(host);
                (void)breaker.isOpen(host);
            }
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(breaker.timeoutCount(host), 8 * 500);
}
