#pragma once

#include "jobs/directory_summary.h"
#include "jobs/organization_applier.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class QWidget;

namespace zev {

class ModalSeam;

// The window side of applying an organisation and of the directory summary workbook: the modal progress
// dialog and every box, through the modal seam. GUI thread only; no exception leaves these functions.

// Applies the held result map: checks the result and the output folder (`outputField`, the text of the
// output-folder field), shows the modal progress dialog with its Cancel button, copies or moves every item
// (`options`: `filemode`, default "copy", and `folder_classify_mode`), writes the workbook after a
// successful apply and shows the report. Works on a copy of `held`. Returns false when it stopped before
// the dialog opened or found no item (the Confirm button stays bound to Confirm), true otherwise (the
// caller binds it to Next again).
bool apply_organization(QWidget* window, ModalSeam& modal, const std::optional<OrganizedFiles>& held,
                        const nlohmann::ordered_json& options, const QString& outputField, bool english,
                        ApplySeams seams = {});

// `_create_directory_summary_excel` without the silent flag: writes the workbook of `folder`, then asks
// whether to open it (opened one and a half seconds later on Yes). Returns its path, or nothing after the
// error box.
std::optional<QString> createDirectorySummaryWithQuestion(QWidget* window, ModalSeam& modal, const QString& folder,
                                                          bool english, const DirectorySummary::Launcher& launcher = {});

// The summary button: checks the output-folder field, then writes the workbook with the question.
void generate_directory_summary(QWidget* window, ModalSeam& modal, const QString& outputField, bool english,
                                const DirectorySummary::Launcher& launcher = {});

} // namespace zev
