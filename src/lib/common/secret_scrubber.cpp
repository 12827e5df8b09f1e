/*
 * Masks registered values and credential-shaped text in a string. Registering and clearing change
 * one process-wide list under an exclusive lock, while scrubbing reads it under a shared lock, so
 * several threads can scrub at once. Scrubbing replaces the registered values literally first and
 * then runs a fixed series of patterns over the result, each keeping the label before the value.
 */
#include "secret_scrubber.h"

#include <QRegularExpression>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zev {

namespace {

std::shared_mutex& secretsMutex()
{
    // Built on first use, so a static initialiser elsewhere can already register a value.
    static std::shared_mutex m;
    return m;
}

std::vector<QString>& secrets() // guarded by secretsMutex()
{
    static std::vector<QString> s;
    return s;
}

} // namespace

void SecretScrubber::registerSecret(const QString& secret)
{
    const QString value = secret.trimmed();
    // The length counts after trimming: "  abc " becomes "abc", three characters, and is dropped.
    if (value.size() < 4)
        return;
    std::unique_lock lock(secretsMutex());
    auto& list = secrets();
    if (std::find(list.begin(), list.end(), value) != list.end())
        return;
    list.push_back(value);
    // Longest first, so a key that contains another registered key is masked whole.
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void SecretScrubber::clearRegisteredSecrets()
{
    std::unique_lock lock(secretsMutex());
    secrets().clear();
}

QString SecretScrubber::scrub(const QString& text)
{
    static const QRegularExpression userInfo(QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.-]*://)[^/\s@]+@)"));
    static const QRegularExpression query(QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^\s?#"']*)\?[^\s#"']*)"));
    static const QRegularExpression authorization(
        QStringLiteral(R"((authorization["']?\s*[:=]\s*["']?(?:(?:bearer|basic)\s+)?)[^\s"',}]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"(\b(bearer)\s+[A-Za-z0-9._~+/=-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression apiKeyField(
        QStringLiteral(R"((["']?(?:api[_-]?key|x-api-key|access_token|client_secret)["']?\s*[:=]\s*["']?)[^\s"',}&]+)"),
        QRegularExpression::CaseInsensitiveOption);

    const QString mask = QString::fromLatin1(kMask);
    QString out = text;
    {
        std::shared_lock lock(secretsMutex());
        for (const QString& secret : secrets())
            out.replace(secret, mask);
    }
    out.replace(userInfo, QStringLiteral("\\1") + mask + QStringLiteral("@"));
    out.replace(query, QStringLiteral("\\1?") + mask);
    out.replace(authorization, QStringLiteral("\\1") + mask);
    // "Authorization: Bearer abc" is "Authorization: Bearer ***" by now and stays so, because this
    // pattern accepts no asterisk as a value.
    out.replace(bearer, QStringLiteral("\\1 ") + mask);
    out.replace(apiKeyField, QStringLiteral("\\1") + mask);
    return out;
}

} // namespace zev
