#pragma once

#include "extract/multimodal_ai_service.h"

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zev {

class ModalSeam;

// What the dialog reaches beyond its widgets; the defaults are the program's.
struct MultimodalSettingsDialogOptions {
    QString settings_path;                // empty: the vision settings file in the home dot-folder
    std::function<bool()> reload_service; // empty: reload_config of the process's vision service
    MultimodalConfig endpoint_test_config; // the time limit of Test's request
};

// The vision settings dialog: the user's own OpenAI-compatible vision endpoint (switch, base address,
// masked key, model), written to the vision settings file on Save, after which the process's vision service
// reloads it. Test sends one small generated image to the endpoint on a worker thread. Texts are Chinese
// only. GUI thread only; every box goes through the modal seam.
class MultimodalSettingsDialog final : public QDialog {
    Q_OBJECT
public:
    explicit MultimodalSettingsDialog(ModalSeam& modal, QWidget* parent = nullptr, MultimodalSettingsDialogOptions options = {});
    ~MultimodalSettingsDialog() override;

    void load_settings();
    void save_settings();
    void test_configuration();

    void done(int result) override;

    QCheckBox* enable_check = nullptr;
    QLineEdit* api_base_edit = nullptr;
    QLineEdit* api_key_edit = nullptr;
    QLineEdit* model_edit = nullptr;
    QLabel* examples_label = nullptr;
    QPushButton* test_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

Q_SIGNALS:
    // The map that was written: {"multimodal": {"enabled", "api_base", "api_key", "model"}}.
    void settings_saved(const QVariantMap& settings);
    // Test's outcome, after its box was shown (not emitted once the dialog has closed).
    void test_finished(bool success, const QString& message);

private:
    void build();
    void show_test_answer(const ProviderAnswer& answer);
    QString settingsPath() const;

    ModalSeam& m_modal;
    MultimodalSettingsDialogOptions m_options;
    // Cleared when the dialog closes: a Test answer arriving later is dropped.
    std::shared_ptr<std::atomic<bool>> m_open = std::make_shared<std::atomic<bool>>(true);
};

} // namespace zev
