#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace zev {

// One entry of the list sent to a chat model. Roles are "system", "user" or "assistant".
struct ChatMessage {
    QString role;
    QString content;

    static ChatMessage system(const QString& content) { return {QStringLiteral("system"), content}; }
    static ChatMessage user(const QString& content) { return {QStringLiteral("user"), content}; }
    static ChatMessage assistant(const QString& content) { return {QStringLiteral("assistant"), content}; }
    bool operator==(const ChatMessage&) const = default;
};

using ChatMessages = std::vector<ChatMessage>;

// What a chat model answers. The finish reason ("stop", "length", ...) is looked up by
// AIClientFactory::_extract_finish_reason: first in response_metadata, then in additional_fields (key
// "finish_reason"); the built-in model's replies carry neither.
struct ChatReply {
    QString content;
    nlohmann::ordered_json response_metadata = nlohmann::ordered_json::object();
    nlohmann::ordered_json additional_fields = nlohmann::ordered_json::object();
};

// A cleaned answer together with the provider's finish reason (absent when the provider gave none).
struct ReplyWithMeta {
    QString text;
    std::optional<QString> finish_reason;
};

} // namespace zev
