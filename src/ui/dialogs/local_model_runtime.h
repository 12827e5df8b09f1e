#pragma once

#include "models/gpu_detection.h"
#include "models/model_catalogue.h"
#include "models/model_downloader.h"

#include <functional>
#include <vector>

namespace zev {

class LocalModel;
class LocalVisionModel;

// What the model manager reaches of the built-in model runtime. Every empty member means the process's
// own: the catalogue rows and entries, the downloaders' settings, both models, the runtime check, the GPU
// record and the processor count. Tests point the downloads at a 127.0.0.1 mirror and scale the waits.
struct LocalModelRuntime {
    std::function<std::vector<TextModelRow>()> text_rows;
    std::function<std::vector<VisionModelRow>()> vision_rows;
    DownloadSettings download_settings;
    LocalModel* text_model = nullptr;
    LocalVisionModel* vision_model = nullptr;
    std::function<bool()> runtime_available;
    std::function<GpuDetectionRecord()> gpu_info;
    std::function<int()> logical_processors;
    int auto_load_delay_ms = 1000; // from a finished text download to its load
    int panel_hide_delay_ms = 5000; // from a finished download to the hidden progress panel
    int close_wait_ms = 5000;       // the wait for a stopped download when the dialog closes

    // The same with every empty member filled with the process's default.
    LocalModelRuntime resolved() const;
};

} // namespace zev
