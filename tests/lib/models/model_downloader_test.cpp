#include "models/model_downloader.h"

#include "support/fake_openai_server.h"
#include "support/scoped_environment.h"
#include "support/tiny_gguf.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace zev::test {
namespace {

const QString kTextPath = QStringLiteral("/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q4_k_m.gguf");
const QString kTextFile = QStringLiteral("qwen2.5-1.5b-instruct-q4_k_m.gguf");
const QString kVisionModelPath = QStringLiteral("/openbmb/MiniCPM-V-2_6-gguf/resolve/main/ggml-model-Q4_K_M.gguf");
const QString kVisionProjectorPath = QStringLiteral("/openbmb/MiniCPM-V-2_6-gguf/resolve/main/mmproj-model-f16.gguf");

// A GGUF-looking file whose every byte tells its position, so a wrong splice shows.
QByteArray modelBytes(int size)
{
    QByteArray bytes("GGUF");
    while (bytes.size() < size)
        bytes.append(static_cast<char>('a' + bytes.size() % 26));
    bytes.truncate(size);
    return bytes;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records every callback of one download.
struct Outcome {
    std::mutex mutex;
    std::vector<std::pair<qint64, qint64>> progress; // (held, total)
    int completions = 0;
    bool success = false;
    QString text;
    std::promise<void> done;

    DownloadProgressCallback onProgress()
    {
        return [this](qint64 held, qint64 total, double speed) {
            EXPECT_GE(speed, 0.0);
            std::lock_guard lock(mutex);
            progress.emplace_back(held, total);
        };
    }
    DownloadCompleteCallback onComplete()
    {
        return [this](bool ok, const QString& message) {
            std::lock_guard lock(mutex);
            if (++completions == 1)
                done.set_value();
            success = ok;
            text = message;
        };
    }
};

class ModelDownloaderTest : public ::testing::Test {
protected:
    DownloadSettings settingsFor(const QString& mirror)
    {
        DownloadSettings settings;
        settings.hub.mirror = mirror;
        settings.models_dir = env.path(QStringLiteral("models"));
        settings.progress_interval = std::chrono::milliseconds(0);
        settings.timeout_s = 10;
        return settings;
    }
    QString local(const QString& name) const { return env.path(QStringLiteral("models/") + name); }

    ScopedTestEnvironment env;
    FakeOpenAIServer server;
};

TEST_F(ModelDownloaderTest, DownloadsIntoThePartialFileThenRenamesIt)
{
    const QByteArray content = modelBytes(3 * 1024 * 1024 + 17);
    server.serveFile(kTextPath.toStdString(), content);
    Outcome outcome;
    ModelDownloader downloader(QStringLiteral("qwen2.5-1.5b"), outcome.onProgress(), outcome.onComplete(), settingsFor(server.rootUrl()));
    downloader._download_thread();

    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.text, local(kTextFile));
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(readAll(local(kTextFile)), content);
    EXPECT_FALSE(QFileInfo::exists(local(kTextFile + QStringLiteral(".downloading"))));
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), std::make_pair(qint64(content.size()), qint64(content.size())));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("range"), "");

    // A second download finds the file and asks nothing.
    Outcome again;
    ModelDownloader(QStringLiteral("qwen2.5-1.5b"), {}, again.onComplete(), settingsFor(server.rootUrl()))._download_thread();
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.text, local(kTextFile));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ModelDownloaderTest, ResumesAPartialFileWithAByteRange)
{
    const QByteArray content = modelBytes(1000);
    server.serveFile(kTextPath.toStdString(), content);
    writeFile(local(kTextFile + QStringLiteral(".downloading")), content.left(100));
    Outcome outcome;
    ModelDownloader(QStringLiteral("qwen2.5-1.5b"), outcome.onProgress(), outcome.onComplete(), settingsFor(server.rootUrl()))._download_thread();

    EXPECT_TRUE(outcome.success) << outcome.text.toStdString();
    EXPECT_EQ(readAll(local(kTextFile)), content);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=100-");
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_GT(outcome.progress.front().first, 100);
    EXPECT_EQ(outcome.progress.back(), std::make_pair(qint64(1000), qint64(1000))); // total from Content-Range
}

TEST_F(ModelDownloaderTest, PartialFilesTheServerCannotContinue)
{
    const QByteArray content = modelBytes(1000);
    server.serveFile(kTextPath.toStdString(), content);
    const QString partial = local(kTextFile + QStringLiteral(".downloading"));

    // Already whole (the rename was never reached): kept as the model instead of failing on every retry.
    writeFile(partial, content);
    Outcome whole;
    ModelDownloader(QStringLiteral("qwen2.5-1.5b"), {}, whole.onComplete(), settingsFor(server.rootUrl()))._download_thread();
    EXPECT_TRUE(whole.success) << whole.text.toStdString();
    EXPECT_EQ(readAll(local(kTextFile)), content);

    // Longer than the remote file: cannot be continued, so it goes and the next download starts afresh.
    QFile::remove(local(kTextFile));
    writeFile(partial, content + "extra");
    Outcome longer;
    ModelDownloader(QStringLiteral("qwen2.5-1.5b"), {}, longer.onComplete(), settingsFor(server.rootUrl()))._download_thread();
    EXPECT_FALSE(longer.success);
    EXPECT_EQ(longer.text, QStringLiteral("下载失败: 下载失败: HTTP 416"));
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFileInfo::exists(local(kTextFile)));
}

TEST_F(ModelDownloaderTest, AFileThatIsNoModelIsRejectedAndItsPartialRemoved)
{
    // A mirror's error page answered with 200, or a partial file whose start was corrupted.
    struct Case {
        const char* name;
        QByteArray served;
        QByteArray partial;
    };
    const Case cases[] = {
        { "error page", QByteArray("<html>rate limited</html>"), QByteArray() },
        { "corrupt partial", modelBytes(500), QByteArray(100, 'z') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.serveFile(kTextPath.toStdString(), c.served);
        const QString partial = local(kTextFile + QStringLiteral(".downloading"));
        if (!c.partial.isEmpty())
            writeFile(partial, c.partial);
        Outcome outcome;
        ModelDownloader(QStringLiteral("qwen2.5-1.5b"), {}, outcome.onComplete(), settingsFor(server.rootUrl()))._download_thread();
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.text, QStringLiteral("下载失败: 下载的文件不是 GGUF 模型文件"));
        EXPECT_FALSE(QFileInfo::exists(partial));
        EXPECT_FALSE(QFileInfo::exists(local(kTextFile)));
    }
}

TEST_F(ModelDownloaderTest, ServerErrorsAndUnknownModelsEndWithTheirTexts)
{
    Outcome missing;
    ModelDownloader(QStringLiteral("qwen2.5-1.5b"), {}, missing.onComplete(), settingsFor(server.rootUrl()))._download_thread();
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.text, QStringLiteral("下载失败: 下载失败: HTTP 404"));
    EXPECT_FALSE(QFileInfo::exists(local(kTextFile)));

    // The model file arrives; the projector is missing.
    server.serveFile(kVisionModelPath.toStdString(), modelBytes(300));
    Outcome projector;
    VisionModelDownloader(QStringLiteral("minicpm-v-2.6"), {}, projector.onComplete(), settingsFor(server.rootUrl()))._download_thread();
    EXPECT_FALSE(projector.success);
    EXPECT_EQ(projector.text, QStringLiteral("下载失败: 下载视觉投影器失败: HTTP 404"));
    EXPECT_EQ(readAll(local(QStringLiteral("minicpm-v-2.6-Q4_K_M.gguf"))), modelBytes(300));

    Outcome unknownText;
    ModelDownloader(QStringLiteral("gpt-9"), {}, unknownText.onComplete(), settingsFor(server.rootUrl())).start();
    EXPECT_EQ(unknownText.text, QStringLiteral("未知模型: gpt-9"));
    Outcome unknownVision;
    VisionModelDownloader(QStringLiteral("eye-1"), {}, unknownVision.onComplete(), settingsFor(server.rootUrl()))._download_thread();
    EXPECT_EQ(unknownVision.text, QStringLiteral("未知视觉模型: eye-1"));

    Outcome unreachable;
    ModelDownloader(QStringLiteral("qwen2.5-1.5b"), {}, unreachable.onComplete(), settingsFor(QStringLiteral("http://127.0.0.1:1")))._download_thread();
    EXPECT_FALSE(unreachable.success);
    EXPECT_TRUE(unreachable.text.startsWith(QStringLiteral("下载失败: Connection error: "))) << unreachable.text.toStdString();
}

TEST_F(ModelDownloaderTest, VisionModelDownloadsBothFilesUnderTheirLocalNames)
{
    server.serveFile(kVisionModelPath.toStdString(), modelBytes(2000));
    server.serveFile(kVisionProjectorPath.toStdString(), modelBytes(700));
    Outcome outcome;
    VisionModelDownloader(QStringLiteral("minicpm-v-2.6"), outcome.onProgress(), outcome.onComplete(), settingsFor(server.rootUrl()))._download_thread();
    EXPECT_TRUE(outcome.success) << outcome.text.toStdString();
    EXPECT_EQ(outcome.text, local(QStringLiteral("minicpm-v-2.6-Q4_K_M.gguf")));
    EXPECT_EQ(readAll(local(QStringLiteral("minicpm-v-2.6-mmproj-f16.gguf"))), modelBytes(700));
    // The counts start again for the projector.
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), std::make_pair(qint64(700), qint64(700)));
}

TEST_F(ModelDownloaderTest, CancelKeepsThePartialFileForALaterResume)
{
    const QByteArray content = modelBytes(8 * 1024 * 1024);
    server.serveFile(kVisionModelPath.toStdString(), content);
    server.serveFile(kVisionProjectorPath.toStdString(), modelBytes(700));
    Outcome outcome;
    VisionModelDownloader* self = nullptr;
    VisionModelDownloader downloader(
        QStringLiteral("minicpm-v-2.6"), [&](qint64, qint64, double) { self->stop(); }, outcome.onComplete(),
        settingsFor(server.rootUrl()));
    self = &downloader;
    downloader._download_thread();

    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, QStringLiteral("下载已取消"));
    EXPECT_EQ(outcome.completions, 1);
    const QString partial = local(QStringLiteral("minicpm-v-2.6-Q4_K_M.gguf.downloading"));
    const qint64 held = QFileInfo(partial).size();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, content.size());
    EXPECT_EQ(readAll(partial), content.left(held));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("minicpm-v-2.6-Q4_K_M.gguf"))));
    ASSERT_EQ(server.requests().size(), 1u); // the projector was never asked for

    // The next download continues where the cancel left off.
    Outcome resumed;
    VisionModelDownloader(QStringLiteral("minicpm-v-2.6"), {}, resumed.onComplete(), settingsFor(server.rootUrl()))._download_thread();
    EXPECT_TRUE(resumed.success) << resumed.text.toStdString();
    EXPECT_EQ(readAll(local(QStringLiteral("minicpm-v-2.6-Q4_K_M.gguf"))), content);
    EXPECT_EQ(server.requests()[1].header("range"), "bytes=" + std::to_string(held) + "-");
}

// A listener on 127.0.0.1 that accepts connections and never answers.
class SilentListener {
public:
    SilentListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_socket); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int descriptor() const { return m_socket; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A server on 127.0.0.1 that answers each connection with the next scripted answer as raw bytes and then
// closes it, so that answers no HTTP library would send (a wrong range start, a body cut off, a body whose
// end is only the connection's end) can be served. Keeps each request's head.
class ScriptedAnswers {
public:
    explicit ScriptedAnswers(std::vector<QByteArray> answers)
        : m_answers(std::move(answers))
        , m_thread([this] { serve(); })
    {
    }
    ~ScriptedAnswers()
    {
        ::shutdown(m_listener.descriptor(), SHUT_RDWR); // ends a waiting accept
        m_thread.join();
    }
    QString url() const { return m_listener.url(); }
    std::vector<QByteArray> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        for (const QByteArray& answer : m_answers) {
            const int client = ::accept(m_listener.descriptor(), nullptr, nullptr);
            if (client < 0)
                return;
            QByteArray head;
            char buffer[4096];
            while (!head.contains("\r\n\r\n")) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, got);
            }
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(head);
            }
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t n = ::send(client, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::shutdown(client, SHUT_WR);
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(client);
        }
    }

    SilentListener m_listener;
    std::vector<QByteArray> m_answers;
    std::mutex m_mutex;
    std::vector<QByteArray> m_requests;
    std::thread m_thread; // last: it starts once everything it uses exists
};

QByteArray answer(const QByteArray& statusLine, const QList<QByteArray>& headers, const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 " + statusLine + "\r\n";
    for (const QByteArray& header : headers)
        out += header + "\r\n";
    return out + "Connection: close\r\n\r\n" + body;
}

// Pins the faults where a 206 was appended whatever byte it started at, a length mismatch or any 416 threw
// away the bytes already held, and a body without an announced length that broke off was kept as the model.
TEST_F(ModelDownloaderTest, RangesLengthsAndConnectionEndsAreCheckedBeforeAFileBecomesTheModel)
{
    const QString gguf = env.path(QStringLiteral("real.gguf"));
    TinyGgufRecipe recipe;
    recipe.answer_pieces = {"Hello", " there", " general", " Kenobi"};
    ASSERT_TRUE(writeTinyGguf(gguf, recipe));
    const QByteArray model = readAll(gguf);
    ASSERT_GT(model.size(), 1000);
    const QByteArray held = model.left(100);
    const QByteArray length = "Content-Length: " + QByteArray::number(model.size());
    const QByteArray rest = "Content-Length: " + QByteArray::number(model.size() - 100);
    const QByteArray total = QByteArray::number(model.size());

    const struct Case {
        const char* name;
        QByteArray partialBefore; // empty: no partial file
        QByteArray served;
        bool success;
        QByteArray partialAfter; // what the partial file holds after a failure; empty: no partial file
        const char* failureText;
    } cases[] = {
        {"206 resuming at the held end", held,
         answer("206 Partial Content", {"Content-Range: bytes 100-" + QByteArray::number(model.size() - 1) + "/" + total, rest}, model.mid(100)),
         true, {}, nullptr},
        {"206 from the wrong start", held,
         answer("206 Partial Content", {"Content-Range: bytes 0-" + QByteArray::number(model.size() - 1) + "/" + total, length}, model),
         false, held, "服务器返回的续传起点不符"},
        {"200 to a ranged request rewrites from the start", QByteArray(100, 'z'), answer("200 OK", {length}, model), true, {}, nullptr},
        {"206 short of its total", held,
         answer("206 Partial Content", {"Content-Range: bytes 100-599/" + total, "Content-Length: 500"}, model.mid(100, 500)),
         false, model.left(600), "文件大小不符"},
        {"416 for a partial file shorter than the remote one", held, answer("416 Range Not Satisfiable", {"Content-Range: bytes */" + total, "Content-Length: 0"}, {}),
         false, held, "HTTP 416"},
        {"connection dropped inside an announced length", {}, answer("200 OK", {length}, model.left(600)), false, model.left(600), nullptr},
        {"close-delimited body, whole", {}, answer("200 OK", {}, model), true, {}, nullptr},
        {"close-delimited body cut short", {}, answer("200 OK", {}, model.left(model.size() * 6 / 10)), false,
         model.left(model.size() * 6 / 10), "下载不完整"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString partial = local(kTextFile + QStringLiteral(".downloading"));
        QFile::remove(partial);
        QFile::remove(local(kTextFile));
        if (!c.partialBefore.isEmpty())
            writeFile(partial, c.partialBefore);
        ScriptedAnswers server({c.served});
        Outcome outcome;
        ModelDownloader(QStringLiteral("qwen2.5-1.5b"), {}, outcome.onComplete(), settingsFor(server.url()))._download_thread();
        EXPECT_EQ(outcome.success, c.success) << outcome.text.toStdString();
        if (c.success) {
            EXPECT_EQ(readAll(local(kTextFile)), model);
            EXPECT_FALSE(QFileInfo::exists(partial));
        } else {
            EXPECT_FALSE(QFileInfo::exists(local(kTextFile)));
            EXPECT_EQ(readAll(partial), c.partialAfter) << "bytes held stay for the next resume";
            if (c.failureText) {
                EXPECT_TRUE(outcome.text.contains(QString::fromUtf8(c.failureText))) << outcome.text.toStdString();
            }
        }
        if (!c.partialBefore.isEmpty()) {
            ASSERT_EQ(server.requests().size(), 1u);
            EXPECT_TRUE(server.requests()[0].toLower().contains("range: bytes=100-"));
        }
    }
}

TEST_F(ModelDownloaderTest, StopEndsADownloadWaitingForASilentServer)
{
    SilentListener listener;
    Outcome outcome;
    DownloadSettings settings = settingsFor(listener.url());
    settings.timeout_s = 120; // far beyond the test's patience: only stop() can end it
    ModelDownloader downloader(QStringLiteral("qwen2.5-1.5b"), {}, outcome.onComplete(), settings);
    downloader.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    downloader.stop(); // waits for the thread
    ASSERT_EQ(outcome.done.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, QStringLiteral("下载已取消"));
}

} // namespace
} // namespace zev::test
