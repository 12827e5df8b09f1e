#pragma once

#include <QString>

namespace zev {

// The answer of every connection test: a success flag and the text to show. Unpacks like a pair:
// `auto [ok, message] = test_custom_api(...)`.
struct ConnectionTestResult {
    bool success = false;
    QString message;
};

} // namespace zev
