#pragma once

#include "extract/content_extractor.h"
#include "models/ai_client_factory.h"
#include "support/scripted_chat_model.h"

#include <memory>

namespace zev::test {

// A job's factory over a scripted chat model (no network) and a real content extractor.
struct ScriptedEngine {
    std::shared_ptr<ChatScript> script = std::make_shared<ChatScript>();
    std::shared_ptr<AIClientFactory> factory;
    std::shared_ptr<ContentExtractor> extractor = std::make_shared<ContentExtractor>();

    ScriptedEngine()
    {
        AIConfig config;
        config.api_base = QStringLiteral("http://127.0.0.1:9/v1");
        factory = std::make_shared<AIClientFactory>(config, script->maker());
    }
    QString lastSystem() const { return script->calls().back().front().content; }
    QString lastUser() const { return script->calls().back().back().content; }
};

} // namespace zev::test
