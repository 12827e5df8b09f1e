#include "app_entry.h"

#include "app/app_constants.h"
#include "app/crash_aware_application.h"
#include "app/main_window.h"
#include "app/startup_steps.h"
#include "app/system_check.h"
#include "common/error.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "foundation/crash_handler.h"
#include "foundation/logger.h"
#include "foundation/qt_translations.h"
#include "older/cache_manager.h"
#include "ui/dialogs/language_selection_dialog.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/resources.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStyleFactory>

#include <cstdio>
#include <memory>
#include <optional>
#include <typeinfo>
#include <unistd.h>

namespace zev {

namespace {

// Steps 1 to 7 of the start-up; answers the event loop's exit code, or nothing when the start ended before
// the window (the reason already shown). Errors escape to the caller's last-resort handler.
std::optional<int> runMainSteps(std::unique_ptr<QApplication>& app, int& argc, char** argv, ModalSeam& modal)
{
    app = std::make_unique<CrashAwareApplication>(argc, argv);
    installCrashDialogs(modal);
    app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    initResources();
    // Qt's own texts (box buttons, the file dialog) follow the program's language from here on.
    follow_language_with_qt_translations();

    const QString iconPath = get_resource_path(QStringLiteral("logo.ico"));
    const bool haveIcon = QFileInfo::exists(iconPath);
    if (haveIcon)
        app->setWindowIcon(QIcon(iconPath));

    if (stop_on_unusable_settings(modal))
        return std::nullopt;

    // The classification cache's folder is created and cleaned at every start.
    (void)cache_manager();
    removeOfficeAutomationLeftovers();
    install_image_services();

    run_startup_system_check(modal);

    recover_damaged_config(modal);
    ensure_language_chosen([]() -> std::optional<QString> {
        LanguageSelectionDialog dialog;
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.get_selected_language();
    });
    apply_image_limits_setting();

    WindowOptions options;
    MyWindow2 window(options);
    if (haveIcon)
        window.setWindowIcon(QIcon(iconPath));
    window.show();
    set_main_window(&window);

    report_unreadable_key_file(&window, window.language, window.modal());
    offer_checkpoint_resume(&window, window.language, window.modal(), CheckpointAccess::standard(),
                            [&window](const nlohmann::ordered_json& record) { window.resume_from_checkpoint(record); });

    int code = 0;
    try {
        code = app->exec();
    } catch (...) {
        const Error error = Error::fromCurrentException();
        logger().error(QStringLiteral("事件循环异常退出: ") + error.kind() + QStringLiteral(": ") + error.text());
        code = 1;
    }
    return code;
}

} // namespace

int runApplication(int argc, char** argv)
{
    prepare_process();
    set_startup_environment();

    std::unique_ptr<QApplication> app;
    static WidgetModalSeam modalBoxes; // lives to the end of the process: the crash handler shows through it
    WidgetModalSeam* modal = &modalBoxes;
    int code = 0;
    try {
        const std::optional<int> ended = runMainSteps(app, argc, argv, *modal);
        code = ended.value_or(1);
        try {
            if (ended)
                logger().info(QStringLiteral("程序正常退出"));
        } catch (...) {
        }
    } catch (...) {
        const Error error = Error::fromCurrentException();
        if (!QApplication::instance())
            app = std::make_unique<CrashAwareApplication>(argc, argv);
        code = handle_fatal_error(error.kind(), error.text(), error.backtrace(), modal);
    }
    // LibreOffice, kept open for legacy Office files, is asked to end (and killed when it does not in time).
    endOfficeAutomation(std::chrono::seconds(5));
    // The exit line and every log flushed, then the process ends at once, without waiting for background
    // threads and without running destructors that might meet them.
    exit_now(code);
}

} // namespace zev
