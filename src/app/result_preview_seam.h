#pragma once

#include "engine/procedural/plan.h"

#include <QString>

#include <functional>

class QWidget;

namespace zev {

class ModalSeam;

// Shows the display-only plan of a classification result modally and answers whether the user pressed
// Execute (confirm) rather than Cancel. `language` is "Chinese" or "English". GUI thread only.
using ResultPreviewOpener = std::function<bool(const Plan& plan, QWidget* parent, const QString& language, ModalSeam& modal)>;

// The real preview: a SmartPreviewDialog run with exec().
bool openSmartPreview(const Plan& plan, QWidget* parent, const QString& language, ModalSeam& modal);

} // namespace zev
