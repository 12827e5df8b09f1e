// Tokens per second of the built-in text model beside llama-server of the same llama.cpp build: both load
// the same generated GGUF model (a llama layout whose weights script an endless answer, large enough that
// the arithmetic of each token sets the pace) with the same thread count and generate the same number of
// tokens greedily after the same prompt. The built-in figure is the generation alone (a run of one token
// is subtracted from a run of n + 1); llama-server reports its own generation speed.
// Goal: the built-in model reaches at least 0.95 of llama-server's speed.
// Usage: builtin_model_speed_bench [threads, default 2] [tokens, default 128] [rounds, default 3]
#include "models/http_client.h"
#include "models/llama_runtime.h"
#include "support/tiny_gguf.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds a loopback socket to port 0, so that the kernel picks an unused port, and reads the choice
// back with getsockname. The socket is closed before returning because llama-server has to bind
// that port itself.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The empty braces leave sin_port at 0, which is the request for a port of the kernel's
    // choosing.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// Sorts its own copy, so the caller's vector stays in round order. The vector must hold at least
// one value. An even count gives the upper of the two middle values: 10, 12, 14, 16 gives index 2,
// so 14.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens a new session on each call, with the loading left outside the timing. What the short and
// the long run share, such as handling the prompt, drops out in the subtraction: 0.5 s for one
// token and 4.5 s for 129 give 128 / 4.0 = 32 tokens/s.
double builtinSpeed(const QString& modelPath, int threads, int tokens, const zev::ChatMessages& chat)
{
    zev::TextModelLoadParams load;
    load.model_path = modelPath;
    // Same context size as the -c argument given to llama-server.
    load.n_ctx = 2048;
    load.n_threads = threads;
    const auto session = zev::openLlamaTextModel(load);
    const auto seconds = [&](int count) {
        zev::CompletionParams params;
        params.max_tokens = count;
        params.temperature = 0;
        QElapsedTimer timer;
        timer.start();
        (void)session->complete(chat, params);
        return double(timer.nsecsElapsed()) / 1e9;
    };
    (void)seconds(8); // warm-up
    const double one = seconds(1);
    const double many = seconds(tokens + 1);
    // The lower bound keeps the divisor above zero when timer noise makes the long run look no
    // longer than the short one.
    return double(tokens) / std::max(1e-9, many - one);
}

// Returns 0 when the request fails, and main stores that 0 as the round's figure, so it counts in
// the median.
double serverSpeed(const QString& url, const std::string& prompt, int tokens)
{
    zev::HttpClient client;
    zev::HttpRequest request;
    request.url = url + QStringLiteral("/completion");
    request.headers.emplace_back("Content-Type", "application/json");
    // ignore_eos keeps the server generating up to n_predict, and cache_prompt off makes it work
    // through the prompt afresh on each request.
    request.body = QByteArray::fromStdString(nlohmann::json{{"prompt", prompt}, {"n_predict", tokens}, {"temperature", 0},
                                                            {"ignore_eos", true}, {"cache_prompt", false}}
                                                 .dump());
    // The answer is not streamed, so nothing arrives until the last token is done; the limit has
    // to cover the whole generation.
    request.read_limit_s = 600;
    const auto sent = client.send(request);
    if (!sent.ok() || sent.value().status != 200) {
        std::fprintf(stderr, "llama-server did not answer: %s\n", sent.ok() ? sent.value().body.constData() : qPrintable(sent.error().text()));
        return 0;
    }
    const auto answer = nlohmann::json::parse(sent.value().body.toStdString());
    return answer["timings"]["predicted_per_second"].get<double>();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
    const int tokens = argc > 2 ? std::atoi(argv[2]) : 128;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    // Must outlive both readers of the model, since the directory is deleted with this object.
    QTemporaryDir dir;
    const QString modelPath = dir.filePath(QStringLiteral("bench.gguf"));
    zev::test::TinyGgufRecipe recipe;
    recipe.answer_pieces = {"Hello", " again"};
    recipe.repeat_last_piece = true;
    recipe.embedding = 768;
    recipe.feed_forward = 2048;
    recipe.layers = 8;
    if (!zev::test::writeTinyGguf(modelPath, recipe)) {
        std::fprintf(stderr, "cannot write the model\n");
        return 1;
    }
    std::printf("model: %s (%.1f MB), %d threads, %d tokens, %d rounds\n", qPrintable(modelPath),
                double(QFileInfo(modelPath).size()) / 1048576.0, threads, tokens, rounds);

    const zev::ChatMessages chat{zev::ChatMessage::system(QStringLiteral("You sort files.")),
                                 zev::ChatMessage::user(QStringLiteral("Which folder for report-2024.pdf?"))};
    // The /completion endpoint applies no chat template, so the messages are turned into ChatML
    // text here.
    const std::string prompt = zev::formatChatPrompt("chatml", chat).value();

    const int port = freePort();
    QProcess server;
    server.setProgram(QStringLiteral(ZEV_LLAMA_SERVER));
    // One slot (-np 1) leaves the whole context to the single request; -t and -tb set the threads
    // for generation and for prompt processing.
    server.setArguments({QStringLiteral("-m"), modelPath, QStringLiteral("-t"), QString::number(threads), QStringLiteral("-tb"),
                         QString::number(threads), QStringLiteral("-c"), QStringLiteral("2048"), QStringLiteral("-np"),
                         QStringLiteral("1"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                         QString::number(port)});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start();
    if (!server.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", ZEV_LLAMA_SERVER);
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    bool ready = false;
    // /health answers 200 only once the model is loaded. With 100 ms between tries, 600 tries wait
    // at least a minute.
    for (int i = 0; i < 600 && !ready; ++i) {
        zev::HttpClient client;
        zev::HttpRequest health;
        health.method = "GET";
        health.url = url + QStringLiteral("/health");
        const auto sent = client.send(health);
        ready = sent.ok() && sent.value().status == 200;
        if (!ready)
            QThread::msleep(100);
    }
    if (!ready) {
        std::fprintf(stderr, "llama-server did not become ready\n");
        server.kill();
        server.waitForFinished();
        return 1;
    }

    (void)serverSpeed(url, prompt, 8); // warm-up
    std::vector<double> builtin;
    std::vector<double> reference;
    // Alternating rounds, so a change in the machine's load falls on both alike.
    for (int round = 0; round < rounds; ++round) {
        // The two calls block in turn, so the server sits idle while the built-in model is timed.
        reference.push_back(serverSpeed(url, prompt, tokens));
        builtin.push_back(builtinSpeed(modelPath, threads, tokens, chat));
        std::printf("round %d: built-in %.1f tokens/s, llama-server %.1f tokens/s\n", round + 1, builtin.back(), reference.back());
    }
    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished();
    }
    // Each side has its own median, so the two figures may come from different rounds.
    const double ours = median(builtin);
    const double theirs = median(reference);
    std::printf("median: built-in %.1f tokens/s, llama-server %.1f tokens/s, ratio %.3f (goal: at least 0.95)\n", ours, theirs,
                theirs > 0 ? ours / theirs : 0.0);
    // A missed goal shows only in the printed ratio; the exit code is 1 just for a failed setup.
    return 0;
}
