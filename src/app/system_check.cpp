/*
 * Checks at start-up whether an old Windows lacks the Universal C runtime and, if so, carries out
 * the user's choice of repair. Every question to the operating system goes through a probe layer;
 * the one built here reports no Windows version, so with it the check ends without a dialog. The
 * checker reads the version on construction, and its full check then fills the runtime flags and
 * derives the verdict from them. The start-up step at the end drives this, and the same checker is
 * then used to find and open the guide or the repair script. Probe failures are printed to
 * standard output, while the user's choice and dialog failures go to the logger.
 */
#include "app/system_check.h"

#include "app/web_addresses.h"
#include "common/error.h"
#include "foundation/logger.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/dialogs/system_warning_dialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

#include <cstdio>

namespace zev {

namespace {

void printLine(const QString& text)
{
    // The length is passed explicitly and the stream is flushed at once, so the line is out even
    // if the process ends abruptly later.
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// The probes of a system without Windows: no Windows version, no Windows libraries.
class NonWindowsProbeLayer final : public SystemProbeLayer {
public:
    QString osVersionText() const override { return QSysInfo::kernelVersion(); }
    std::optional<std::pair<int, int>> windowsVersion(QString* error) const override
    {
        // Callers may pass null when they don't want the reason.
        if (error)
            *error = QStringLiteral("不是 Windows 系统 (") + QSysInfo::kernelType() + QStringLiteral(")");
        return std::nullopt;
    }
    QString releaseText() const override { return QSysInfo::productVersion(); }
    bool loadLibrary(const QString&) const override { return false; }
    bool fileExists(const QString& path) const override { return QFileInfo(path).isFile(); }
    QString absolutePath(const QString& relative) const override
    {
        // Relative names resolve against the current working directory, not the program's own
        // folder. Cleaning folds the parent steps: with /opt/app/bin as current directory,
        // "../a.bat" becomes /opt/app/a.bat.
        return QDir::cleanPath(QDir::current().absoluteFilePath(relative));
    }
    bool openWithDefaultProgram(const QString& path, QString* error) const override
    {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            return true;
        if (error)
            *error = QStringLiteral("系统无法打开 ") + path;
        return false;
    }
    bool startElevated(const QString&, QString* error) const override
    {
        if (error)
            *error = QStringLiteral("此系统不支持以管理员身份启动");
        return false;
    }
};

} // namespace

std::shared_ptr<SystemProbeLayer> SystemProbeLayer::platform()
{
    return std::make_shared<NonWindowsProbeLayer>();
}

// A null layer falls back to the platform's, so m_layer is always set. The body must use m_layer,
// because the parameter may have been moved from.
SystemChecker::SystemChecker(std::shared_ptr<SystemProbeLayer> layer)
    : m_layer(layer ? std::move(layer) : SystemProbeLayer::platform())
{
    os_version = m_layer->osVersionText();
    QString error;
    const auto version = m_layer->windowsVersion(&error);
    if (!version) {
        printLine(QStringLiteral("检测系统版本失败: ") + error);
        // All version flags stay false here, so needs_action can't become true and
        // get_system_name() uses the release text.
        return;
    }
    is_win7 = *version == std::pair { 6, 1 };
    // Windows 8 reports 6.2 and 8.1 reports 6.3; both count as one case. Version 10.0 matches
    // neither test and is not old.
    is_win8 = *version == std::pair { 6, 2 } || *version == std::pair { 6, 3 };
    is_old_windows = is_win7 || is_win8;
}

// One library that loads is enough, and the search stops there. If none loads or a probe throws,
// the flag keeps its value of false.
void SystemChecker::check_ucrt()
{
    try {
        for (const char* name : { "api-ms-win-crt-runtime-l1-1-0.dll", "api-ms-win-crt-stdio-l1-1-0.dll",
                                  "api-ms-win-core-path-l1-1-0.dll" }) {
            if (m_layer->loadLibrary(QString::fromLatin1(name))) {
                ucrt_installed = true;
                return;
            }
        }
    } catch (...) {
        printLine(QStringLiteral("检查 UCRT 失败: ") + Error::fromCurrentException().describe());
    }
}

void SystemChecker::check_vcruntime()
{
    try {
        static const char* const names[] = { "vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll" };
        for (const char* name : names) {
            // The first pass looks for the files in the current directory, without loading
            // anything; only when none is there does the second pass ask the loader. As above, one
            // hit out of three settles it.
            if (m_layer->fileExists(m_layer->absolutePath(QString::fromLatin1(name)))) {
                vcruntime_installed = true;
                return;
            }
        }
        for (const char* name : names) {
            if (m_layer->loadLibrary(QString::fromLatin1(name))) {
                vcruntime_installed = true;
                return;
            }
        }
    } catch (...) {
        printLine(QStringLiteral("检查 VC++ Runtime 失败: ") + Error::fromCurrentException().describe());
    }
}

SystemCheckResult SystemChecker::check_all()
{
    check_ucrt();
    check_vcruntime();
    SystemCheckResult result;
    result.os_version = os_version;
    result.is_win7 = is_win7;
    result.is_win8 = is_win8;
    result.is_old_windows = is_old_windows;
    result.ucrt_installed = ucrt_installed;
    result.vcruntime_installed = vcruntime_installed;
    // The VC++ runtime is reported but does not count: Windows 7 with the UCRT present and
    // vcruntime missing gives false.
    result.needs_action = is_old_windows && !ucrt_installed;
    return result;
}

QString SystemChecker::get_system_name() const
{
    if (is_win7)
        return QStringLiteral("Windows 7");
    if (is_win8)
        return QStringLiteral("Windows 8/8.1");
    return QStringLiteral("Windows ") + m_layer->releaseText();
}

// The order of the names is the order of preference, and the path returned is already absolute.
// The names may hold Chinese text, hence the UTF-8 conversion.
std::optional<QString> SystemChecker::firstExisting(std::initializer_list<const char*> names) const
{
    for (const char* name : names) {
        const QString path = m_layer->absolutePath(QString::fromUtf8(name));
        if (m_layer->fileExists(path))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> SystemChecker::get_fix_guide_path() const
{
    // Both names are tried in the current directory before either is tried in its parent.
    return firstExisting({ "运行环境问题完全解决方案.txt", "Windows7-8用户必读.txt", "../运行环境问题完全解决方案.txt",
                           "../Windows7-8用户必读.txt" });
}

std::optional<QString> SystemChecker::get_fix_script_path() const
{
    return firstExisting({ "一键修复运行环境.bat", "../一键修复运行环境.bat" });
}

// The checker is handed back with the result so that the caller can go on using the same layer for
// the guide and the script.
std::tuple<bool, SystemCheckResult, std::shared_ptr<SystemChecker>> check_system_on_startup(std::shared_ptr<SystemProbeLayer> layer)
{
    auto checker = std::make_shared<SystemChecker>(std::move(layer));
    const SystemCheckResult result = checker->check_all();
    return { result.needs_action, result, checker };
}

// False means either that no guide was found, which prints nothing, or that opening it failed,
// which prints the reason.
bool open_fix_guide(const SystemChecker& checker)
{
    const auto guide = checker.get_fix_guide_path();
    if (!guide)
        return false;
    QString error;
    if (checker.layer().openWithDefaultProgram(*guide, &error))
        return true;
    printLine(QStringLiteral("打开指南失败: ") + error);
    return false;
}

bool run_fix_script(const SystemChecker& checker)
{
    const auto script = checker.get_fix_script_path();
    if (!script)
        return false;
    QString error;
    // True says only that the script was started, not that the repair finished or worked.
    if (checker.layer().startElevated(*script, &error))
        return true;
    printLine(QStringLiteral("运行修复脚本失败: ") + error);
    return false;
}

QString get_kb_download_url()
{
    return WebAddresses::kb2999226Download();
}

QString get_warning_message(const SystemChecker& checker)
{
    return QStringLiteral("检测到您的系统为 ") + checker.get_system_name() + QStringLiteral("。\n\n")
        + QStringLiteral("为了确保程序正常运行，需要安装以下系统组件：\n")
        + QStringLiteral("1. Visual C++ 运行时库\n2. Windows 更新补丁 KB2999226\n\n")
        + QStringLiteral("您可以选择：\n• 立即修复：自动安装（需要管理员权限）\n• 查看指南：按步骤手动安装\n• 忽略：继续运行（可能出错）\n\n")
        + QStringLiteral("安装完成后需要重启程序。");
}

void run_startup_system_check(ModalSeam& modal, std::shared_ptr<SystemProbeLayer> layer, SystemWarningPrompt showDialog)
{
    try {
        const auto [needsWarning, result, checker] = check_system_on_startup(std::move(layer));
        if (!needsWarning)
            return;
        // The real dialog is the default only when no prompt was passed in, so a caller can supply
        // the answer without opening a window.
        if (!showDialog) {
            showDialog = [](const QString& systemName) -> std::optional<QString> {
                SystemWarningDialog dialog(systemName);
                // Nothing is returned for a rejected dialog, which keeps closing it distinct from
                // choosing to ignore the warning.
                if (dialog.exec() != QDialog::Accepted)
                    return std::nullopt;
                return dialog.get_user_action();
            };
        }
        const std::optional<QString> action = showDialog(checker->get_system_name());
        if (!action)
            return; // closed with the window's close button
        if (*action == QStringLiteral("fix")) {
            logger().info(QStringLiteral("用户选择立即修复，启动修复脚本"));
            if (run_fix_script(*checker))
                modal.inform(nullptr, QStringLiteral("提示"),
                             QStringLiteral("修复脚本已启动。\n\n请在安装完成后重启本程序。\n\n程序将在您点击确定后继续运行，但可能会遇到错误。"));
            else
                // Without a repair script the user still needs the download pages.
                modal.warn(nullptr, QStringLiteral("提示"),
                           QStringLiteral("未能启动修复脚本。\n\n请点击“查看指南”按步骤手动安装所需组件。"));
        } else if (*action == QStringLiteral("guide")) {
            logger().info(QStringLiteral("用户选择查看指南"));
            // The box with the download addresses stands in for the guide, whether it is missing
            // or could not be opened.
            if (!open_fix_guide(*checker))
                modal.inform(nullptr, QStringLiteral("安装指南"),
                             QStringLiteral("请访问微软官方下载页面安装以下组件：\n\n1. Visual C++ Redistributable:\n   ")
                                 + WebAddresses::vcRedistDownload()
                                 + QStringLiteral("\n\n2. Windows 更新 KB2999226:\n   ") + WebAddresses::kb2999226Download()
                                 + QStringLiteral("\n\n安装完成后请重启程序。"));
        } else {
            // Any answer other than "fix" or "guide" lands here and counts as ignoring.
            logger().warning(QStringLiteral("用户选择忽略系统警告，继续运行"));
        }
    } catch (...) {
        // Whatever the check, the dialog or a box throws ends here, so start-up continues.
        logger().error(QStringLiteral("系统检查对话框出错: ") + Error::fromCurrentException().describe());
    }
}

} // namespace zev
