#pragma once

#include "chat_message.h"
#include "common/result.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace zev {

// One field of a structured answer. Types: "string", "integer", "number", "boolean", "array", "object".
struct StructuredField {
    QString name;
    QString type;
    QString description;
};

// A record type given to a model as a JSON schema (every field required, nothing else allowed) and the check
// of the model's answer against it.
class StructuredOutputSpec {
public:
    StructuredOutputSpec(QString name, std::vector<StructuredField> fields, QString description = {});

    const QString& name() const { return m_name; }
    const std::vector<StructuredField>& fields() const { return m_fields; }

    // {"type":"object","properties":{...},"required":[...],"additionalProperties":false}
    nlohmann::ordered_json jsonSchema() const;
    // The request's "response_format" value: {"type":"json_schema","json_schema":{name, strict, schema}}.
    nlohmann::ordered_json responseFormat() const;
    // Parses an answer (a fenced block is unwrapped first) into the record, in field order. A text that is
    // not a JSON object, a missing field or a value of the wrong type is an OutputParserError. Never throws.
    Result<nlohmann::ordered_json> parse(const QString& answer) const;

private:
    QString m_name;
    QString m_description;
    std::vector<StructuredField> m_fields;
};

using TemplateValues = std::vector<std::pair<QString, QString>>;

// A two-message prompt (system and user) with named placeholders "{name}", filled at call time; "{{" and
// "}}" stand for literal braces. A placeholder without a value is a KeyError naming it.
class ChatPromptTemplate {
public:
    ChatPromptTemplate(QString systemTemplate, QString userTemplate);

    ChatMessages format_messages(const TemplateValues& values) const; // throws zev::Error (KeyError)
    QStringList placeholders() const;

private:
    QString m_system;
    QString m_user;
};

} // namespace zev
