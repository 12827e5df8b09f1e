#pragma once

#include "engine/file_metadata.h"
#include "engine/result_records.h"

#include <QString>

#include <memory>
#include <optional>

namespace zev {

class AIClientFactory;
class ContentExtractor;

// The settings of one renamer, fields in their documented order.
struct RenameConfig {
    QString language = QStringLiteral("Chinese"); // "English" selects English; any other value Chinese
    std::optional<QString> custom_prompt;         // the user's naming rule (may be empty)
    int max_chars = 5000;                         // characters asked of the extractor
    bool keep_extension = true;                   // the new name carries the file's extension
    QString image_recognition_method = QStringLiteral("tesseract"); // carried for the caller
    bool is_local = false;                        // carried
    std::optional<QString> online_model;          // carried
};

// Proposes a new name for one file from its content. Keeps no mutable state: one instance serves every
// worker of a rename job (abandoned workers included, hence the shared ownership). Never throws.
class FileRenamer final {
public:
    // Limits that keep a proposed name renameable: a character cap on the name without its extension,
    // and a byte cap on the whole name that leaves room for a numeric suffix the rename page may add.
    static constexpr qsizetype kMaxNameCodePoints = 200;
    static constexpr qsizetype kMaxNameBytes = 240;

    FileRenamer(std::shared_ptr<AIClientFactory> client_factory, std::shared_ptr<ContentExtractor> extractor,
        RenameConfig config);

    RenameResult rename(const QString& file_path, const std::optional<FileMetadata>& metadata = std::nullopt) const;

    const RenameConfig& config() const { return m_config; }

    // The model's answer made into a safe name without extension; the stem when nothing usable is left.
    static QString cleanAnswer(const QString& answer, const QString& stem, const QString& extension);
    // A name derived from the old one, for files with almost no readable text (without extension).
    static QString nameFromFilename(const QString& stem, const QString& extension, const QString& language);
    // The naming rule with the file's dates, type or size appended when the rule asks for them.
    static QString enhancedRule(const std::optional<QString>& rule, const std::optional<FileMetadata>& metadata,
        const QString& extensionAsWritten, const QString& language);
    // stem + extension within kMaxNameCodePoints and kMaxNameBytes, never splitting a code point.
    static QString fitName(const QString& stem, const QString& extension);

private:
    std::shared_ptr<AIClientFactory> m_factory;
    std::shared_ptr<ContentExtractor> m_extractor;
    RenameConfig m_config;
};

} // namespace zev
