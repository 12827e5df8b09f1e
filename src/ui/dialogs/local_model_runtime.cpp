/*
 * Completes a set of model-runtime hooks: resolved() works on a copy, keeps each function or model
 * pointer the caller supplied and points the empty ones at the process-wide default, while the
 * download settings and the waits pass through unchanged.
 */
#include "dialogs/local_model_runtime.h"

#include "models/llama_runtime.h"
#include "models/local_model.h"
#include "models/local_vision_model.h"

#include <QThread>

namespace zev {

LocalModelRuntime LocalModelRuntime::resolved() const
{
    LocalModelRuntime r = *this;
    if (!r.text_rows)
        r.text_rows = [] { return get_available_models(); };
    if (!r.vision_rows)
        r.vision_rows = [] { return get_available_vision_models(); };
    if (!r.text_model)
        r.text_model = &get_local_model();
    if (!r.vision_model)
        r.vision_model = &get_vision_model();
    if (!r.runtime_available)
        r.runtime_available = [] { return is_llama_cpp_available(); };
    if (!r.gpu_info)
        r.gpu_info = [] { return get_gpu_info(); };
    if (!r.logical_processors)
        r.logical_processors = [] { return QThread::idealThreadCount(); };
    return r;
}

} // namespace zev
