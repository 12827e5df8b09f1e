#pragma once

#include "chat_model.h"
#include "connection_test_result.h"

#include <QString>

namespace zev {

class LocalModel;

// The built-in text model as a chat model. Replies carry no finish reason. Throws zev::Error
// "内置本地模型未加载，请先在设置中加载模型" when no model is loaded.
//
// Threads: any thread may invoke it; the model serialises the generations.
class LocalModelLLMWrapper final : public ChatModel {
public:
    explicit LocalModelLLMWrapper(double temperature = 0.1);
    // For tests: a model other than the process's one; `model` outlives the adapter.
    LocalModelLLMWrapper(double temperature, LocalModel& model);

    // Roles "system", "user" and "assistant" are kept, "human" and "ai" become "user" and "assistant",
    // any other role becomes "user". An empty list sends one empty user message. At most 500 tokens.
    ChatReply invoke(const ChatMessages& messages, const InvokeOptions& options = {}) override;
    using ChatModel::invoke;
    bool isBuiltinAdapter() const override { return true; }
    double temperature() const { return m_temperature; }

private:
    double m_temperature;
    LocalModel& m_model;
};

// The process's built-in model as a chat model; throws zev::Error "内置本地模型未加载，请先在设置中加载模型"
// when no model is loaded. Callers: the model factories.
ChatModelPtr create_local_llm(double temperature = 0.1);

// The built-in model's connection test: asks the loaded model for a short greeting. Never throws.
ConnectionTestResult test_builtin_model();
ConnectionTestResult test_builtin_model(LocalModel& model);

} // namespace zev
