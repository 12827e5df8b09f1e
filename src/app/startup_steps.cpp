/*
 * Carries out the separate steps of program start: environment variables for Qt, crash handling,
 * the services that extract text from images and files, and the dialogs about settings, language,
 * keys and an interrupted task. The steps share no state of their own; they work on process-wide
 * services such as ConfigStore, Common, KeyProtector and TaskCheckpoint, and show dialogs through
 * the ModalSeam they are given. The environment has to be set before the Qt application object
 * exists, because Qt reads those variables while building it. The damaged-file check belongs ahead
 * of the first read of the configuration. A step that fails is mostly logged and start goes on;
 * ensure_language_chosen throws instead.
 */
#include "app/startup_steps.h"

#include "common/error.h"
#include "engine/task_checkpoint.h"
#include "extract/file_extract_upload.h"
#include "extract/image/image_compressor.h"
#include "extract/image/image_text_pipeline.h"
#include "extract/multimodal_ai_service.h"
#include "extract/multimodal_settings.h"
#include "extract/image/vision_image_decoder.h"
#include "extract/video/video_content_analyzer.h"
#include "foundation/crash_handler.h"
#include "foundation/common.h"
#include "foundation/config_store.h"
#include "foundation/image_limits.h"
#include "foundation/key_protector.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "models/circuit_breaker.h"
#include "models/guarded_http_hooks.h"
#include "models/guarded_provider_http.h"
#include "models/local_vision_model.h"
#include "ui/dialogs/modal_seam.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>
#include <QTimer>

#include <cstdio>

namespace zev {

namespace {

// Last-resort output for moments when the log or a dialog cannot be relied on.
void writeStream(std::FILE* stream, const QString& text)
{
    // A process without a console can have no standard stream, and fwrite on null is undefined.
    if (!stream)
        return;
    // The size passed on is counted in UTF-8 bytes, not characters: one Chinese character takes
    // three.
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Flushed at once, since the process may end right after this message.
    std::fflush(stream);
}

// A missing key and a value of another type both give an empty string, so a half-written record
// never throws here.
QString jsonText(const nlohmann::ordered_json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

// Returns the number as display text: 12 gives "12", while a missing key or the string "12" gives
// "0".
QString jsonCount(const nlohmann::ordered_json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number())
        return QStringLiteral("0");
    return QString::fromStdString(found->dump());
}

} // namespace

// Decides without touching the process environment, so the choice can be checked for either
// platform. The Linux branch never calls userHas.
QList<EnvironmentSetting> startup_environment(StartupPlatform platform,
                                              const std::function<bool(const char* name)>& userHas)
{
    QList<EnvironmentSetting> settings;
    if (platform == StartupPlatform::Linux) {
        settings = {
            { "QT_QPA_PLATFORM", "xcb" },
            { "XCURSOR_THEME", "Adwaita" },
            { "XCURSOR_SIZE", "24" },
            { "QT_WAYLAND_DISABLE_WINDOWDECORATION", "1" },
            { "GDK_BACKEND", "x11" },
            { "QT_X11_NO_MITSHM", "1" },
            { "QT_QUICK_BACKEND", "software" },
        };
        // No reduced scale here: under X11 a factor below 1 leaves windows unpainted and clicks landing
        // where nothing is drawn. Qt's own high-DPI handling and whatever the user set stay in force.
        return settings;
    }
    // Elsewhere the interface is drawn at reduced scale, unless the user chose a scale of their own.
    const bool userScale = userHas("QT_SCALE_FACTOR") || userHas("QT_SCREEN_SCALE_FACTORS")
        || userHas("QT_AUTO_SCREEN_SCALE_FACTOR");
    // One scale variable set by the user suppresses all three defaults, so the user's factor is
    // not combined with ours.
    if (!userScale) {
        settings.append(EnvironmentSetting { "QT_SCALE_FACTOR", "0.8" });
        settings.append(EnvironmentSetting { "QT_AUTO_SCREEN_SCALE_FACTOR", "0" });
        settings.append(EnvironmentSetting { "QT_SCREEN_SCALE_FACTORS", "0.6" });
    }
    return settings;
}

// qputenv replaces an existing value, so on Linux the listed variables override what the user
// exported. Elsewhere the scale entries appear only when the user has set none of them.
void set_startup_environment()
{
#if defined(Q_OS_LINUX)
    constexpr StartupPlatform platform = StartupPlatform::Linux;
#else
    constexpr StartupPlatform platform = StartupPlatform::Other;
#endif
    // A variable that is set but empty still counts as the user's choice, because
    // qEnvironmentVariableIsSet tests presence and not content.
    const auto settings = startup_environment(platform, [](const char* name) { return qEnvironmentVariableIsSet(name); });
    for (const EnvironmentSetting& setting : settings)
        qputenv(setting.name, setting.value);
}

void prepare_process()
{
    // Standard output and error carry UTF-8 bytes as written on this platform; nothing to switch.
    try {
        init_crash_handler();
    } catch (...) {
        // A missing crash handler must not prevent start. The text goes straight to standard
        // error, so this early step does not depend on the logger.
        writeStream(stderr, QStringLiteral("警告: 无法初始化崩溃处理系统: ") + Error::fromCurrentException().describe());
    }
}

// Connects the extraction code to its implementations through callbacks and shared pointers.
// Extraction that relies on these services has to wait until this has run.
void install_image_services()
{
    (void)ImageCompressor::shared(); // its first use runs the crash check
    // The callback asks for the shared compressor on each call and holds no reference to it.
    installApiImageCompressor([](const QString& imagePath, int maxSize, int quality) {
        return ImageCompressor::shared().compress_image_for_api(imagePath, maxSize, quality);
    });
    installVisionImageDecoder([](const QString& imagePath) { return decodeImageForVisionModel(imagePath); });

    // The callbacks are filled in first because the OCROptimizer below is built from this object.
    ImageRecognitionBackends backends;
    backends.safe_online_model_recognize = [](const QString& imagePath, const QString& apiKey, const QString& apiBase,
                                               const QString& modelName, int maxChars) {
        return safe_online_model_recognize(imagePath, apiKey, apiBase, modelName, maxChars);
    };
    backends.is_circuit_open = [](const QString& netloc) { return is_circuit_open(netloc); };
    // Looks the model up at call time, so the answer follows its current state and not the state
    // at start.
    backends.vision_model_loaded = [] { return get_vision_model().is_loaded(); };
    backends.vision_model_recognize = [](const QString& imagePath, const QString& prompt, int maxTokens) {
        return get_vision_model().recognize_image(imagePath, prompt, maxTokens);
    };
    // A failed read and absent settings both become nullopt; the recogniser cannot tell them apart
    // and the error is not passed on.
    backends.read_vision_settings = []() -> std::optional<VisionSettingsKeyFields> {
        const Result<std::optional<MultimodalSettings>> read = read_multimodal_settings();
        if (!read || !read.value())
            return std::nullopt;
        return VisionSettingsKeyFields{read.value()->enabled, read.value()->api_base, read.value()->api_key};
    };

    ExtractionServices services;
    services.imagePipeline = std::make_shared<OCROptimizer>(backends);
    // The process-wide vision service lives until the process ends; the shared pointer only lends it.
    services.vision = std::shared_ptr<VisionService>(&multimodal_service(), [](VisionService*) {});
    (void)image_router();
    services.videoAnalysis = std::make_shared<InstalledVideoAnalysis>();
    services.fileExtract = std::make_shared<FileExtractUpload>();
    // Installed last, once the members set above are in place.
    ExtractionServices::install(services);
}

// Turns a technical error into a message and a piece of advice. The tests run in order and the
// first match wins: "TimeoutError" with the text "out of memory" is reported as a network failure.
FatalErrorReport classify_fatal_error(const QString& typeName, const QString& text)
{
    static const char* const networkWords[] = { "Connection", "Timeout", "Proxy", "SSL", "HTTP", "Network" };
    for (const char* word : networkWords)
        if (typeName.contains(QLatin1String(word)))
            return { QStringLiteral("网络连接失败，请检查网络后重试"), QStringLiteral("请检查网络连接后重启软件重试") };
    // Memory is also looked for in the text, ignoring case, so a "RuntimeError" saying "Out of
    // Memory" lands here. The type name tests are case-sensitive.
    if (typeName.contains(QStringLiteral("Memory")) || text.toLower().contains(QStringLiteral("memory")))
        return { QStringLiteral("内存不足"), QStringLiteral("请关闭其他程序后重启软件重试") };
    if (typeName.contains(QStringLiteral("Permission")) || typeName.contains(QStringLiteral("Access")))
        return { QStringLiteral("权限不足，无法访问某些文件或资源"), QStringLiteral("请以管理员身份运行软件，或检查文件权限") };
    // With no match the raw error text itself becomes the message.
    return { text, QStringLiteral("请重启软件重试。如果问题持续出现，请联系客服并提供日志文件。") };
}

// Reports through the log, the crash log and then a dialog or standard output. Each of the first
// three is guarded on its own, so one failing does not stop the next.
int handle_fatal_error(const QString& typeName, const QString& text, const QStringList& stack, ModalSeam* modal)
{
    const QString trace = stack.join(QLatin1Char('\n'));
    const QString headline = QStringLiteral("程序运行时发生错误: ") + typeName + QStringLiteral(": ") + text;
    try {
        logger().critical(headline + QLatin1Char('\n') + trace);
    } catch (...) {
    }
    // This plain name stays in the details when writing the crash log or asking for its path
    // throws.
    QString crashLog = QStringLiteral("crash.log");
    try {
        write_crash_log(typeName, text, stack, QStringLiteral("程序运行时发生错误"));
        crashLog = get_crash_log_path();
    } catch (...) {
        crashLog = QStringLiteral("crash.log");
    }
    const FatalErrorReport report = classify_fatal_error(typeName, text);
    const QString boxText = QStringLiteral("程序运行时发生错误:\n\n") + report.message + QStringLiteral("\n\n💡 建议: ")
        + report.suggestion;
    // The box text is the softened version; the original type, text and stack are kept here for
    // support.
    const QString details = QStringLiteral("错误类型: ") + typeName + QStringLiteral("\n错误信息: ") + text
        + QStringLiteral("\n\n日志文件: ") + crashLog + QStringLiteral("\n\n") + trace;
    // Becomes true only after ask() has returned, so a null modal and a dialog that throws both
    // lead to the standard output line.
    bool shown = false;
    if (modal) {
        try {
            modal->ask(nullptr, QMessageBox::Critical, QStringLiteral("程序错误"), boxText, QMessageBox::Ok,
                       QMessageBox::Ok, details);
            shown = true;
        } catch (...) {
        }
    }
    if (!shown)
        writeStream(stdout, QStringLiteral("严重错误: ") + headline);
    return 1;
}

// True means a problem was found and the user has been told, so the caller must end the program.
// False lets start continue, also when the check itself throws. The box uses two languages because
// the language choice is stored in the very settings that cannot be used.
bool stop_on_unusable_settings(ModalSeam& modal, const std::function<int(const QString& path)>& read)
{
    try {
        const std::optional<SettingsPathProblem> problem = ConfigStore(Common::configFolder()).pathProblem(read);
        if (!problem)
            return false;
        using Kind = SettingsPathProblem::Kind;
        // Refers into problem, which lives until the end of the try block.
        const QString& path = problem->path;
        QString chinese;
        QString english;
        // There is no default branch: a new kind needs its own case, or both texts stay empty.
        switch (problem->kind) {
        case Kind::FolderIsAFile:
            chinese = QStringLiteral("设置文件夹的位置上是一个文件，而不是文件夹：\n%1\n\n请移走或重命名这个文件，然后重新启动软件。");
            english = QStringLiteral("The settings folder is a file, not a folder:\n%1\n\nMove or rename that file, then start the program again.");
            break;
        case Kind::FolderUnreachable:
            chinese = QStringLiteral("无法访问设置文件夹：\n%1\n原因：%2\n\n请检查这个文件夹及其上级文件夹的权限，然后重新启动软件。");
            english = QStringLiteral("The settings folder cannot be reached:\n%1\nReason: %2\n\n"
                                     "Check the permissions of that folder and of the folders above it, then start the program again.");
            break;
        case Kind::FileIsAFolder:
            chinese = QStringLiteral("设置文件的位置上是一个文件夹，而不是文件：\n%1\n\n请移走或重命名这个文件夹（软件会重新创建设置文件），然后重新启动软件。");
            english = QStringLiteral("The settings file is a folder, not a file:\n%1\n\n"
                                     "Move or rename that folder (the program then makes a new settings file), then start the program again.");
            break;
        case Kind::FileIsNotPlain:
            chinese = QStringLiteral("设置文件不是普通文件：\n%1\n\n请移走或重命名它（软件会重新创建设置文件），然后重新启动软件。");
            english = QStringLiteral("The settings file is not a plain file:\n%1\n\n"
                                     "Move or rename it (the program then makes a new settings file), then start the program again.");
            break;
        case Kind::FileUnreadable:
            chinese = QStringLiteral("无法读取设置文件：\n%1\n原因：%2\n\n请检查这个文件的权限（当前用户需要能读写它）和它所在的磁盘，然后重新启动软件。");
            english = QStringLiteral("The settings file cannot be read:\n%1\nReason: %2\n\n"
                                     "Check its permissions (your user must be able to read and write it) and its disk, then start the program again.");
            break;
        }
        // Only two kinds carry a reason, and passing an argument without a placeholder makes Qt
        // print a warning. Both values go into one arg() call, which replaces in a single pass, so
        // a path containing "%2" is left intact.
        const auto fill = [&](const QString& text) { return text.contains(QLatin1String("%2")) ? text.arg(path, problem->reason) : text.arg(path); };
        // Logged before the box opens, so the record exists even if the dialog fails.
        logger().error(QStringLiteral("设置路径无法使用，程序退出: %1 %2").arg(path, problem->reason));
        modal.critical(nullptr, QStringLiteral("设置无法使用 / Settings cannot be used"),
                       fill(chinese) + QStringLiteral("软件现在退出。\n\n") + fill(english) + QStringLiteral(" The program ends now."));
        return true;
    } catch (...) {
        logger().error(QStringLiteral("检查设置路径时出错: ") + Error::fromCurrentException().describe());
        return false;
    }
}

// Returns the new path of a damaged settings file, or nullopt when nothing was damaged or the
// check failed. The file has already been moved when the user reads the message.
std::optional<QString> recover_damaged_config(ModalSeam& modal)
{
    try {
        const auto folder = Common::getConfigPath();
        if (!folder.ok())
            return std::nullopt; // the read that follows reports it
        const auto aside = ConfigStore(folder.value()).setAsideIfDamaged();
        if (!aside.ok()) {
            logger().error(QStringLiteral("无法移开损坏的配置文件: ") + aside.error().describe());
            return std::nullopt;
        }
        // Success with an empty value means there was nothing to set aside.
        if (!aside.value())
            return std::nullopt;
        // The language is part of what was lost, so the box speaks both.
        modal.warn(nullptr, QStringLiteral("配置文件已损坏 / Settings file damaged"),
                   QStringLiteral("配置文件无法读取，已另存为：\n%1\n\n软件将使用默认设置启动，请重新填写设置。\n\n"
                                  "The settings file could not be read and was set aside as:\n%1\n\n"
                                  "The program starts with the default settings; please enter your settings again.")
                       .arg(*aside.value()));
        return aside.value();
    } catch (...) {
        logger().error(QStringLiteral("检查配置文件时出错: ") + Error::fromCurrentException().describe());
        return std::nullopt;
    }
}

// Returns true if the language was settled in this call, false if one was already stored, in which
// case ask is not called. Configuration errors are thrown to the caller.
bool ensure_language_chosen(const std::function<std::optional<QString>()>& ask)
{
    auto config = Common::getConfig();
    if (!config.ok())
        throw config.error();
    // A missing key reads as an empty string, so missing and empty are treated alike.
    if (!config.value().value(QStringLiteral("language")).isEmpty())
        return false;
    const std::optional<QString> chosen = ask();
    // A dismissed or empty answer becomes Chinese and is saved too, so the question does not
    // return at the next start.
    const QString language = chosen && !chosen->isEmpty() ? *chosen : TranslationManager::kChinese;
    const Status saved = Common::configset({ { QStringLiteral("language"), language } });
    // Thrown before the switch below, so the running language does not change when it could not be
    // stored.
    if (!saved.ok())
        throw saved.error();
    translation_manager().set_language(language);
    return true;
}

void apply_image_limits_setting()
{
    try {
        // Starts from the current limits so that fields other than maxPixels keep their values.
        ImageLimits limits = imageLimits();
        // An error result is no exception: it passes silently and the present pixel limit is
        // written back unchanged.
        if (const auto config = Common::getConfig(); config.ok())
            limits.maxPixels = maxImagePixelsSetting(config.value());
        setImageLimits(limits);
    } catch (...) {
        logger().warning(QStringLiteral("读取图片像素上限设置失败，使用默认值: ") + Error::fromCurrentException().describe());
    }
}

// Warns that stored keys are unavailable and returns true once the user has been told. It changes
// no file, and a failure of the check counts as nothing to report.
bool report_unreadable_key_file(QWidget* window, const QString& language, ModalSeam& modal)
{
    try {
        const std::optional<QString> reason = KeyProtector::unreadableKeyFileReason();
        if (!reason)
            return false;
        const QString path = KeyProtector::keyFilePath();
        logger().warning(QStringLiteral("主密钥文件无法读取，已保存的密钥暂不可用: %1: %2").arg(path, *reason));
        if (language == TranslationManager::kChinese)
            modal.warn(window, QStringLiteral("无法读取密钥文件"),
                       QStringLiteral("无法读取保护已保存密钥的主密钥文件：\n%1\n原因：%2\n\n"
                                      "已保存的 API 密钥暂时无法使用。这些密钥和这个文件都保持原样，不会被改写；"
                                      "在此期间也无法保存新的密钥。\n\n请检查这个文件的权限和它所在的磁盘，然后重新启动软件。")
                           .arg(path, *reason));
        else
            modal.warn(window, QStringLiteral("Key file cannot be read"),
                       QStringLiteral("The master key file that protects your stored keys cannot be read:\n%1\nReason: %2\n\n"
                                      "The stored API keys cannot be used for now. They and this file are kept as they are "
                                      "and nothing is rewritten; new keys cannot be saved meanwhile.\n\n"
                                      "Check the file's permissions and its disk, then start the program again.")
                           .arg(path, *reason));
        return true;
    } catch (...) {
        logger().warning(QStringLiteral("检查主密钥文件失败: ") + Error::fromCurrentException().describe());
        return false;
    }
}

// Binds the real checkpoint functions; a caller can fill the struct with others instead.
CheckpointAccess CheckpointAccess::standard()
{
    return CheckpointAccess { &TaskCheckpoint::has_checkpoint, &TaskCheckpoint::load, &TaskCheckpoint::clear };
}

// Asks whether to continue an interrupted task. Accepting schedules resume with the saved record
// and leaves the checkpoint in place; declining clears it. A failure before the question is
// answered leaves it untouched.
void offer_checkpoint_resume(QWidget* window, const QString& language, ModalSeam& modal, const CheckpointAccess& access,
                             std::function<void(const nlohmann::ordered_json&)> resume, int resumeDelayMs)
{
    try {
        if (!access.has_checkpoint())
            return;
        const std::optional<nlohmann::ordered_json> record = access.load();
        if (!record || !record->is_object())
            return; // unreadable: no question, the file stays
        // Sixteen characters keep the minutes and drop the seconds: YYYY-MM-DDTHH:MM:SS is shown
        // as YYYY-MM-DD HH:MM.
        QString started = jsonText(*record, "started_at").left(16);
        started.replace(QLatin1Char('T'), QLatin1Char(' '));
        const QString processed = jsonCount(*record, "processed_count");
        const QString total = jsonCount(*record, "total_files");
        QString savepath;
        if (const auto options = record->find("task_options"); options != record->end() && options->is_object())
            savepath = jsonText(*options, "savepath");

        const bool chinese = language == TranslationManager::kChinese;
        const QString title = chinese ? QStringLiteral("发现未完成的整理任务") : QStringLiteral("Interrupted Task Found");
        // Joined with + and not arg(), so a percent sign in the save path cannot be taken for a
        // placeholder.
        const QString text = chinese
            ? QStringLiteral("上次整理任务意外中断（") + started + QStringLiteral("）\n\n  • 已处理：") + processed
                + QStringLiteral(" / ") + total + QStringLiteral(" 个文件\n  • 保存路径：") + savepath
                + QStringLiteral("\n\n是否继续上次未完成的整理？")
            : QStringLiteral("Last organize task was interrupted (") + started + QStringLiteral(")\n\n  • Processed: ")
                + processed + QStringLiteral(" / ") + total + QStringLiteral(" files\n  • Save path: ") + savepath
                + QStringLiteral("\n\nResume the unfinished task?");
        // The order matters: choose() is compared with 0 below, which is the resume button.
        // Swapping the entries would discard the task of a user who wants to continue.
        const ModalSeam::ChoiceButtons buttons {
            { chinese ? QStringLiteral("继续整理") : QStringLiteral("Resume"), QMessageBox::AcceptRole },
            { chinese ? QStringLiteral("放弃，重新开始") : QStringLiteral("Discard & Start Over"), QMessageBox::RejectRole },
        };
        if (modal.choose(window, QMessageBox::Question, title, text, buttons) == 0) {
            // Qt drops the timer if this object is destroyed first, so resume does not run against
            // a closed window.
            QObject* context = window ? static_cast<QObject*>(window) : QCoreApplication::instance();
            // The record is copied and the callback moved in, because both locals are gone when
            // the timer fires.
            QTimer::singleShot(resumeDelayMs, context, [resume = std::move(resume), data = *record] {
                // The outer try has been left by then, and an exception must not escape into Qt's
                // event loop.
                try {
                    resume(data);
                } catch (...) {
                    logger().error(QStringLiteral("恢复上次任务失败: ") + Error::fromCurrentException().describe());
                }
            });
        } else {
            access.clear();
        }
    } catch (...) {
        logger().warning(QStringLiteral("断点检查失败（不影响正常使用）: ") + Error::fromCurrentException().describe());
    }
}

} // namespace zev
