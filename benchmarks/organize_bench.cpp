// Throughput of a whole organise job against a local OpenAI-compatible server that answers at once:
// the engine's own overhead per file (pool, extraction, prompt, HTTP round trip, accumulator, checkpoint).
//
//   organize_benchmark                 runs 200 and 2000 files, each in a child process of its own
//   organize_benchmark --files N       one run over N generated text files
//
// Prints files per second and the peak resident memory of the run's process.

#include "engine/task_orchestrator.h"
#include "support/fake_openai_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int runOnce(int files)
{
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    // The configuration folder (checkpoint) and logs land in the temporary folder.
    QDir::setCurrent(root.path());
    qputenv("HOME", root.path().toUtf8());

    zev::test::FakeOpenAIServer server;
    // The server runs in this process: its request log would otherwise count toward the peak memory.
    server.setRequestLogging(false);
    const char* categories[] = {"工作文件", "学习资料", "技术开发", "个人文件", "商务资料"};
    for (int c = 0; c < 5; ++c)
        server.whenMessagesContain(QStringLiteral("TOPIC%1 ").arg(c),
            zev::test::FakeReply::text(QStringLiteral("{\"category\": \"%1\", \"subcategory\": \"general\", \"confidence\": 0.9}")
                                           .arg(QString::fromUtf8(categories[c]))));

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    QDir().mkpath(root.filePath(QStringLiteral("in")));
    for (int i = 0; i < files; ++i) {
        const QString path = root.filePath(QStringLiteral("in/file_%1.txt").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(QStringLiteral("TOPIC%1 document number %2 with a few words of content.\n").arg(i % 5).arg(i).toUtf8());
        list.push_back(path.toStdString());
    }

    zev::TaskOptions options = nlohmann::ordered_json::object();
    options["filelist"] = list;
    options["onlinemodel"] = "local";
    options["localapiserver"] = server.baseUrl().toStdString();
    options["localapikey"] = "bench";
    options["localmodel"] = "fake-model";
    options["enable_aggregation"] = false;
    options["params"] = nlohmann::ordered_json{{"custom_prompt", ""}};

    zev::TaskOrchestrator orchestrator(options);
    if (!orchestrator.init([](const QString& e) { std::fprintf(stderr, "init failed: %s\n", e.toUtf8().constData()); }))
        return 1;
    const qint64 rssBefore = statusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    const zev::OrganizedFiles result = orchestrator.organize({});
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("files=%d workers=%d classified=%lld seconds=%.2f files_per_second=%.0f rss_before_kib=%lld peak_rss_kib=%lld\n",
        files, orchestrator.max_worker, static_cast<long long>(result.classifiedCount()), seconds, files / seconds,
        static_cast<long long>(rssBefore), static_cast<long long>(statusKiB("VmHWM:")));
    return result.classifiedCount() == files ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--files"));
    if (at >= 0 && at + 1 < args.size())
        return runOnce(args.at(at + 1).toInt());

    int status = 0;
    for (const int files : {200, 2000}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(), {QStringLiteral("--files"), QString::number(files)});
        child.waitForFinished(-1);
        const QByteArray out = child.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("files="))
                std::printf("%s\n", line.constData());
        status |= child.exitCode();
    }
    return status;
}
