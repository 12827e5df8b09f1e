/*
 * Describes a record to a model as a strict JSON schema, checks the reply against the same field
 * list, and builds prompts from templates. One StructuredOutputSpec serves both directions:
 * responseFormat wraps jsonSchema for the request, and parse cleans, depth-checks, parses and
 * type-checks the answer, returning the first failure it meets. ChatPromptTemplate uses one
 * template walker both to fill placeholders and to list them; only the callback differs.
 */
#include "structured_output.h"

#include "common/json_depth.h"
#include "response_cleaning.h"

namespace zev {

namespace {

bool hasType(const nlohmann::ordered_json& value, const QString& type)
{
    if (type == QLatin1String("string"))
        return value.is_string();
    // A whole number written as 3.0 is held as a float yet passes, because the cast to 3 and back
    // leaves it equal; 3.5 becomes 3.0 and fails.
    if (type == QLatin1String("integer"))
        return value.is_number_integer() || (value.is_number_float() && value.get<double>() == static_cast<double>(static_cast<long long>(value.get<double>())));
    if (type == QLatin1String("number"))
        return value.is_number();
    if (type == QLatin1String("boolean"))
        return value.is_boolean();
    if (type == QLatin1String("array"))
        return value.is_array();
    if (type == QLatin1String("object"))
        return value.is_object();
    // A type name outside this list accepts any value, so a misspelt type switches the check off
    // for its field.
    return true;
}

} // namespace

StructuredOutputSpec::StructuredOutputSpec(QString name, std::vector<StructuredField> fields, QString description)
    : m_name(std::move(name))
    , m_description(std::move(description))
    , m_fields(std::move(fields))
{
}

nlohmann::ordered_json StructuredOutputSpec::jsonSchema() const
{
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    nlohmann::ordered_json required = nlohmann::ordered_json::array();
    // ordered_json keeps insertion order, so the schema lists the fields as they were declared.
    for (const auto& field : m_fields) {
        nlohmann::ordered_json property = {{"type", field.type.toStdString()}};
        if (!field.description.isEmpty())
            property["description"] = field.description.toStdString();
        properties[field.name.toStdString()] = property;
        required.push_back(field.name.toStdString());
    }
    nlohmann::ordered_json schema = {{"type", "object"}};
    if (!m_description.isEmpty())
        schema["description"] = m_description.toStdString();
    schema["properties"] = properties;
    schema["required"] = required;
    schema["additionalProperties"] = false;
    return schema;
}

nlohmann::ordered_json StructuredOutputSpec::responseFormat() const
{
    // Each inner pair starts with a string, which is what makes nlohmann build objects here and
    // not arrays.
    return {{"type", "json_schema"},
            {"json_schema", {{"name", m_name.toStdString()}, {"strict", true}, {"schema", jsonSchema()}}}};
}

Result<nlohmann::ordered_json> StructuredOutputSpec::parse(const QString& answer) const
{
    const QString prefix = QStringLiteral("Failed to parse %1 from the model's answer: ").arg(m_name);
    const std::string text = cleanModelResponse(answer).toStdString();
    // The depth is tested on the text, before a value exists, so recursive code such as dump never
    // gets an over-deep one.
    if (!jsonNestingWithin(text))
        return Error(QStringLiteral("OutputParserError"), prefix + QStringLiteral("nested deeper than %1 levels").arg(kMaxJsonDepth));
    // With exceptions off, malformed text comes back as a discarded value, which the next test
    // turns into an error.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Error(QStringLiteral("OutputParserError"), prefix + QStringLiteral("not a JSON object"));
    // The record is built afresh from the declared fields, so extra keys in the answer are dropped
    // without an error.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    for (const auto& field : m_fields) {
        const std::string key = field.name.toStdString();
        // An explicit null counts as missing, whatever the field's type.
        if (!parsed.contains(key) || parsed[key].is_null())
            return Error(QStringLiteral("OutputParserError"), prefix + QStringLiteral("field \"%1\" is missing").arg(field.name));
        if (!hasType(parsed[key], field.type))
            return Error(QStringLiteral("OutputParserError"),
                         prefix + QStringLiteral("field \"%1\" is not of type %2").arg(field.name, field.type));
        record[key] = parsed[key];
    }
    return record;
}

ChatPromptTemplate::ChatPromptTemplate(QString systemTemplate, QString userTemplate)
    : m_system(std::move(systemTemplate))
    , m_user(std::move(userTemplate))
{
}

namespace {

// Walks a template; calls onPlaceholder for each "{name}" and returns the filled text.
template <typename OnPlaceholder>
QString walkTemplate(const QString& text, OnPlaceholder onPlaceholder)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Doubled braces are tested before placeholders, so "{{x}}" gives "{x}" and no lookup of
        // x.
        if (c == QLatin1Char('{') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('{')) {
            out += QLatin1Char('{');
            ++i;
        } else if (c == QLatin1Char('}') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('}')) {
            out += QLatin1Char('}');
            ++i;
        } else if (c == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            const qsizetype nextOpen = text.indexOf(QLatin1Char('{'), i + 1);
            // A "{" with no "}" after it, or with another "{" before that "}", stays as plain
            // text: "{a {b}" keeps "{a " and fills only b.
            if (close < 0 || (nextOpen >= 0 && nextOpen < close)) {
                out += c;
                continue;
            }
            out += onPlaceholder(text.mid(i + 1, close - i - 1));
            // The walk resumes after the closing brace of the template, so braces inside a
            // filled-in value are not read as placeholders.
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

ChatMessages ChatPromptTemplate::format_messages(const TemplateValues& values) const
{
    auto fill = [&values](const QString& name) -> QString {
        // The first pair with the name wins if it is listed twice; values no placeholder asks for
        // are ignored.
        for (const auto& [key, value] : values)
            if (key == name)
                return value;
        throw Error(QStringLiteral("KeyError"), QStringLiteral("'%1'").arg(name));
    };
    return {ChatMessage::system(walkTemplate(m_system, fill)), ChatMessage::user(walkTemplate(m_user, fill))};
}

QStringList ChatPromptTemplate::placeholders() const
{
    QStringList names;
    auto collect = [&names](const QString& name) {
        if (!names.contains(name))
            names << name;
        // The walked text is thrown away; only the names matter, once each, the system template's
        // first.
        return QString();
    };
    walkTemplate(m_system, collect);
    walkTemplate(m_user, collect);
    return names;
}

} // namespace zev
