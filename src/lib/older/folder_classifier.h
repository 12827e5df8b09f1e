#pragma once

#include "engine/organized_result_map.h"
#include "models/chat_model.h"
#include "models/structured_output.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zev::older {

// One subfolder found under a root.
struct FolderEntry {
    QString folder_path;
    QString folder_name;
    QString relative_path; // relative to the root
    QString parent_path;
};

// The folder classifier's answer record, also the schema the model is asked to fill.
struct FolderClassification {
    QString category;
    QString subcategory;
    double confidence = 0.0;
    bool operator==(const FolderClassification&) const = default;
};
const StructuredOutputSpec& folderClassificationSpec();

// The switches of a job's classification criteria, in their order (key, set); only the names of the set
// keys other than "custom_prompt" reach the prompt.
using FolderReferenceItems = std::vector<std::pair<QString, bool>>;

// Every subfolder under the root, depth first: a folder's direct subfolders in listing order before the
// walk enters the first of them. Paths are absolute (a relative root is resolved first); relative paths are
// relative to the root. A link to a folder is listed but not entered; an unreadable folder is
// skipped.
std::vector<FolderEntry> scan_folder_structure(const QString& root_path);

// Asks the model for a category and a subcategory of one folder from its name and relative path:
// structured output first, then a plain call read as JSON or by labels. Never raises: ("其他"/"Other",
// the folder name, 0.5) for an unreadable answer, 0.3 when the call failed. Chinese texts only for exactly
// "Chinese".
FolderClassification classify_folder(const QString& folder_name, const ChatModelPtr& llm, const QString& custom_prompt = {},
    const QString& relative_path = {}, const FolderReferenceItems& reference_items = {}, const QString& language = QStringLiteral("Chinese"));

// classify_folder for the built-in model; for every other model under the folder limit of the timings
// (600 s), raising the "Timeout" failure when it passes.
FolderClassification safe_classify_folder(const QString& folder_name, const ChatModelPtr& llm, const QString& custom_prompt = {},
    const QString& relative_path = {}, const FolderReferenceItems& reference_items = {}, const QString& language = QStringLiteral("Chinese"));

// What the driver needs to make its chat models.
struct FolderModelSettings {
    QString llm_type = QStringLiteral("openai");
    QString model_name = QStringLiteral("gpt-3.5-turbo");
    std::optional<QString> api_base;
    std::optional<QString> api_key;
};

// Classifies the folders on `max_workers` pool threads in small batches, each thread with its own chat model
// for this run, and gathers them into the folder result map that move_or_copy_folders takes (names made
// safe by sanitize_filename). A folder without an answer within the per-folder wait (180 s) is unclassified
// with "处理超时". Blocks its caller.
OrganizedFiles process_folder_classification(const std::vector<FolderEntry>& folders_to_process, const QString& output_base_dir,
    const QString& custom_prompt, const FolderReferenceItems& reference_items, const FolderModelSettings& model = {},
    int max_workers = 4, const std::function<void(int)>& progress_callback = {}, const QString& language = QStringLiteral("Chinese"));

// Makes the models of process_folder_classification (create_robust_llm, 3 retries, 120); replaceable by tests.
using FolderModelMaker = std::function<ChatModelPtr(const FolderModelSettings&)>;
FolderModelMaker setFolderModelMakerForTesting(FolderModelMaker maker); // empty restores the real one

} // namespace zev::older
