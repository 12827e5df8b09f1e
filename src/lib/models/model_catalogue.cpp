/*
 * Holds the tables of downloadable text and vision models and matches them against the files in
 * the model folder. The catalogue functions turn fixed rows into entries, building the download
 * addresses from the hub settings passed in. The find functions search a freshly built catalogue
 * by id. The listing functions use the default settings and look at the disk on each call, with no
 * cache, so a file added or removed shows up in the next result.
 */
#include "model_catalogue.h"

#include <QDir>
#include <QFileInfo>

namespace zev {

QString ModelHubSettings::fileUrl(const QString& repository, const QString& remoteFileName) const
{
    // Spaces go first, since a trailing one would hide the slashes from the loop. With mirror
    // "host// ", repository "a/b" and file "c.gguf" the result is "host/a/b/resolve/main/c.gguf".
    // An empty mirror gives an address that starts with a slash.
    QString base = mirror.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + repository + QStringLiteral("/resolve/main/") + remoteFileName;
}

std::vector<TextModelEntry> AVAILABLE_MODELS(const ModelHubSettings& hub)
{
    struct Row {
        const char* id;
        const char* name;
        const char* description;
        // A QString among plain literals because some repositories begin with an owner taken from
        // the hub settings. For the same reason the table is built on each call and cannot be a
        // static constant.
        QString repository;
        const char* file;
        int size_mb;
        int memory_required_mb;
        bool recommended;
    };
    const QString llama = hub.llama_owner + QLatin1Char('/');
    const Row rows[] = {
        { "qwen2.5-1.5b", "Qwen2.5-1.5B-Instruct (推荐)", "通义千问2.5 1.5B参数版，体积小速度快，适合文件分类",
          QStringLiteral("Qwen/Qwen2.5-1.5B-Instruct-GGUF"), "qwen2.5-1.5b-instruct-q4_k_m.gguf", 1100, 2048, true },
        { "qwen2.5-3b", "Qwen2.5-3B-Instruct", "通义千问2.5 3B参数版，效果更好，需要更多内存",
          QStringLiteral("Qwen/Qwen2.5-3B-Instruct-GGUF"), "qwen2.5-3b-instruct-q4_k_m.gguf", 2100, 4096, false },
        { "qwen2.5-7b", "Qwen2.5-7B-Instruct", "通义千问2.5 7B参数版，效果优秀，需要较大内存",
          QStringLiteral("Qwen/Qwen2.5-7B-Instruct-GGUF"), "qwen2.5-7b-instruct-q4_k_m.gguf", 4700, 8192, false },
        { "qwen3-8b", "Qwen3-8B", "通义千问3 8B参数版，最新一代模型，效果显著提升",
          QStringLiteral("Qwen/Qwen3-8B-GGUF"), "Qwen3-8B-Q4_K_M.gguf", 5000, 8192, false },
        { "llama3.2-1b", "Llama3.2-1B-Instruct", "Meta Llama3.2 1B参数版，体积最小，英文效果好",
          llama + QStringLiteral("Llama-3.2-1B-Instruct-GGUF"), "Llama-3.2-1B-Instruct-Q4_K_M.gguf", 800, 1536, false },
        { "llama3.2-3b", "Llama3.2-3B-Instruct", "Meta Llama3.2 3B参数版，英文效果优秀",
          llama + QStringLiteral("Llama-3.2-3B-Instruct-GGUF"), "Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2000, 3072, false },
    };
    std::vector<TextModelEntry> entries;
    for (const Row& row : rows) {
        TextModelEntry entry;
        entry.id = QString::fromUtf8(row.id);
        entry.name = QString::fromUtf8(row.name);
        entry.description = QString::fromUtf8(row.description);
        entry.filename = QString::fromUtf8(row.file);
        // Text models use one name both on the hub and on disk, so renaming a file here changes
        // the download address and also what counts as already downloaded.
        entry.url = hub.fileUrl(row.repository, entry.filename);
        entry.size_mb = row.size_mb;
        entry.memory_required_mb = row.memory_required_mb;
        // Shared by all text rows; a model that needs another context length needs a column of its
        // own, as the vision table has.
        entry.context_length = 4096;
        entry.recommended = row.recommended;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<VisionModelEntry> AVAILABLE_VISION_MODELS(const ModelHubSettings& hub)
{
    struct Row {
        const char* id;
        const char* name;
        const char* description;
        QString repository;
        // Remote and local names are separate because repositories reuse generic names. Two rows
        // here fetch a "mmproj-model-f16.gguf"; saved under that name in the one model folder, the
        // second would collide with the first. The local names carry the model's name to keep them
        // apart, and every new row needs local names unique in the folder.
        const char* remote_model;
        const char* local_model;
        const char* remote_mmproj;
        const char* local_mmproj;
        int size_mb;
        int memory_required_mb;
        int context_length;
        // Must be spelled exactly like a type of builtinVisionChatHandlers; any other value makes
        // the vision model fall back to LLaVA 1.5.
        const char* chat_handler_type;
        bool recommended;
    };
    const Row rows[] = {
        { "minicpm-v-2.6", "MiniCPM-V 2.6 (推荐)", "中文图片识别能力极强，支持OCR、场景描述",
          QStringLiteral("openbmb/MiniCPM-V-2_6-gguf"), "ggml-model-Q4_K_M.gguf", "minicpm-v-2.6-Q4_K_M.gguf",
          "mmproj-model-f16.gguf", "minicpm-v-2.6-mmproj-f16.gguf", 4900, 6144, 4096, "minicpmv26", true },
        { "llava-v1.5-7b", "LLaVA-v1.5-7B", "经典视觉模型，英文能力强，稳定可靠",
          hub.llava_owner + QStringLiteral("/ggml_llava-v1.5-7b"), "ggml-model-q4_k.gguf", "llava-v1.5-7b-q4_k.gguf",
          "mmproj-model-f16.gguf", "llava-v1.5-7b-mmproj-f16.gguf", 4500, 6144, 4096, "llava15", false },
        { "moondream2", "Moondream2 (轻量)", "最小的视觉模型，速度快，适合简单图片识别",
          hub.moondream_owner + QStringLiteral("/moondream2-gguf"), "moondream2-text-model-f16.gguf",
          "moondream2-text-model-f16.gguf", "moondream2-mmproj-f16.gguf", "moondream2-mmproj-f16.gguf", 1700, 3072,
          2048, "moondream2", false },
    };
    std::vector<VisionModelEntry> entries;
    for (const Row& row : rows) {
        VisionModelEntry entry;
        entry.id = QString::fromUtf8(row.id);
        entry.name = QString::fromUtf8(row.name);
        entry.description = QString::fromUtf8(row.description);
        entry.model_url = hub.fileUrl(row.repository, QString::fromUtf8(row.remote_model));
        entry.mmproj_url = hub.fileUrl(row.repository, QString::fromUtf8(row.remote_mmproj));
        entry.model_filename = QString::fromUtf8(row.local_model);
        entry.mmproj_filename = QString::fromUtf8(row.local_mmproj);
        entry.size_mb = row.size_mb;
        entry.memory_required_mb = row.memory_required_mb;
        entry.context_length = row.context_length;
        entry.chat_handler_type = QString::fromUtf8(row.chat_handler_type);
        entry.recommended = row.recommended;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<TextModelEntry> findTextModel(const QString& id, const ModelHubSettings& hub)
{
    // The temporary catalogue lives until the loop ends, so the match is moved out and not copied.
    // Ids are compared exactly, case included, and an unknown or empty id gives an absent result.
    for (TextModelEntry& entry : AVAILABLE_MODELS(hub))
        if (entry.id == id)
            return std::move(entry);
    return std::nullopt;
}

std::optional<VisionModelEntry> findVisionModel(const QString& id, const ModelHubSettings& hub)
{
    for (VisionModelEntry& entry : AVAILABLE_VISION_MODELS(hub))
        if (entry.id == id)
            return std::move(entry);
    return std::nullopt;
}

namespace {

// The local file of a catalogue entry when it exists as a file.
std::optional<QString> existingModelFile(const QString& folder, const QString& fileName)
{
    const QString path = QDir(folder).filePath(fileName);
    // A folder of the same name does not count. Existence is the whole test: neither size nor
    // content is compared with the catalogue.
    if (QFileInfo(path).isFile())
        return path;
    return std::nullopt;
}

} // namespace

std::vector<TextModelRow> get_available_models()
{
    // Read once, so that all rows of one listing refer to the same folder.
    const QString folder = model_dir();
    std::vector<TextModelRow> rows;
    for (const TextModelEntry& entry : AVAILABLE_MODELS()) {
        TextModelRow row;
        row.id = entry.id;
        row.name = entry.name;
        row.description = entry.description;
        row.size_mb = entry.size_mb;
        row.memory_required_mb = entry.memory_required_mb;
        row.path = existingModelFile(folder, entry.filename);
        // Derived from the path, so the flag and the path cannot disagree.
        row.downloaded = row.path.has_value();
        row.recommended = entry.recommended;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<VisionModelRow> get_available_vision_models()
{
    const QString folder = model_dir();
    std::vector<VisionModelRow> rows;
    for (const VisionModelEntry& entry : AVAILABLE_VISION_MODELS()) {
        VisionModelRow row;
        row.id = entry.id;
        row.name = entry.name;
        row.description = entry.description;
        row.size_mb = entry.size_mb;
        row.memory_required_mb = entry.memory_required_mb;
        row.model_path = existingModelFile(folder, entry.model_filename);
        row.mmproj_path = existingModelFile(folder, entry.mmproj_filename);
        // A vision model needs both files. With the model present and the projector missing,
        // model_path is set, mmproj_path is absent and downloaded is false, so a caller can tell
        // which half is lacking.
        row.downloaded = row.model_path.has_value() && row.mmproj_path.has_value();
        row.recommended = entry.recommended;
        // An empty type leaves the row's member at its default; the three current entries all name
        // one.
        if (!entry.chat_handler_type.isEmpty())
            row.chat_handler_type = entry.chat_handler_type;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<DownloadedModel> get_downloaded_models()
{
    const QString folder = model_dir();
    std::vector<DownloadedModel> models;
    for (const TextModelEntry& entry : AVAILABLE_MODELS()) {
        const std::optional<QString> path = existingModelFile(folder, entry.filename);
        if (!path)
            continue;
        // The size is measured on disk, unlike the catalogue's rounded size_mb. The cast keeps the
        // fraction: 1572864 bytes give 1.5.
        models.push_back(DownloadedModel { entry.id, entry.name, entry.description, *path,
                                           static_cast<double>(QFileInfo(*path).size()) / (1024.0 * 1024.0) });
    }
    return models;
}

} // namespace zev
