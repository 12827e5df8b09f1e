#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QWidget;

namespace zev {

class ModalSeam;

// The platform probes of the start-up system check. The program's layer asks the operating system; on
// systems other than Windows it detects no Windows version and loads no Windows library, so the check never
// asks for action there. Tests inject their own layer.
class SystemProbeLayer {
public:
    virtual ~SystemProbeLayer() = default;
    virtual QString osVersionText() const = 0;
    // The Windows major and minor version; nothing (with the reason in `error`) elsewhere.
    virtual std::optional<std::pair<int, int>> windowsVersion(QString* error) const = 0;
    virtual QString releaseText() const = 0;
    virtual bool loadLibrary(const QString& name) const = 0;
    virtual bool fileExists(const QString& path) const = 0;
    virtual QString absolutePath(const QString& relative) const = 0;
    // Hands a file to the system's default program; false with `error` on failure.
    virtual bool openWithDefaultProgram(const QString& path, QString* error) const = 0;
    // Starts a program elevated (the Windows shell's "runas"), without arguments, not waiting.
    virtual bool startElevated(const QString& path, QString* error) const = 0;

    static std::shared_ptr<SystemProbeLayer> platform();
};

struct SystemCheckResult {
    QString os_version;
    bool is_win7 = false;
    bool is_win8 = false;
    bool is_old_windows = false;
    bool ucrt_installed = false;
    bool vcruntime_installed = false;
    bool needs_action = false; // old Windows without the Universal C runtime
};

// One start-up system check. Never throws: each probe failure is printed and counts as "not found".
class SystemChecker {
public:
    explicit SystemChecker(std::shared_ptr<SystemProbeLayer> layer = SystemProbeLayer::platform());

    SystemCheckResult check_all();
    QString get_system_name() const;
    std::optional<QString> get_fix_guide_path() const;
    std::optional<QString> get_fix_script_path() const;

    const SystemProbeLayer& layer() const { return *m_layer; }

    QString os_version;
    bool is_win7 = false;
    bool is_win8 = false;
    bool is_old_windows = false;
    bool ucrt_installed = false;
    bool vcruntime_installed = false;

private:
    void check_ucrt();
    void check_vcruntime();
    std::optional<QString> firstExisting(std::initializer_list<const char*> names) const;

    std::shared_ptr<SystemProbeLayer> m_layer;
};

// (needs warning, result, checker).
std::tuple<bool, SystemCheckResult, std::shared_ptr<SystemChecker>>
check_system_on_startup(std::shared_ptr<SystemProbeLayer> layer = SystemProbeLayer::platform());
bool open_fix_guide(const SystemChecker& checker);
bool run_fix_script(const SystemChecker& checker);
QString get_warning_message(const SystemChecker& checker);
QString get_kb_download_url();

// The start-up step: when the check asks for it, shows the warning dialog (through `showDialog`, which
// returns "fix", "guide", "ignore", or nothing when closed) and carries out the choice. Boxes go through
// `modal`. Never throws; start-up goes on in every case.
using SystemWarningPrompt = std::function<std::optional<QString>(const QString& systemName)>;
void run_startup_system_check(ModalSeam& modal, std::shared_ptr<SystemProbeLayer> layer = SystemProbeLayer::platform(),
                              SystemWarningPrompt showDialog = {});

} // namespace zev
