#pragma once

#include "models/local_model.h"
#include "models/local_vision_model.h"

#include <memory>

namespace zev::test {

class ScopedTestEnvironment;

// The built-in text and vision models of a test home: their settings files below it, no GPU proposed.
struct LocalModelsInHome {
    explicit LocalModelsInHome(const ScopedTestEnvironment& env);

    std::unique_ptr<LocalModel> text;
    std::unique_ptr<LocalVisionModel> vision;
};

} // namespace zev::test
