#pragma once

#include "procedural_preview_dialog.h"

namespace zev {

// The organise page's preview of a classification result: the plan dialog on a display-only plan, without
// Regenerate, whose Execute only confirms (sets `executed` and accepts); the page then applies the result.
class SmartPreviewDialog final : public ProceduralPreviewDialog {
    Q_OBJECT
public:
    SmartPreviewDialog(const Plan& plan, QWidget* parent = nullptr, const QString& language = QStringLiteral("Chinese"),
                       ModalSeam* seam = nullptr);

    bool executed = false;

protected:
    void _on_execute() override;
};

} // namespace zev
