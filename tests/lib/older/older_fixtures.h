#pragma once

#include "extract/document_loader.h"
#include "foundation/logger.h"
#include "older/older_timings.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace zev::test {

// Runs the older routines' waits scaled by `factor` until the end of the scope.
class ScaledOlderTimings {
public:
    explicit ScaledOlderTimings(double factor)
        : m_previous(older::setTimingsForTesting(older::OlderTimings{}.scaled(factor)))
    {
    }
    explicit ScaledOlderTimings(const older::OlderTimings& timings)
        : m_previous(older::setTimingsForTesting(timings))
    {
    }
    ~ScaledOlderTimings() { older::setTimingsForTesting(m_previous); }

private:
    older::OlderTimings m_previous;
};

// A document loader that answers by a function, installed until the end of the scope.
class ScopedLoader {
public:
    using Answer = std::function<std::vector<DocumentRecord>(const DocumentLoadRequest&)>;
    explicit ScopedLoader(Answer answer)
    {
        struct FunctionLoader final : DocumentLoader {
            Answer answer;
            std::vector<DocumentRecord> load_document(const DocumentLoadRequest& request) override { return answer(request); }
        };
        auto loader = std::make_shared<FunctionLoader>();
        loader->answer = std::move(answer);
        DocumentLoader::install(loader);
    }
    ~ScopedLoader() { DocumentLoader::install(nullptr); }
};

// A text written in the test's UTF-8 source.
inline QString u(const char* text)
{
    return QString::fromUtf8(text);
}

inline QString appLogText()
{
    QFile file(logger().appLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Seconds since `start` on the steady clock.
inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace zev::test
