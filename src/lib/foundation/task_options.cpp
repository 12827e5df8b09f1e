/*
 * Gives typed access to the JSON map of a job's options. Each reader looks its key up with find,
 * which neither inserts nor throws, and checks the stored type before converting. The toJson
 * overloads go the other way, from Qt's UTF-16 texts to UTF-8 strings.
 */
#include "task_options.h"

namespace zev {

QString optionText(const TaskOptions& options, const char* key, const QString& fallback)
{
    const auto it = options.find(key);
    if (it == options.end())
        return fallback;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // Integers and booleans are turned into text, so 8 gives "8"; fractions, null, arrays and
    // objects give the fallback.
    if (it->is_number_integer())
        return QString::number(it->get<long long>());
    if (it->is_boolean())
        return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return fallback;
}

bool optionFlag(const TaskOptions& options, const char* key, bool fallback)
{
    const auto it = options.find(key);
    // Nothing is converted here: the text "true" or the number 1 gives the fallback.
    return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

int optionInt(const TaskOptions& options, const char* key, int fallback)
{
    const auto it = options.find(key);
    if (it == options.end())
        return fallback;
    if (it->is_number_integer())
        return static_cast<int>(it->get<long long>());
    if (it->is_string()) {
        // Text such as " 12 " gives 12, while "12px" or blank text gives the fallback.
        bool ok = false;
        const int v = QString::fromStdString(it->get<std::string>()).trimmed().toInt(&ok);
        return ok ? v : fallback;
    }
    return fallback;
}

QStringList optionList(const TaskOptions& options, const char* key)
{
    QStringList out;
    const auto it = options.find(key);
    if (it == options.end() || !it->is_array())
        return out;
    for (const auto& item : *it) {
        // Other elements are skipped: ["a", 3, "b"] gives a and b.
        if (item.is_string())
            out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

nlohmann::ordered_json toJson(const QString& text)
{
    return text.toStdString();
}

nlohmann::ordered_json toJson(const QStringList& texts)
{
    // Starting from an explicit array makes an empty list [] and not null.
    auto array = nlohmann::ordered_json::array();
    for (const QString& t : texts)
        array.push_back(t.toStdString());
    return array;
}

TaskOptions withoutCredentials(const TaskOptions& options)
{
    TaskOptions copy = options;
    // Erasing by key throws on a value that is not an object; an absent key is simply ignored.
    if (copy.is_object()) {
        copy.erase("key");
        copy.erase("localapikey");
    }
    return copy;
}

} // namespace zev
