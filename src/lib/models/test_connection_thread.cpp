/*
 * Runs one server test on its own thread and turns its outcome, whether a result or an exception,
 * into a test_result signal.
 */
#include "models/test_connection_thread.h"

#include "common/error.h"
#include "models/api_error_parser.h"
#include "models/llm_factory.h"

#include <exception>

namespace zev {

TestConnectionThread::TestConnectionThread(
    QString api_server, QString api_key, QString model_name, TestFunction test, QObject* parent)
    : QThread(parent)
    , m_apiServer(std::move(api_server))
    , m_apiKey(std::move(api_key))
    , m_modelName(std::move(model_name))
    , m_test(test ? std::move(test) : TestFunction(&test_custom_api))
{
    // The object ends in deleteLater, so it must be created with new, not on the stack or as a
    // member.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TestConnectionThread::run()
{
    QString raised;
    try {
        const ConnectionTestResult result = m_test(m_apiServer, m_apiKey, m_modelName);
        if (result.success)
            Q_EMIT test_result(true, QStringLiteral("连接测试成功！"));
        else
            Q_EMIT test_result(false, result.message);
        return;
    } catch (const Error& error) {
        raised = error.text();
    } catch (const std::exception& error) {
        raised = QString::fromUtf8(error.what());
    } catch (...) {
        raised = QStringLiteral("unknown error");
    }
    // Reached only from the handlers; a test that returned has already emitted its result.
    Q_EMIT test_result(false, parse_api_error(raised));
}

} // namespace zev
