#pragma once

#include <QString>

namespace zev {

// The folder of the downloaded GGUF files: "models" in the home dot-folder. Created, with missing parents,
// when missing; never fails (the path is returned even when it cannot be created).
QString model_dir();

} // namespace zev
