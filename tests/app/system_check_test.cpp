#include "app/system_check.h"

#include "support/gui_scripted_modal.h"
#include "ui/dialogs/system_warning_dialog.h"

#include <QPushButton>
#include <QSet>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

// A Windows the test describes: its version, the libraries that load and the files beside the program.
class FakeProbes final : public SystemProbeLayer {
public:
    std::optional<std::pair<int, int>> version;
    QString release = QStringLiteral("10");
    QSet<QString> loadable;
    QSet<QString> files;
    bool openSucceeds = true;
    bool startSucceeds = true;
    mutable QStringList opened;
    mutable QStringList started;

    QString osVersionText() const override { return QStringLiteral("fake"); }
    std::optional<std::pair<int, int>> windowsVersion(QString* error) const override
    {
        if (!version && error)
            *error = QStringLiteral("no windows");
        return version;
    }
    QString releaseText() const override { return release; }
    bool loadLibrary(const QString& name) const override { return loadable.contains(name); }
    bool fileExists(const QString& path) const override { return files.contains(path); }
    QString absolutePath(const QString& relative) const override { return QStringLiteral("/prog/") + relative; }
    bool openWithDefaultProgram(const QString& path, QString*) const override
    {
        opened << path;
        return openSucceeds;
    }
    bool startElevated(const QString& path, QString*) const override
    {
        started << path;
        return startSucceeds;
    }
};

TEST(SystemCheckTest, DecisionsByVersionAndRuntimes)
{
    struct Case {
        const char* name;
        std::optional<std::pair<int, int>> version;
        QSet<QString> loadable;
        QSet<QString> files;
        bool needsAction;
        bool vcruntime;
        const char* systemName;
    };
    const QString ucrt = QStringLiteral("api-ms-win-crt-stdio-l1-1-0.dll");
    const Case cases[] = {
        { "not windows", std::nullopt, {}, {}, false, false, "Windows 10" },
        { "windows 10 without anything", std::pair { 10, 0 }, {}, {}, false, false, "Windows 10" },
        { "windows 7 with ucrt, no vc++", std::pair { 6, 1 }, { ucrt }, {}, false, false, "Windows 7" },
        { "windows 7 without ucrt", std::pair { 6, 1 }, {}, {}, true, false, "Windows 7" },
        { "windows 8.1 without ucrt", std::pair { 6, 3 }, {}, {}, true, false, "Windows 8/8.1" },
        { "windows 8 vc++ beside the program", std::pair { 6, 2 }, {}, { QStringLiteral("/prog/msvcp140.dll") }, true, true, "Windows 8/8.1" },
        { "windows 7 vc++ loads", std::pair { 6, 1 }, { QStringLiteral("vcruntime140_1.dll"), ucrt }, {}, false, true, "Windows 7" },
    };
    for (const Case& c : cases) {
        auto probes = std::make_shared<FakeProbes>();
        probes->version = c.version;
        probes->loadable = c.loadable;
        probes->files = c.files;
        auto [needsWarning, result, checker] = check_system_on_startup(probes);
        EXPECT_EQ(needsWarning, c.needsAction) << c.name;
        EXPECT_EQ(result.needs_action, c.needsAction) << c.name;
        EXPECT_EQ(result.vcruntime_installed, c.vcruntime) << c.name;
        EXPECT_EQ(checker->get_system_name(), QString::fromLatin1(c.systemName)) << c.name;
    }
    // The program's own layer finds nothing on this system.
    auto [needsWarning, result, checker] = check_system_on_startup();
    EXPECT_FALSE(needsWarning);
    EXPECT_FALSE(result.is_old_windows);
}

TEST(SystemCheckTest, StartupChoicesCarryOutTheirAction)
{
    struct Case {
        const char* name;
        std::optional<QString> action;
        QSet<QString> files;
        QString expectedBoxTitle; // empty: no box
        bool started;
        bool opened;
    };
    const QString script = QStringLiteral("/prog/一键修复运行环境.bat");
    const QString guide = QStringLiteral("/prog/../Windows7-8用户必读.txt");
    const Case cases[] = {
        { "fix with script", QStringLiteral("fix"), { script }, QStringLiteral("提示"), true, false },
        { "fix without script", QStringLiteral("fix"), {}, QStringLiteral("提示"), false, false },
        { "guide with file", QStringLiteral("guide"), { guide }, QString(), false, true },
        { "guide without file", QStringLiteral("guide"), {}, QStringLiteral("安装指南"), false, false },
        { "ignore", QStringLiteral("ignore"), {}, QString(), false, false },
        { "closed", std::nullopt, {}, QString(), false, false },
    };
    for (const Case& c : cases) {
        auto probes = std::make_shared<FakeProbes>();
        probes->version = std::pair { 6, 1 };
        probes->files = c.files;
        ScriptedModalSeam modal;
        QString askedFor;
        run_startup_system_check(modal, probes, [&](const QString& systemName) {
            askedFor = systemName;
            return c.action;
        });
        EXPECT_EQ(askedFor, QStringLiteral("Windows 7")) << c.name;
        EXPECT_EQ(!probes->started.isEmpty(), c.started) << c.name;
        EXPECT_EQ(!probes->opened.isEmpty(), c.opened) << c.name;
        if (c.expectedBoxTitle.isEmpty()) {
            EXPECT_TRUE(modal.shown().empty()) << c.name;
        } else {
            ASSERT_EQ(modal.shown().size(), 1u) << c.name;
            EXPECT_EQ(modal.shown().front().title, c.expectedBoxTitle) << c.name;
        }
    }
    ScriptedModalSeam modal;
    auto probes = std::make_shared<FakeProbes>();
    probes->version = std::pair { 6, 1 };
    run_startup_system_check(modal, probes, [](const QString&) { return QStringLiteral("guide"); });
    ASSERT_EQ(modal.shown().size(), 1u);
    EXPECT_TRUE(modal.shown().front().text.contains(QStringLiteral("/vs/17/release/vc_redist.x64.exe")));
    EXPECT_TRUE(modal.shown().front().text.contains(QStringLiteral("/zh-cn/download/details.aspx?id=49984")));

    // A new Windows never asks.
    probes->version = std::pair { 10, 0 };
    bool asked = false;
    run_startup_system_check(modal, probes, [&](const QString&) {
        asked = true;
        return std::optional<QString>();
    });
    EXPECT_FALSE(asked);
}

TEST(SystemCheckTest, WarningDialogRecordsTheButton)
{
    SystemWarningDialog dialog(QStringLiteral("Windows 8/8.1"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统环境检查"));
    EXPECT_TRUE(dialog.text_area->toPlainText().contains(QStringLiteral("Windows 8/8.1")));
    EXPECT_FALSE(dialog.get_user_action());
    dialog.guide_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.get_user_action(), QStringLiteral("guide"));

    SimpleSystemWarningDialog simple(QStringLiteral("<b>x</b>"));
    simple.ignore_button->click();
    EXPECT_EQ(simple.get_user_action(), QStringLiteral("ignore"));
}

} // namespace
} // namespace zev::test
