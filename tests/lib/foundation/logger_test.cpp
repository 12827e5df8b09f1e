#include "foundation/activity_tracker.h"
#include "foundation/folders.h"
#include "foundation/key_protector.h"
#include "foundation/logger.h"
#include "foundation/operation_timer.h"

#include "common/secret_scrubber.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::test {
namespace {

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Sends standard error into a file for the life of the object.
class CapturedStderr {
public:
    explicit CapturedStderr(const QString& path)
        : m_path(path)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    QString text()
    {
        restore();
        return readText(m_path);
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    QString m_path;
    int m_saved = -1;
};

TEST(Logger, WritesBothLayoutsWithChineseAndEmojiIntact)
{
    ScopedTestEnvironment env;
    CapturedStderr console(env.path(QStringLiteral("stderr.txt")));
    const QString message = QStringLiteral("✅ [Classifier] 分类完成 🔄 报告.docx");
    logger().info(message);
    logger().error(QStringLiteral("❌ [Checkpoint] 保存失败"));
    logger().flush();

    const QString appLog = QDir(env.home()).filePath(QStringLiteral(".local/share/zevorurud/logs/app.log"));
    EXPECT_EQ(logger().appLogPath(), appLog);
    const QString fileText = readText(appLog);
    const QString consoleText = console.text();

    const QRegularExpression detailed(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - zevorurud - INFO - \[logger_test\.cpp:\d+\] \[Thread-\d+\] - )")
                                      + QRegularExpression::escape(message) + QStringLiteral("$"),
                                      QRegularExpression::MultilineOption);
    EXPECT_TRUE(detailed.match(fileText).hasMatch()) << fileText.toStdString();
    const QRegularExpression standard(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - zevorurud - INFO - )")
            + QRegularExpression::escape(message) + QStringLiteral("$"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(standard.match(consoleText).hasMatch()) << consoleText.toStdString();
    // Each error record stands once in app.log.
    EXPECT_EQ(fileText.count(QStringLiteral("保存失败")), 1);
    EXPECT_TRUE(fileText.contains(QStringLiteral(" - ERROR - [logger_test.cpp:")));
}

TEST(Logger, StartsWithTheBanner)
{
    ScopedTestEnvironment env;
    logger().debug(QStringLiteral("first"));
    const QString text = readText(logger().appLogPath());
    const QStringList messages = [&] {
        QStringList out;
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.section(QStringLiteral("] - "), 1);
        return out;
    }();
    ASSERT_GE(messages.size(), 9);
    EXPECT_EQ(messages[0], QString(80, QLatin1Char('=')));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^========== 程序启动 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ==========$)"))
                    .match(messages[1])
                    .hasMatch());
    EXPECT_EQ(messages[2], QStringLiteral("日志文件位置: ") + logger().appLogPath());
    EXPECT_EQ(messages[3], QStringLiteral("崩溃日志位置: ") + get_log_paths().crash_log);
    EXPECT_EQ(messages[4], QStringLiteral("日志级别: 文件=DEBUG, 控制台=DEBUG"));
    EXPECT_TRUE(messages[6].startsWith(QStringLiteral("进程PID: ")));
    EXPECT_EQ(messages[7], QString(80, QLatin1Char('=')));
    EXPECT_EQ(messages[8], QStringLiteral("first"));
    EXPECT_EQ(QFileInfo(get_log_paths().crash_log).absolutePath(), QFileInfo(logger().appLogPath()).absolutePath());
}

// Cases that run one after another in one process each read their own app.log and activity.log: the shared
// logs follow the test environment's home instead of keeping the first case's (by then deleted) files.
TEST(Logger, EachTestEnvironmentWritesItsOwnLogs)
{
    {
        ScopedTestEnvironment first;
        logger().info(QStringLiteral("第一个用例"));
        { const auto scope = track(QStringLiteral("extract"), QStringLiteral("first.txt")); }
        EXPECT_TRUE(logger().appLogPath().startsWith(first.home() + QLatin1Char('/')));
    }
    ScopedTestEnvironment second;
    logger().info(QStringLiteral("第二个用例"));
    { const auto scope = track(QStringLiteral("extract"), QStringLiteral("second.txt")); }
    const QString appLog = logger().appLogPath();
    ASSERT_TRUE(appLog.startsWith(second.home() + QLatin1Char('/'))) << appLog.toStdString();
    const QString text = readText(appLog);
    EXPECT_TRUE(text.contains(QStringLiteral("第二个用例")));
    EXPECT_FALSE(text.contains(QStringLiteral("第一个用例")));
    EXPECT_TRUE(text.section(QLatin1Char('\n'), 0, 0).endsWith(QString(80, QLatin1Char('='))));
    const QString activity = readText(QDir(get_log_paths().log_dir).filePath(QStringLiteral("activity.log")));
    EXPECT_TRUE(activity.contains(QStringLiteral("second.txt"))) << activity.toStdString();
    EXPECT_FALSE(activity.contains(QStringLiteral("first.txt")));
}

TEST(Logger, AKeyNeverReachesAppLog)
{
    ScopedTestEnvironment env;
    // Opening a stored key registers it with the scrubber.
    ASSERT_TRUE(KeyProtector::unprotect(QStringLiteral("sk-live-1234567890abcdef")).ok());
    logger().warning(QStringLiteral("请求失败 key=sk-live-1234567890abcdef url=https://u:p@api.example.invalid/v1?api_key=zzz"));
    const QString text = readText(logger().appLogPath());
    EXPECT_FALSE(text.contains(QStringLiteral("sk-live-1234567890abcdef")));
    EXPECT_FALSE(text.contains(QStringLiteral("u:p@")));
    EXPECT_FALSE(text.contains(QStringLiteral("zzz")));
    EXPECT_TRUE(text.contains(QStringLiteral("请求失败 key=***")));
}

TEST(Logger, RunsConsoleOnlyWhenAppLogCannotBeOpened)
{
    ScopedTestEnvironment env;
    // The log folder's app.log is a folder: it cannot be opened as a file.
    QDir().mkpath(QDir(env.home()).filePath(QStringLiteral(".local/share/zevorurud/logs/app.log")));
    CapturedStderr console(env.path(QStringLiteral("stderr.txt")));
    logger().info(QStringLiteral("控制台仍然可用"));
    EXPECT_TRUE(logger().appLogPath().isEmpty());
    EXPECT_TRUE(console.text().contains(QStringLiteral("控制台仍然可用")));
}

TEST(Folders, FallBackToAPrivateTemporaryFolder)
{
    ScopedTestEnvironment env;
    const QString tmp = env.path(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    env.setVariable("TMPDIR", QFile::encodeName(tmp));
    const QString privateDir = QDir(tmp).filePath(QStringLiteral("zevorurud-%1").arg(::getuid()));

    EXPECT_EQ(user_data_dir(), QDir(env.home()).filePath(QStringLiteral(".local/share/zevorurud")));

    // An unwritable home (its .local is a file): the per-user folder in the temporary folder.
    QDir(QDir(env.home()).filePath(QStringLiteral(".local"))).removeRecursively();
    writeFile(QDir(env.home()).filePath(QStringLiteral(".local")), "not a folder");
    EXPECT_EQ(user_data_dir(), privateDir);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(privateDir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(user_log_dir(), QDir(privateDir).filePath(QStringLiteral("logs")));

    // A link planted under the private name is refused: another private folder of the user's own, never the
    // temporary folder itself, and nothing goes through the link.
    QDir(privateDir).removeRecursively();
    QDir().mkpath(env.path(QStringLiteral("elsewhere")));
    ASSERT_EQ(::symlink(QFile::encodeName(env.path(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(privateDir).constData()),
              0);
    const QString other = user_data_dir();
    EXPECT_EQ(other, private_temp_dir());
    EXPECT_NE(QFileInfo(other).absoluteFilePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_FALSE(other.startsWith(privateDir + QLatin1Char('/')));
    EXPECT_NE(other, privateDir);
    EXPECT_EQ(user_log_dir(), QDir(other).filePath(QStringLiteral("logs")));
    EXPECT_TRUE(QDir(env.path(QStringLiteral("elsewhere"))).isEmpty());
}

TEST(OperationTimer, ChoosesTheLevelByElapsedTimeAndFailure)
{
    ScopedTestEnvironment env;
    struct Case {
        double seconds;
        bool fails;
        const char* expected;
    };
    const Case cases[] = {
        { 0.25, false, " - DEBUG - .*⏱️ \\[完成\\] op-0 耗时=0\\.250s$" },
        { 6.0, false, " - INFO - .*⏱️ \\[完成\\] op-1 耗时=6\\.000s \\(较慢\\)$" },
        { 31.5, false, " - WARNING - .*⏱️ \\[慢操作\\] op-2 耗时=31\\.500s \\(>30s\\)$" },
        { 1.0, true, " - ERROR - .*⏱️ \\[异常\\] op-3 耗时=1\\.000s 异常=Timeout: 太慢$" },
    };
    int index = 0;
    for (const Case& c : cases) {
        double now = 100.0;
        const QString name = QStringLiteral("op-%1").arg(index++);
        try {
            OperationTimer timer(name, QStringLiteral("额外"), [&now] { return now; });
            now += c.seconds;
            if (c.fails) {
                Error e(QStringLiteral("Timeout"), QStringLiteral("太慢"));
                timer.failed(e);
                throw e;
            }
        } catch (const Error&) {
        }
        const QString text = readText(logger().appLogPath());
        EXPECT_TRUE(text.contains(QStringLiteral("⏱️ [开始] ") + name + QStringLiteral(" (额外) [Thread-")));
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.expected), QRegularExpression::MultilineOption).match(text).hasMatch())
            << c.expected;
    }
}

TEST(OperationTimer, LogFunctionCallPassesResultsAndFailuresOn)
{
    ScopedTestEnvironment env;
    EXPECT_EQ(log_function_call(QStringLiteral("zev::sum"), [] { return 42; }), 42);
    EXPECT_THROW(log_function_call(QStringLiteral("zev::fail"),
                                   [] { throw Error(QStringLiteral("OSError"), QStringLiteral("磁盘已满")); }),
                 Error);
    const QString text = readText(logger().appLogPath());
    EXPECT_TRUE(text.contains(QStringLiteral("📌 [调用] zev::sum")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(" - DEBUG - .*📌 \\[返回\\] zev::sum 耗时=\\d+\\.\\d{3}s$"),
                                   QRegularExpression::MultilineOption)
                    .match(text)
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(" - ERROR - .*📌 \\[异常\\] zev::fail 耗时=.* 错误=OSError: 磁盘已满$"),
                                   QRegularExpression::MultilineOption)
                    .match(text)
                    .hasMatch());
}

} // namespace
} // namespace zev::test
