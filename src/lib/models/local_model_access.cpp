#include "local_model_access.h"

#include "connection_test_result.h"

#include "common/error.h"

namespace zev {

ChatModelPtr create_local_llm(double)
{
    throw Error(QStringLiteral("RuntimeError"), QStringLiteral("内置本地模型未加载，请先在设置中加载模型"));
}

ConnectionTestResult test_builtin_model()
{
    return {false, QStringLiteral("模型未加载，请先加载模型")};
}

} // namespace zev
