// Throughput of a whole organise job against a local OpenAI-compatible server that answers at once:
// the engine's own overhead per file (pool, extraction, prompt, HTTP round trip, accumulator, checkpoint).
// Beside it, in the same run and against the same server, a plain loop does the least the job must do
// per file with as many threads as the job has workers: read the file, one chat-completions POST with a
// prompt of the job's size over a kept-alive libcurl handle per thread, parse the answer, append a
// record. The ratio of the two times is the job's own cost, independent of how busy the machine is.
//
//   organize_bench                 runs 200 and 2000 files, each in a child process of its own
//   organize_bench --files N       one run over N generated text files
//
// Prints files per second of the job and of the loop, their time ratio, the CPU time and context switches
// per file of each (the whole process's, the fake server's included) and the peak resident memory of the
// run's process (the job runs first, so the peak is the job's).

#include "engine/task_orchestrator.h"
#include "models/openai_chat_model.h"
#include "support/fake_openai_server.h"
#include "support/process_status.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// CPU time and context switches of the whole process (the fake server's threads included) so far.
struct ProcessUsage {
    double cpuSeconds = 0;
    long switches = 0;

    static ProcessUsage now()
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
    }
};

size_t collect(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The plain loop over the same files: `threads` threads, each with one easy handle kept alive; the
// prompt is padded so that a request is `requestBytes` long. Returns the seconds it took, or a negative
// value on a failure.
double plainLoopSeconds(const std::vector<std::string>& paths, int threads, const std::string& url, size_t requestBytes)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex recordsMutex;
    std::vector<std::pair<std::string, std::string>> records;
    records.reserve(paths.size());
    auto work = [&] {
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Authorization: Bearer bench");
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        std::string answer;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        for (size_t i = next++; i < paths.size() && !failed; i = next++) {
            QFile file(QString::fromStdString(paths[i]));
            if (!file.open(QIODevice::ReadOnly)) {
                failed = true;
                break;
            }
            std::string prompt = file.readAll().toStdString();
            const auto bodyWith = [](const std::string& text) {
                return nlohmann::json{{"model", "fake-model"},
                    {"messages", nlohmann::json::array({{{"role", "user"}, {"content", text}}})}}.dump();
            };
            std::string body = bodyWith(prompt);
            if (body.size() < requestBytes) {
                prompt.append(requestBytes - body.size(), 'x');
                body = bodyWith(prompt);
            }
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            answer.clear();
            long status = 0;
            if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK
                || status != 200) {
                failed = true;
                break;
            }
            const auto parsed = nlohmann::json::parse(answer, nullptr, false);
            const auto content = parsed.is_discarded() ? nlohmann::json() : parsed["choices"][0]["message"]["content"];
            const auto record = nlohmann::json::parse(content.is_string() ? content.get<std::string>() : std::string(), nullptr, false);
            if (record.is_discarded() || !record.contains("category")) {
                failed = true;
                break;
            }
            std::lock_guard lock(recordsMutex);
            records.emplace_back(paths[i], record["category"].get<std::string>());
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    };
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (auto& thread : pool)
        thread.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    return failed || records.size() != paths.size() ? -1.0 : seconds;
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
    // The size of the job's requests, for the plain loop's prompt: a rule that never matches, ahead of the
    // rules that answer, so that it sees every request.
    std::atomic<size_t> largestRequest{0};
    server.addRule([&largestRequest](const zev::test::RecordedRequest& r) {
        size_t seen = largestRequest.load();
        while (r.body.size() > seen && !largestRequest.compare_exchange_weak(seen, r.body.size())) {
        }
        return false;
    }, {});
    const char* categories[] = {"工作文件", "学习资料", "技术开发", "个人文件", "商务资料"};
    for (int c = 0; c < 5; ++c)
        server.whenMessagesContain(QStringLiteral("TOPIC%1 ").arg(c),
            zev::test::FakeReply::text(QStringLiteral("{\"category\": \"%1\", \"subcategory\": \"general\", \"confidence\": 0.9}")
                                           .arg(QString::fromUtf8(categories[c]))));

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::string> paths;
    QDir().mkpath(root.filePath(QStringLiteral("in")));
    for (int i = 0; i < files; ++i) {
        const QString path = root.filePath(QStringLiteral("in/file_%1.txt").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(QStringLiteral("TOPIC%1 document number %2 with a few words of content.\n").arg(i % 5).arg(i).toUtf8());
        list.push_back(path.toStdString());
        paths.push_back(path.toStdString());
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
    const qint64 rssBefore = zev::test::procStatusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    const ProcessUsage jobStart = ProcessUsage::now();
    const zev::OrganizedFiles result = orchestrator.organize({});
    const double seconds = clock.nsecsElapsed() / 1e9;
    const ProcessUsage jobEnd = ProcessUsage::now();
    const qint64 peak = zev::test::procStatusKiB("VmHWM:");
    const std::string url = zev::OpenAICompatibleChatModel::joinCompletionsUrl(server.baseUrl()).toStdString();
    const double loopSeconds = plainLoopSeconds(paths, orchestrator.max_worker, url, largestRequest.load());
    const ProcessUsage loopEnd = ProcessUsage::now();
    // CPU microseconds and context switches per file: on a machine shared with other work, wall time
    // includes waiting for a core, CPU time does not.
    const auto perFile = [files](double value) { return value / files; };
    std::printf("files=%d workers=%d classified=%lld seconds=%.2f files_per_second=%.0f loop_seconds=%.3f "
                "loop_files_per_second=%.0f job_to_loop=%.2f job_cpu_us_per_file=%.0f loop_cpu_us_per_file=%.0f "
                "job_switches_per_file=%.1f loop_switches_per_file=%.1f request_bytes=%zu rss_before_kib=%lld "
                "peak_rss_kib=%lld\n",
        files, orchestrator.max_worker, static_cast<long long>(result.classifiedCount()), seconds, files / seconds,
        loopSeconds, files / loopSeconds, seconds / loopSeconds, perFile((jobEnd.cpuSeconds - jobStart.cpuSeconds) * 1e6),
        perFile((loopEnd.cpuSeconds - jobEnd.cpuSeconds) * 1e6), perFile(double(jobEnd.switches - jobStart.switches)),
        perFile(double(loopEnd.switches - jobEnd.switches)), largestRequest.load(), static_cast<long long>(rssBefore),
        static_cast<long long>(peak));
    return result.classifiedCount() == files && loopSeconds > 0 ? 0 : 1;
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
