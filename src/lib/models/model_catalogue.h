#pragma once

#include "model_folder.h"

#include <QString>

#include <optional>
#include <vector>

namespace zev {

// Where the built-in models are downloaded from. Every address is the mirror followed by "/", the
// repository path, "/resolve/main/" and the remote file name. The community repositories' owner accounts
// are settings of their own, so a moved repository needs no new program.
struct ModelHubSettings {
    QString mirror = QStringLiteral("https://hf-mirror.com");
    QString llama_owner = QStringLiteral("bartowski");   // Llama-3.2-1B/3B-Instruct-GGUF
    QString llava_owner = QStringLiteral("mys");         // ggml_llava-v1.5-7b
    QString moondream_owner = QStringLiteral("moondream"); // moondream2-gguf

    // The download address of one file of a repository ("owner/name").
    QString fileUrl(const QString& repository, const QString& remoteFileName) const;
};

// One downloadable text model.
struct TextModelEntry {
    QString id;
    QString name;
    QString description;
    QString url;
    QString filename; // the remote and the local file name
    int size_mb = 0;
    int memory_required_mb = 0;
    int context_length = 4096;
    bool recommended = false;
};

// One downloadable vision model: the model file and its vision projector.
struct VisionModelEntry {
    QString id;
    QString name;
    QString description;
    QString model_url;
    QString mmproj_url;
    QString model_filename;  // local names; the remote names end the addresses
    QString mmproj_filename;
    int size_mb = 0;
    int memory_required_mb = 0;
    int context_length = 4096;
    QString chat_handler_type; // which multimodal chat handler the vision runtime builds
    bool recommended = false;
};

// The fixed catalogues, in the order the model manager lists them.
std::vector<TextModelEntry> AVAILABLE_MODELS(const ModelHubSettings& hub = {});
std::vector<VisionModelEntry> AVAILABLE_VISION_MODELS(const ModelHubSettings& hub = {});
std::optional<TextModelEntry> findTextModel(const QString& id, const ModelHubSettings& hub = {});
std::optional<VisionModelEntry> findVisionModel(const QString& id, const ModelHubSettings& hub = {});

// A text model as the model manager lists it.
struct TextModelRow {
    QString id;
    QString name;
    QString description;
    int size_mb = 0;
    int memory_required_mb = 0;
    bool downloaded = false;
    std::optional<QString> path; // the local file, when downloaded
    bool recommended = false;
};

// A vision model as the model manager lists it; downloaded only when both files are there.
struct VisionModelRow {
    QString id;
    QString name;
    QString description;
    int size_mb = 0;
    int memory_required_mb = 0;
    bool downloaded = false;
    std::optional<QString> model_path;
    std::optional<QString> mmproj_path;
    bool recommended = false;
    QString chat_handler_type = QStringLiteral("llava15");
};

// A text model whose file is in the models folder, with the file's real size in MiB.
struct DownloadedModel {
    QString id;
    QString name;
    QString description;
    QString path;
    double size_mb = 0;
};

std::vector<TextModelRow> get_available_models();
std::vector<VisionModelRow> get_available_vision_models();
std::vector<DownloadedModel> get_downloaded_models();

} // namespace zev
