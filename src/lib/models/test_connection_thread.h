#pragma once

#include "models/connection_test_result.h"

#include <QString>
#include <QThread>

#include <functional>

namespace zev {

// One connection test of a user-named server on a thread of its own. It deletes itself once it has
// finished, so whoever started it holds it through a QPointer and never destroys it while it runs; a new
// test never waits for or ends an older one. test_result arrives on the receiver's thread (queued).
class TestConnectionThread final : public QThread {
    Q_OBJECT
public:
    using TestFunction = std::function<ConnectionTestResult(const QString&, const QString&, const QString&)>;

    // `test` defaults to test_custom_api.
    TestConnectionThread(QString api_server, QString api_key, QString model_name, TestFunction test = {},
        QObject* parent = nullptr);

Q_SIGNALS:
    // (true, "连接测试成功！") on success; else the test's own message, or the readable part of an error
    // the call raised.
    void test_result(bool success, const QString& message);

protected:
    void run() override; // never lets an exception out

private:
    QString m_apiServer;
    QString m_apiKey;
    QString m_modelName;
    TestFunction m_test;
};

} // namespace zev
