#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zev {

// The operating system the program runs on; a setting so that tests drive every system's branch.
enum class HostOs { Windows, MacOS, Other };
HostOs currentHostOs();

// Where the Windows copies of ffmpeg and ffprobe come from, and the SHA-256 digest each must have.
struct FFmpegDownloadFile {
    QString fileName;    // in the "bin" folder
    QString description; // used in progress texts
    QString serverPath;  // appended to the base address
    QByteArray sha256;   // lower-case hexadecimal; a file without a digest is never installed
};

struct FFmpegDownloadSource {
    QString baseUrl = QStringLiteral("https://download.zevorurud.com");
    // The digests belong to the release that publishes the files; a build without them refuses to install.
    std::vector<FFmpegDownloadFile> files {
        { QStringLiteral("ffmpeg.exe"), QStringLiteral("ffmpeg主程序"), QStringLiteral("/zevorurud/ffmpeg.exe"), {} },
        { QStringLiteral("ffprobe.exe"), QStringLiteral("ffprobe元数据工具"), QStringLiteral("/zevorurud/ffprobe.exe"), {} },
    };
};

// Time limits of the outside-program runs and of the download.
struct FFmpegTimeLimits {
    std::chrono::milliseconds versionCheck { 5000 };
    std::chrono::milliseconds durationProbe { 10000 };
    std::chrono::milliseconds frame { 30000 };
    std::chrono::milliseconds metadataProbe { 10000 };
    int downloadSeconds = 300; // to connect, and the longest wait for a byte
};

struct FFmpegManagerSettings {
    QString homeDataDir; // empty: the home dot-folder
    HostOs hostOs = currentHostOs();
    FFmpegDownloadSource source;
    FFmpegTimeLimits limits;
};

// progress(percent 0..100, message), called on the downloading thread.
using FFmpegProgressCallback = std::function<void(int percent, const QString& message)>;

// Finds the ffmpeg to run (the program's own copy under "<home data>/ffmpeg/bin", else the one on the
// program search path) and, on Windows, downloads the own copies of ffmpeg and ffprobe. Keeps no state
// besides its fixed paths: any number of managers may exist on any threads; they share the file system.
class FFmpegManager final {
public:
    explicit FFmpegManager(FFmpegManagerSettings settings = {}); // creates the home data folder

    const QString& homeDataDir() const { return m_homeDataDir; }
    const QString& ffmpegDir() const { return m_ffmpegDir; }
    const QString& binDir() const { return m_binDir; }
    const QString& ownCopyPath() const { return m_ownCopyPath; }
    const FFmpegTimeLimits& limits() const { return m_settings.limits; }

    // The own copy exists, or the system's ffmpeg answers "-version" with exit code 0 within its limit.
    bool is_installed() const;
    // The own copy when it exists, else the system's ffmpeg when it answers "-version"; else nothing.
    std::optional<QString> get_ffmpeg_executable() const;
    // The ffprobe that belongs to `ffmpegPath`: the same folder, "ffmpeg" in the file name replaced.
    static QString ffprobeBeside(const QString& ffmpegPath);

    // Outside Windows only answers with the package-manager hint. On Windows downloads every file of the
    // source under a temporary name, checks its digest and only then gives it its final name. One download
    // runs at a time in the whole process. Never throws.
    std::pair<bool, QString> download_ffmpeg(const FFmpegProgressCallback& progress = {}) const;

private:
    void downloadOne(const FFmpegDownloadFile& file, int base, int range, const FFmpegProgressCallback& progress) const;

    FFmpegManagerSettings m_settings;
    QString m_homeDataDir;
    QString m_ffmpegDir;
    QString m_binDir;
    QString m_ownCopyPath;
};

} // namespace zev
