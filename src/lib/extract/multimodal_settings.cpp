#include "extract/multimodal_settings.h"

#include "common/atomic_file.h"
#include "common/secret_scrubber.h"
#include "foundation/folders.h"
#include "foundation/key_protector.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace zev {

QString multimodal_settings_path()
{
    return QDir(home_dot_dir()).filePath(QStringLiteral("multimodal_settings.json"));
}

Result<std::optional<MultimodalSettings>> read_multimodal_settings(const QString& path)
{
    try {
        if (!QFileInfo::exists(path))
            return std::optional<MultimodalSettings>{};
        const Result<QByteArray> bytes = readWholeFile(path);
        if (!bytes)
            return bytes.error();
        const nlohmann::json document = nlohmann::json::parse(bytes.value().toStdString());
        if (!document.is_object())
            return Error(QStringLiteral("JSONDecodeError"), QStringLiteral("the settings file holds no JSON object"));
        MultimodalSettings settings;
        const auto section = document.find("multimodal");
        if (section != document.end() && section->is_object()) {
            auto text = [&](const char* key) {
                const auto found = section->find(key);
                return found != section->end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                                      : QString();
            };
            const auto enabled = section->find("enabled");
            settings.enabled = enabled != section->end() && enabled->is_boolean() && enabled->get<bool>();
            settings.api_base = text("api_base");
            settings.model = text("model");
            const Result<QString> key = KeyProtector::unprotect(text("api_key"));
            if (!key)
                return key.error();
            settings.api_key = key.value();
            SecretScrubber::registerSecret(settings.api_key);
        }
        const auto budget = document.find("budget");
        if (budget != document.end() && budget->is_object()) {
            const auto limit = budget->find("monthly_limit");
            if (limit != budget->end() && limit->is_number())
                settings.monthly_limit = limit->get<double>();
        }
        return std::optional<MultimodalSettings>{settings};
    } catch (...) {
        return Error::fromCurrentException();
    }
}

Status write_multimodal_settings(const MultimodalSettings& settings, const QString& path)
{
    try {
        SecretScrubber::registerSecret(settings.api_key);
        const Result<QString> protectedKey = KeyProtector::protect(settings.api_key);
        if (!protectedKey)
            return protectedKey.error();
        nlohmann::ordered_json section = nlohmann::ordered_json::object();
        section["enabled"] = settings.enabled;
        section["api_base"] = settings.api_base.toStdString();
        section["api_key"] = protectedKey.value().toStdString();
        section["model"] = settings.model.toStdString();
        nlohmann::ordered_json document = nlohmann::ordered_json::object();
        document["multimodal"] = section;
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return Error(QStringLiteral("OSError"), QStringLiteral("cannot create the folder of ") + path);
        AtomicWriteOptions options;
        options.permissions = 0600;
        return writeFileAtomically(path, QByteArray::fromStdString(document.dump(2)), options);
    } catch (...) {
        return Error::fromCurrentException();
    }
}

} // namespace zev
