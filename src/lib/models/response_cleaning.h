#pragma once

#include <QString>

namespace zev {

// Cleans a model's answer before anyone reads it: removes every "<think>"/"<thinking>" block (any letter
// case, across lines, each as short as possible; an unclosed tag stays), trims, then unwraps a ```json
// fenced block (to the next fence or the end), else the part between the first two fences of three
// backticks; trims again. Never throws.
QString cleanModelResponse(const QString& text);

} // namespace zev
