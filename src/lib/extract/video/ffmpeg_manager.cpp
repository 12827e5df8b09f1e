#include "extract/video/ffmpeg_manager.h"

#include "extract/failure_text.h"
#include "extract/tool_run.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "models/http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <mutex>

namespace zev {

namespace {

const QStringList kVersionArguments { QStringLiteral("-version") };

// Downloads write the same final files, so only one runs at a time in the whole process.
std::mutex& downloadMutex()
{
    static std::mutex m;
    return m;
}

std::optional<QString> systemFfmpegThatRuns(std::chrono::milliseconds limit)
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (found.isEmpty())
        return std::nullopt;
    if (!runTool(found, kVersionArguments, limit).succeeded())
        return std::nullopt;
    return QFileInfo(found).absoluteFilePath();
}

// The status and the announced length of the last answer on the way (redirects included).
struct AnswerHead {
    long status = 0;
    qint64 length = 0;
    void take(const QByteArray& line)
    {
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.split(' ');
            status = parts.size() > 1 ? parts[1].toLong() : 0;
            length = 0;
        } else if (line.toLower().startsWith("content-length:")) {
            length = line.mid(15).trimmed().toLongLong();
        }
    }
};

} // namespace

HostOs currentHostOs()
{
#if defined(Q_OS_WIN)
    return HostOs::Windows;
#elif defined(Q_OS_MACOS)
    return HostOs::MacOS;
#else
    return HostOs::Other;
#endif
}

FFmpegManager::FFmpegManager(FFmpegManagerSettings settings)
    : m_settings(std::move(settings))
{
    m_homeDataDir = m_settings.homeDataDir.isEmpty() ? home_dot_dir() : m_settings.homeDataDir;
    QDir().mkpath(m_homeDataDir);
    m_ffmpegDir = QDir(m_homeDataDir).filePath(QStringLiteral("ffmpeg"));
    m_binDir = QDir(m_ffmpegDir).filePath(QStringLiteral("bin"));
    m_ownCopyPath = QDir(m_binDir).filePath(
        m_settings.hostOs == HostOs::Windows ? QStringLiteral("ffmpeg.exe") : QStringLiteral("ffmpeg"));
}

bool FFmpegManager::is_installed() const
{
    try {
        if (QFileInfo::exists(m_ownCopyPath))
            return true;
        return systemFfmpegThatRuns(m_settings.limits.versionCheck).has_value();
    } catch (...) {
        return false;
    }
}

std::optional<QString> FFmpegManager::get_ffmpeg_executable() const
{
    try {
        if (QFileInfo::exists(m_ownCopyPath))
            return m_ownCopyPath;
        return systemFfmpegThatRuns(m_settings.limits.versionCheck);
    } catch (...) {
        return std::nullopt;
    }
}

QString FFmpegManager::ffprobeBeside(const QString& ffmpegPath)
{
    const QFileInfo info(ffmpegPath);
    QString name = info.fileName();
    name.replace(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
    return QDir(info.absolutePath()).filePath(name);
}

std::pair<bool, QString> FFmpegManager::download_ffmpeg(const FFmpegProgressCallback& progress) const
{
    const auto report = [&](int percent, const QString& message) {
        if (progress)
            progress(percent, message);
    };
    try {
        QDir().mkpath(m_ffmpegDir);
        if (m_settings.hostOs == HostOs::MacOS) {
            report(0, QStringLiteral("macOS请使用 brew install ffmpeg 安装"));
            return { false, QStringLiteral("macOS请使用 Homebrew 安装: brew install ffmpeg") };
        }
        if (m_settings.hostOs != HostOs::Windows) {
            report(0, QStringLiteral("Linux请使用包管理器安装"));
            return { false, QStringLiteral("Linux请使用包管理器安装: sudo apt install ffmpeg") };
        }
        std::unique_lock lock(downloadMutex(), std::try_to_lock);
        if (!lock.owns_lock())
            throw Error(QStringLiteral("RuntimeError"), QStringLiteral("另一个FFmpeg下载正在进行"));
        if (!QDir().mkpath(m_binDir))
            throw Error(QStringLiteral("OSError"), QStringLiteral("无法创建目录: ") + m_binDir);

        const std::vector<FFmpegDownloadFile>& files = m_settings.source.files;
        const int n = int(files.size());
        for (int k = 0; k < n; ++k)
            downloadOne(files[size_t(k)], k * 90 / n, 90 / n, progress);

        report(95, QStringLiteral("验证安装..."));
        for (const FFmpegDownloadFile& file : files)
            if (!QFileInfo::exists(QDir(m_binDir).filePath(file.fileName)))
                throw Error(QStringLiteral("RuntimeError"), QStringLiteral("部分文件下载失败"));
        report(100, QStringLiteral("安装完成！"));
        for (const FFmpegDownloadFile& file : files)
            logger().info(QStringLiteral("已安装: ") + QDir(m_binDir).filePath(file.fileName));
        return { true, QStringLiteral("ffmpeg和ffprobe安装成功！") };
    } catch (...) {
        const QString message = QStringLiteral("下载失败: ") + failureText(std::current_exception());
        try {
            logger().error(message);
            report(0, message);
        } catch (...) {
        }
        return { false, message };
    }
}

void FFmpegManager::downloadOne(
    const FFmpegDownloadFile& file, int base, int range, const FFmpegProgressCallback& progress) const
{
    const QString url = m_settings.source.baseUrl + file.serverPath;
    if (progress)
        progress(base + 5, QStringLiteral("开始下载") + file.description + QStringLiteral("..."));
    logger().info(QStringLiteral("开始下载") + file.description + QStringLiteral(": ") + url);
    if (file.sha256.isEmpty())
        throw Error(QStringLiteral("ValueError"), file.description + QStringLiteral("没有可用的校验值"));

    Result<QString> made = createExclusiveTempFile(file.fileName + QStringLiteral(".part-"), {}, m_binDir);
    if (!made)
        throw made.error();
    const QString temporaryPath = made.value();
    // Whatever happens before the rename, no unverified file stays behind.
    struct RemoveUnlessKept {
        QString path;
        bool kept = false;
        ~RemoveUnlessKept()
        {
            if (!kept)
                QFile::remove(path);
        }
    } guard { temporaryPath };

    QFile out(temporaryPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("OSError"), QStringLiteral("无法写入文件: ") + out.errorString());
    QCryptographicHash digest(QCryptographicHash::Sha256);

    HttpClientSettings clientSettings;
    clientSettings.connect_timeout_s = m_settings.limits.downloadSeconds;
    clientSettings.read_timeout_s = m_settings.limits.downloadSeconds;
    clientSettings.pool_timeout_s = m_settings.limits.downloadSeconds;
    HttpClient client(clientSettings);
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.follow_redirects = true;
    AnswerHead head;
    qint64 received = 0;
    std::optional<Error> failure;
    request.on_header = [&](const QByteArray& line) {
        head.take(line);
        return true;
    };
    request.on_data = [&](const char* data, size_t size) -> bool {
        if (head.status != 200)
            return false; // an error page: its status says enough
        if (out.write(data, qint64(size)) != qint64(size)) {
            failure = Error(QStringLiteral("OSError"), QStringLiteral("写入文件失败: ") + out.errorString());
            return false;
        }
        digest.addData(QByteArrayView(data, qsizetype(size)));
        received += qint64(size);
        if (progress && head.length > 0) {
            try {
                progress(base + 5 + int(double(received) / double(head.length) * range),
                    QStringLiteral("下载") + file.description + QStringLiteral("... ")
                        + QString::number(double(received) / 1048576.0, 'f', 1) + QStringLiteral("MB"));
            } catch (...) {
                failure = Error::fromCurrentException();
                return false;
            }
        }
        return true;
    };
    Result<HttpResponse> sent = client.send(request);
    if (failure)
        throw *failure;
    if (!sent)
        throw sent.error();
    const long status = head.status != 0 ? head.status : sent.value().status;
    if (status != 200)
        throw Error(QStringLiteral("HTTPError"), QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(": ") + url);
    if (!out.flush())
        throw Error(QStringLiteral("OSError"), QStringLiteral("写入文件失败: ") + out.errorString());
    out.close();
    if (received == 0 || (head.length > 0 && received != head.length))
        throw Error(QStringLiteral("ValueError"), QStringLiteral("下载的") + file.description + QStringLiteral("无效或为空"));
    if (digest.result().toHex() != file.sha256.toLower())
        throw Error(QStringLiteral("ValueError"), file.description + QStringLiteral("校验失败 (SHA-256不匹配)"));

    std::error_code error;
    std::filesystem::rename(QFile::encodeName(temporaryPath).toStdString(),
        QFile::encodeName(QDir(m_binDir).filePath(file.fileName)).toStdString(), error);
    if (error)
        throw Error(QStringLiteral("OSError"), QStringLiteral("无法保存") + file.description + QStringLiteral(": ")
                + QString::fromStdString(error.message()));
    guard.kept = true;
}

} // namespace zev
