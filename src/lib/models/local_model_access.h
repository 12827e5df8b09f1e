#pragma once

#include "chat_model.h"
#include "connection_test_result.h"

#include <QString>

namespace zev {

// What the model factories need of the built-in text model runtime: its chat-model adapter and its test.
// Until the runtime is part of the program no model can be loaded, so these give the not-loaded answers.

// The built-in model's chat-model adapter; throws zev::Error "内置本地模型未加载，请先在设置中加载模型" when
// no model is loaded.
ChatModelPtr create_local_llm(double temperature = 0.1);

// The built-in model's connection test: (false, "模型未加载，请先加载模型") when no model is loaded. Never throws.
ConnectionTestResult test_builtin_model();

} // namespace zev
