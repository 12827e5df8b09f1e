#include "common/secret_scrubber.h"

#include <gtest/gtest.h>

using zev::SecretScrubber;

TEST(SecretScrubber, MasksSecretsInTheirUsualPlaces)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"GET https://api.example.com/v1/models?key=abc123&x=1 failed", "GET https://api.example.com/v1/models?*** failed"},
        {"proxy http://bob:hunter2@proxy.local:8080/ refused", "proxy http://***@proxy.local:8080/ refused"},
        {"Authorization: Bearer sk-live-XYZ", "Authorization: Bearer ***"},
        {"headers {'Authorization': 'Basic dXNlcjpwYXNz'}", "headers {'Authorization': 'Basic ***'}"},
        {"sent bearer abc.def-ghi to host", "sent bearer *** to host"},
        {R"({"api_key": "sk-123456"})", R"({"api_key": "***"})"},
        {"nothing secret here: http://127.0.0.1:11434/v1", "nothing secret here: http://127.0.0.1:11434/v1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecretScrubber::scrub(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(SecretScrubber, MasksRegisteredKeysAnywhere)
{
    SecretScrubber::clearRegisteredSecrets();
    SecretScrubber::registerSecret(QStringLiteral("sk-abcdefgh"));
    SecretScrubber::registerSecret(QStringLiteral("sk-abcdefgh-longer")); // contains the first one
    SecretScrubber::registerSecret(QStringLiteral("ab"));                 // too short to register
    EXPECT_EQ(SecretScrubber::scrub(QStringLiteral("key sk-abcdefgh-longer and sk-abcdefgh, ab")),
              QStringLiteral("key *** and ***, ab"));
    SecretScrubber::clearRegisteredSecrets();
    EXPECT_EQ(SecretScrubber::scrub(QStringLiteral("sk-abcdefgh")), QStringLiteral("sk-abcdefgh"));
}
