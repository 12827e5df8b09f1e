/*
 * Reads and writes a load record as a JSON object file, and picks typed fields out of it. Read
 * failures come back as an error in the Result, while a field that is absent or of another type
 * gives nullopt.
 */
#include "load_record.h"

#include "common/atomic_file.h"

#include <QDir>
#include <QFileInfo>

namespace zev {

Result<nlohmann::ordered_json> readLoadRecord(const QString& path)
{
    const Result<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return bytes.error();
    try {
        nlohmann::ordered_json record = nlohmann::ordered_json::parse(bytes.value().toStdString());
        // Valid JSON such as [1] or 3 parses without throwing, so the object rule needs its own
        // check.
        if (!record.is_object())
            return Error(QStringLiteral("JSONDecodeError"), QStringLiteral("不是 JSON 对象"));
        return record;
    } catch (...) {
        return Error::fromCurrentException();
    }
}

Status writeLoadRecord(const QString& path, const nlohmann::ordered_json& record)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFileAtomically(path, QByteArray::fromStdString(record.dump(2)));
}

std::optional<int> loadRecordInteger(const nlohmann::ordered_json& record, const char* key)
{
    const auto found = record.find(key);
    // 5 is accepted, but 5.0, "5" and true give nullopt.
    if (found == record.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<int>();
}

std::optional<QString> loadRecordText(const nlohmann::ordered_json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

} // namespace zev
