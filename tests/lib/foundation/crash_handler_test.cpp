#include "foundation/crash_handler.h"
#include "foundation/crash_presenter.h"
#include "foundation/logger.h"
#include "foundation/thread_registry.h"

#include "common/secret_scrubber.h"
#include "support/scoped_environment.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zev::test {
namespace {

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct RecordingPresenter final : CrashPresenter {
    struct Shown {
        QString title, message, details;
    };
    std::vector<Shown> shown;
    void showErrorDialog(const QString& title, const QString& message, const QString& details) override
    {
        shown.push_back({ title, message, details });
    }
};

class CrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        presenter = std::make_shared<RecordingPresenter>();
        setCrashPresenter(presenter);
    }
    void TearDown() override { setCrashPresenter(nullptr); }
    QString crashLog() const { return readText(get_crash_log_path()); }

    ScopedTestEnvironment env;
    std::shared_ptr<RecordingPresenter> presenter;
};

TEST_F(CrashHandlerTest, ANativeFaultLeavesADumpAndNoExitLine)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        init_crash_handler();
        ::raise(SIGSEGV);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const QString text = crashLog();
    EXPECT_TRUE(text.contains(QStringLiteral("] 程序启动")));
    EXPECT_TRUE(text.contains(QStringLiteral("致命错误: SIGSEGV")));
    EXPECT_TRUE(text.contains(QStringLiteral("的堆栈 (最近的调用在前):")));
    EXPECT_FALSE(text.contains(QStringLiteral("程序正常退出")));
}

TEST_F(CrashHandlerTest, TwoInitsWriteOneStartBlockAndExitWritesOneLine)
{
    init_crash_handler();
    init_crash_handler();
    on_exit();
    on_exit();
    const QString text = crashLog();
    EXPECT_EQ(text.count(QStringLiteral("] 程序启动")), 1);
    EXPECT_EQ(text.count(QStringLiteral("程序正常退出")), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\n={80}\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 程序启动\n={80}\n操作系统: )"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\n\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 程序正常退出\n$)")).match(text).hasMatch());
    EXPECT_TRUE(text.contains(QStringLiteral("内存: 总计 ")));
    EXPECT_TRUE(text.contains(QStringLiteral("进程内存: RSS ")));
}

TEST_F(CrashHandlerTest, RecordSectionsFollowTheirRules)
{
    ThreadRegistry::registerMainThread();
    const QString bare = format_crash_record(QString(), QStringLiteral("boom"), {});
    EXPECT_FALSE(bare.contains(QStringLiteral("【上下文】")));
    EXPECT_TRUE(bare.contains(QStringLiteral("【错误类型】\nUnknown: boom\n\n【堆栈追踪】\n\n【系统信息】\n")));
    EXPECT_TRUE(bare.contains(QStringLiteral("【崩溃时各线程正在处理】\n  (无进行中的受追踪操作)\n")));
    EXPECT_TRUE(bare.contains(QStringLiteral("【所有线程堆栈】\n\n--- 线程 ")));
    EXPECT_TRUE(bare.endsWith(QString(80, QLatin1Char('=')) + QLatin1Char('\n')));
    EXPECT_TRUE(bare.startsWith(QLatin1Char('\n') + QString(80, QLatin1Char('=')) + QStringLiteral("\n崩溃时间: ")));

    const QString full = format_crash_record(QStringLiteral("OSError"), QStringLiteral("磁盘已满"),
                                             { QStringLiteral("frame 1"), QStringLiteral("frame 2") },
                                             QStringLiteral("第一行\n第二行"));
    EXPECT_TRUE(full.contains(QStringLiteral("\n\n【上下文】\n第一行\n第二行\n\n【错误类型】\nOSError: 磁盘已满\n\n【堆栈追踪】\nframe 1\nframe 2\n")));
    EXPECT_TRUE(full.contains(QStringLiteral("当前线程: MainThread (ID: ")));

    // Six live threads: the all-stacks section is skipped.
    std::atomic<int> ready { 0 };
    std::atomic<bool> release { false };
    std::vector<std::thread> workers;
    for (int i = 0; i < 5; ++i) {
        workers.emplace_back([&, i] {
            ThreadRegistry::Scope named(QStringLiteral("Worker-%1").arg(i), i == 0);
            ++ready;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    while (ready < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const QString busy = format_crash_record(QStringLiteral("E"), QStringLiteral("x"), {});
    release = true;
    for (auto& w : workers)
        w.join();
    EXPECT_TRUE(busy.contains(QStringLiteral("活动线程数: 6\n")));
    EXPECT_TRUE(busy.contains(QStringLiteral("  - Worker-0 (daemon: True, alive: True)")));
    EXPECT_TRUE(busy.contains(QStringLiteral("  - Worker-1 (daemon: False, alive: True)")));
    EXPECT_TRUE(busy.contains(QStringLiteral("【所有线程堆栈】\n跳过（多线程环境，活动线程数: 6，当前线程: MainThread）\n"
                                             "提示：在多线程环境下获取所有线程堆栈可能导致 access violation")));
}

TEST_F(CrashHandlerTest, TheDialogIsChosenByTheErrorKind)
{
    struct Case {
        const char* kind;
        const char* text;
        const char* title;
    };
    const Case cases[] = {
        { "ConnectionError", "refused", "网络连接失败" },
        { "SocketError", "Connection reset by peer", "网络连接失败" },
        { "OSError", "Connection reset by peer", "程序发生错误" },
        { "Timeout", "after 60 s", "网络请求超时" },
        { "ProxyError", "bad gateway", "代理连接失败" },
        { "SSLError", "certificate", "SSL/TLS 错误" },
        { "HTTPError", "500", "网络请求失败" },
        { "NetworkError", "down", "网络请求失败" },
        { "RuntimeError", "bad state", "程序发生错误" },
        { "MemoryError", "out of memory", "程序发生错误" },
    };
    for (const Case& c : cases) {
        presenter->shown.clear();
        handle_gui_exception(Error(QString::fromUtf8(c.kind), QString::fromUtf8(c.text)));
        ASSERT_EQ(presenter->shown.size(), 1u) << c.kind;
        EXPECT_EQ(presenter->shown[0].title, QString::fromUtf8(c.title)) << c.kind;
    }
    const auto& crash = presenter->shown[0];
    EXPECT_TRUE(crash.message.startsWith(QStringLiteral("程序运行时发生了一个错误:\nMemoryError: out of memory\n\n💡 建议: ")));
    EXPECT_TRUE(crash.details.contains(QStringLiteral("上下文: 程序运行时发生未捕获的异常")));
    EXPECT_TRUE(crash.details.contains(QStringLiteral("\n\n堆栈追踪:\n")));

    presenter->shown.clear();
    show_network_error_dialog(Error(QStringLiteral("ConnectionError"), QStringLiteral("refused")),
                              QStringLiteral("https://api.example.invalid/v1?key=sk-abcdef"));
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].message,
              QStringLiteral("无法连接到服务器，请检查您的网络连接。\n\n💡 建议: 请检查网络连接后重启软件重试"));
    EXPECT_EQ(presenter->shown[0].details, QStringLiteral("错误类型: ConnectionError\n错误信息: refused\n请求地址: "
                                                          "https://api.example.invalid/v1?***"));
    EXPECT_EQ(crashLog().count(QStringLiteral("【上下文】\n全局未捕获异常")), 10);
}

TEST_F(CrashHandlerTest, AWorkerThreadFailureWritesARecordAndShowsNothing)
{
    std::atomic<bool> after { false };
    std::thread worker([&] {
        thread_exception_handler(QStringLiteral("Worker-3"), [] { throw Error(QStringLiteral("ValueError"), QStringLiteral("坏数据")); });
        after = true;
    });
    worker.join();
    EXPECT_TRUE(after) << "the guard ends the thread body, not the process";
    QCoreApplication::processEvents();
    EXPECT_TRUE(presenter->shown.empty());
    const QString text = crashLog();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(【上下文】\n线程 'Worker-3' \(ID: \d+\) 中发生异常\n\n【错误类型】\nValueError: 坏数据)"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_TRUE(readText(logger().appLogPath()).contains(QStringLiteral(" - CRITICAL - ")));
    EXPECT_TRUE(readText(logger().appLogPath()).contains(QStringLiteral("线程异常 [Worker-3]:\nValueError: 坏数据")));

    // A dialog asked for on another thread is shown by the GUI thread.
    std::thread([] { show_error_dialog(QStringLiteral("标题"), QStringLiteral("消息")); }).join();
    EXPECT_TRUE(presenter->shown.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].title, QStringLiteral("标题"));
}

TEST_F(CrashHandlerTest, OnlyThreadRelatedQtWarningsAreLogged)
{
    init_crash_handler();
    qWarning("QThread: Destroyed while thread is still running");
    qWarning("QPixmap: an ordinary warning");
    qCritical("critical trouble");
    const QString text = readText(logger().appLogPath());
    EXPECT_TRUE(text.contains(QStringLiteral(" - WARNING - ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Qt Warning: QThread: Destroyed while thread is still running")));
    EXPECT_FALSE(text.contains(QStringLiteral("ordinary warning")));
    EXPECT_TRUE(text.contains(QStringLiteral("Qt Critical: critical trouble (at ")));
}

TEST_F(CrashHandlerTest, KeysNeverReachTheCrashLog)
{
    SecretScrubber::registerSecret(QStringLiteral("sk-registered-999"));
    write_crash_log(QStringLiteral("HTTPError"), QStringLiteral("401 for sk-registered-999 at https://u:pw@h.invalid/x?token=t"),
                    { QStringLiteral("Authorization: Bearer abc.def") }, QStringLiteral("上下文 sk-registered-999"));
    const QString text = crashLog();
    EXPECT_TRUE(text.contains(QStringLiteral("【错误类型】")));
    for (const char* secret : { "sk-registered-999", "u:pw@", "token=t", "abc.def" })
        EXPECT_FALSE(text.contains(QString::fromUtf8(secret))) << secret;
}

TEST_F(CrashHandlerTest, ProtectedRunsRecordTheirChainAndSafeRunsGiveTheDefault)
{
    EXPECT_EQ(get_current_context(), QStringLiteral("无"));
    EXPECT_THROW(CrashContext::run(QStringLiteral("整理"),
                                   [] {
                                       EXPECT_EQ(get_current_context(), QStringLiteral("整理"));
                                       CrashContext::run(QStringLiteral("分类"), []() -> int { throw Error(QStringLiteral("OSError"), QStringLiteral("x")); });
                                   }),
                 Error);
    EXPECT_EQ(get_current_context(), QStringLiteral("无"));
    EXPECT_TRUE(crashLog().contains(QStringLiteral("【上下文】\n操作链: 整理 -> 分类\n")));

    EXPECT_THROW(crash_protected(QStringLiteral("load"), []() -> int { throw std::runtime_error("bad"); }), std::runtime_error);
    EXPECT_TRUE(crashLog().contains(QStringLiteral("【上下文】\n在函数 'load' 中发生异常\n\n【错误类型】\nRuntimeError: bad")));

    const int value = safe_execute(QStringLiteral("parse"), []() -> int { throw Error(QStringLiteral("Timeout"), QStringLiteral("slow")); },
                                   true, -1);
    EXPECT_EQ(value, -1);
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].title, QStringLiteral("网络请求超时"));
    EXPECT_TRUE(readText(logger().appLogPath()).contains(QStringLiteral("❌ [parse] 发生异常: Timeout: slow")));
    EXPECT_TRUE(crashLog().contains(QStringLiteral("【上下文】\n函数 'parse'\n")));

    safe_execute_async(QStringLiteral("bg"), [] { throw Error(QStringLiteral("OSError"), QStringLiteral("y")); }, false);
    EXPECT_TRUE(readText(logger().appLogPath()).contains(QStringLiteral("❌ [异步-bg] 发生异常: OSError: y")));
    EXPECT_TRUE(crashLog().contains(QStringLiteral("【上下文】\n异步函数 'bg'\n")));
    EXPECT_EQ(presenter->shown.size(), 1u);

    log_operation(QStringLiteral("开始整理"), QStringLiteral("3 个文件"));
    EXPECT_TRUE(readText(logger().appLogPath()).contains(QStringLiteral("[操作] 开始整理: 3 个文件")));
}

} // namespace
} // namespace zev::test
