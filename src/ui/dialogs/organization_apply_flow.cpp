/*
 * Runs two window-side sequences: applying a classification result to an output folder, and
 * writing a summary workbook of a folder and offering to open it. An apply goes from the held
 * result through the folder check and a progress dialog to the applier, whose run ends in one
 * message box. The applier sees the dialog only through a small adapter and works on the calling
 * thread, so events have to be pumped while it runs. The summary path checks the field text,
 * writes the workbook, asks, and leaves the opening to a timer that fires after the function has
 * returned. Exceptions caught on either path are logged and shown as a box.
 */
#include "ui/dialogs/organization_apply_flow.h"

#include "common/error.h"
#include "foundation/logger.h"
#include "ui/dialogs/modal_seam.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

namespace zev {

namespace {

// The modal progress dialog of an apply as the applier sees it.
class DialogProgress final : public ApplyProgress {
public:
    // Keeps only a reference, so the dialog has to outlive this adapter; apply_organization
    // declares the dialog first and so destroys it last.
    explicit DialogProgress(QProgressDialog& dialog) : m_dialog(dialog) {}
    bool wasCanceled() override { return m_dialog.wasCanceled(); }
    void setLabelText(const QString& text) override { m_dialog.setLabelText(text); }
    void setValue(int percent) override { m_dialog.setValue(percent); }
    // The apply occupies the GUI thread, so this is where the dialog gets to repaint and take a
    // click on Cancel.
    void processEvents() override { QCoreApplication::processEvents(); }

private:
    QProgressDialog& m_dialog;
};

// Turns the message kind into the matching box of the seam. The switch has no default, which lets
// a compiler warn when a new kind is added without a case.
void show(QWidget* window, ModalSeam& modal, const ApplyMessage& message)
{
    switch (message.kind) {
    case ApplyMessage::Kind::Information:
        modal.inform(window, message.title, message.text);
        break;
    case ApplyMessage::Kind::Warning:
        modal.warn(window, message.title, message.text);
        break;
    case ApplyMessage::Kind::Critical:
        modal.critical(window, message.title, message.text);
        break;
    }
}

// Strict reading: only a JSON true counts. A missing key, options that are not an object, the
// number 1 or the text "true" all give false, and the type check ahead of get() keeps it from
// throwing.
bool optionFlagOf(const nlohmann::ordered_json& options, const char* key)
{
    const auto it = options.is_object() ? options.find(key) : options.end();
    return options.is_object() && it != options.end() && it->is_boolean() && it->get<bool>();
}

// Same strict lookup for texts. The fallback replaces a missing or non-text value, but an empty
// text that is present is returned as it is.
QString optionTextOf(const nlohmann::ordered_json& options, const char* key, const QString& fallback)
{
    const auto it = options.is_object() ? options.find(key) : options.end();
    return options.is_object() && it != options.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

} // namespace

bool apply_organization(QWidget* window, ModalSeam& modal, const std::optional<OrganizedFiles>& held,
                        const nlohmann::ordered_json& options, const QString& outputField, bool english, ApplySeams seams)
{
    try {
        // Covers both a result that was never produced and one that is present without entries.
        if (!held || held->empty()) {
            logger().error(QStringLiteral("没有可整理的文件分类结果"));
            modal.warn(window, QStringLiteral("警告"), QStringLiteral("没有可整理的文件分类结果，请重新执行文件预处理。"));
            return false;
        }
        // Pumped events can run other handlers of the window during the apply, so the count, the
        // log line and the apply all read this one copy.
        const OrganizedFiles snapshot = *held;
        const bool folderMode = optionFlagOf(options, "folder_classify_mode");
        const QString filemode = optionTextOf(options, "filemode", QStringLiteral("copy"));

        ApplyMessage stop;
        // Comes before the dialog, so a refused folder leads to just the box described by stop.
        // From here on the prepared folder is used, not the raw field text.
        const Result<QString> folder = prepareOutputFolder(outputField, {}, stop);
        if (!folder) {
            show(window, modal, stop);
            return false;
        }

        QProgressDialog dialog(folderMode ? QStringLiteral("正在整理文件夹，请稍候...") : QStringLiteral("正在整理文件，请稍候..."),
                               QStringLiteral("取消"), 0, 100, window);
        dialog.setWindowTitle(QStringLiteral("处理中"));
        dialog.setWindowModality(Qt::WindowModal);
        // With auto close and auto reset on, reaching 100 would reset and hide the dialog while
        // the applier may still be working.
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setMinimumDuration(0);
        dialog.setValue(0);
        // Shown at once and given one event pass, so the window can appear before the long
        // synchronous work begins.
        dialog.show();
        QCoreApplication::processEvents();

        const int total = OrganizationApplier::countItems(snapshot, folderMode);
        logger().info(QStringLiteral("开始整理: %1 个项目，分类: %2，未分类: %3")
                          .arg(total)
                          .arg(snapshot.categories.keys().join(QStringLiteral(", ")))
                          .arg(snapshot.unclassified.size()));
        // The map passed the empty check above, yet it can still count to zero items in the chosen
        // mode.
        if (total == 0) {
            dialog.close();
            modal.warn(window, QStringLiteral("提示"), QStringLiteral("分类结果中没有找到需要整理的文件，请重新执行预处理。"));
            return false;
        }

        DialogProgress progress(dialog);
        // This is the last use of seams, a by-value parameter, so it can be moved on.
        const ApplyRun run = applyAndReport(snapshot, folder.value(), folderMode, filemode, english, progress, std::move(seams));
        dialog.close();
        show(window, modal, run.message);
        return true;
    } catch (...) {
        // Unwinding has already destroyed the progress dialog when this handler runs, so the
        // warning does not appear on top of it.
        logger().error(QStringLiteral("整理文件时出错: ") + Error::fromCurrentException().describe());
        modal.warn(window, english ? QStringLiteral("Organization Error") : QStringLiteral("整理出错"),
                   Error::fromCurrentException().describe());
        // Same value as after a finished run, so the caller binds the button to Next after an
        // exception too.
        return true;
    }
}

// The path is returned whatever the answer to the question was; a later failure to open the file
// cannot change the result any more.
std::optional<QString> createDirectorySummaryWithQuestion(QWidget* window, ModalSeam& modal, const QString& folder,
                                                          bool english, const DirectorySummary::Launcher& launcher)
{
    const QString errorTitle = english ? QStringLiteral("Error") : QStringLiteral("错误");
    try {
        const Result<QString> path = DirectorySummary::writeSummaryOf(folder);
        // A returned error shows a fixed text and puts its detail in the log only, while an
        // exception, handled at the end, also shows its reason in the box.
        if (!path) {
            logger().error(QStringLiteral("创建Excel文件时出错: ") + path.error().describe());
            modal.critical(window, errorTitle, english ? QStringLiteral("Failed to create Excel file") : QStringLiteral("创建Excel文件失败"));
            return std::nullopt;
        }
        const QString text = english ? QStringLiteral("Directory summary table created:\n%1\n\nOpen now？\n\n💡 Tip: If WPS shows blank, "
                                                      "please wait a few seconds or manually reopen the file")
                                     : QStringLiteral("目录结构汇总表已生成：\n%1\n\n是否立即打开？\n\n💡 提示：如果WPS显示空白，请稍等几秒钟或手动重新打开文件");
        const auto answer = modal.ask(window, QMessageBox::Question, english ? QStringLiteral("Success") : QStringLiteral("生成成功"),
                                      text.arg(path.value()), QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            // The lambda runs after this function has returned, so file, language and launcher are
            // captured by value. The window is the timer's context, which cancels the call if the
            // window is destroyed first; the guard covers a window that disappears during the
            // opening itself. The seam is held as a plain pointer and has to outlive the timer.
            QPointer<QWidget> guard(window);
            ModalSeam* seam = &modal;
            const QString file = path.value();
            // One second after the answer, and the half second the opening waits itself.
            QTimer::singleShot(1500, window, [guard, seam, file, english, launcher] {
                const Status opened = DirectorySummary::_open_file(file, launcher);
                // Once the window is gone a failed opening is neither logged nor shown.
                if (!opened && guard) {
                    logger().error(QStringLiteral("打开文件失败: ") + opened.error().describe());
                    seam->warn(guard, english ? QStringLiteral("Warning") : QStringLiteral("提示"),
                               (english ? QStringLiteral("Cannot open file, please open manually:\n") : QStringLiteral("无法打开文件，请手动打开:\n"))
                                   + file);
                }
            });
        }
        return path.value();
    } catch (...) {
        const QString reason = Error::fromCurrentException().describe();
        logger().error(QStringLiteral("创建Excel文件时出错: ") + reason);
        modal.critical(window, errorTitle,
                       (english ? QStringLiteral("Failed to create Excel file: ") : QStringLiteral("创建Excel文件失败: ")) + reason);
        return std::nullopt;
    }
}

// Checks go from empty text over existence to being a directory, so each failure gets its own
// wording. The trimmed text, not the raw field, is what gets checked and passed on.
void generate_directory_summary(QWidget* window, ModalSeam& modal, const QString& outputField, bool english,
                                const DirectorySummary::Launcher& launcher)
{
    try {
        const QString folder = outputField.trimmed();
        if (folder.isEmpty()) {
            modal.warn(window, english ? QStringLiteral("Warning") : QStringLiteral("提示"),
                       english ? QStringLiteral("Please select a storage path first") : QStringLiteral("请先选择存储路径"));
            return;
        }
        const QFileInfo info(folder);
        if (!info.exists()) {
            modal.warn(window, english ? QStringLiteral("Error") : QStringLiteral("错误"),
                       english ? QStringLiteral("Selected path does not exist") : QStringLiteral("选择的路径不存在"));
            return;
        }
        if (!info.isDir()) {
            modal.warn(window, english ? QStringLiteral("Error") : QStringLiteral("错误"),
                       english ? QStringLiteral("Selected path is not a valid directory") : QStringLiteral("选择的路径不是一个有效的目录"));
            return;
        }
        // The returned path is dropped because the callee has already shown its own boxes,
        // including those for its failures.
        createDirectorySummaryWithQuestion(window, modal, folder, english, launcher);
    } catch (...) {
        const QString reason = Error::fromCurrentException().describe();
        logger().error(QStringLiteral("生成目录结构汇总表时出错: ") + reason);
        modal.critical(window, english ? QStringLiteral("Error") : QStringLiteral("错误"),
                       (english ? QStringLiteral("Generation failed: ") : QStringLiteral("生成失败: ")) + reason);
    }
}

} // namespace zev
