#pragma once

#include <QString>

namespace zev {

// The readable part of a provider's error text: the `message` of an "{'error': {'message': ...}}" mapping
// (written as a Python literal with single quotes and True/False/None, or as JSON), else the first quoted
// 'message' value found by pattern, else "测试过程中出错：" followed by the whole text. Reads the text as
// data only: nothing in it is evaluated. Never throws; any thread.
QString parse_api_error(const QString& error_text);

} // namespace zev
