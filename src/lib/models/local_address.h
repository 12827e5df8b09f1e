#pragma once

#include <QString>

namespace zev {

// True when a model server address names this machine's Ollama port: "localhost:11434" or
// "127.0.0.1:11434" anywhere in it (any letter case). Requests to such a server go direct, never through a
// proxy; nothing in the process environment is changed for it.
bool isLocalOllamaAddress(const QString& apiBase);

// The plain completion client's default address.
inline constexpr const char* kLocalOllamaBase = "http://localhost:11434";

} // namespace zev
