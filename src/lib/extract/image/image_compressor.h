#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace zev {

// Where the compressor keeps its guard files and which program does its work out of process.
struct ImageCompressorSetup {
    // Holds `.pil_compress_active` and `.pil_crash_detected`; created when the sentinel is first written. Used
    // only while it is this user's own folder (is_users_own_folder): the guard is off elsewhere.
    QString sentinelFolder;
    // The companion program (arguments image path, longest side, quality; JPEG bytes on standard output).
    QString childProgram;
    std::chrono::milliseconds childTimeLimit { 30'000 };
    // Test seam: runs in an in-process compression once its sentinel is written, before it waits for the
    // image lock. Empty in the program.
    std::function<void(const QString& imagePath)> beforeImageLock;

    // The sentinel folder of sentinelFolderFor() the program's own folder, and the companion program installed
    // next to the program.
    static ImageCompressorSetup standard();
    // `logs` in `programDir` when that folder is this user's own (no other account may write it), else
    // "image-guard" in the application data folder.
    static QString sentinelFolderFor(const QString& programDir);
};

// Shrinks an image to JPEG bytes before it travels inside a vision request.
//
// Decoding runs in native code that can end the whole process, so an in-process compression writes a sentinel
// file naming its process first; the last of the compressions running at once removes it when it ends. A run
// that finds a sentinel left over by a process that no longer runs (it died while compressing) records a
// crash flag, and from then on, in this run and every later one, all compressions run in the companion
// program, whose death does not touch the application. The sentinel of a process that still runs (another
// instance compressing right now) is left to it.
//
// Any thread may call `compress_image_for_api`; the in-process image work is serialised by the process-wide
// image lock, child processes are not (one per calling thread).
class ImageCompressor final {
public:
    explicit ImageCompressor(ImageCompressorSetup setup);

    // The process-wide compressor; its first use runs the start-up check.
    static ImageCompressor& shared();

    // The start-up check: a crash flag on disk, or a sentinel left over by a process that no longer runs
    // (which becomes a crash flag), switches on the out-of-process mode. Failures on disk are ignored.
    // Never throws.
    void check_crash_history();
    bool crash_mode() const { return m_crashMode.load(); }

    // JPEG bytes with the longer side at most `maxSize`; when neither the in-process nor the out-of-process
    // compression succeeds, the file's own bytes. Errors: an image refused before decoding because its
    // header names more pixels than the process's limit ("ImageTooLarge": nothing of it may be sent), and a
    // failure to read the file's own bytes. Never throws.
    Result<QByteArray> compress_image_for_api(const QString& imagePath, int maxSize = 1024, int quality = 75);

    // The companion program's JPEG bytes, or empty bytes on any failure (it is ended after the time limit).
    // It is given the process's pixel limit.
    QByteArray compress_in_subprocess(const QString& imagePath, int maxSize, int quality);

    QString sentinelPath() const;
    QString crashFlagPath() const;

private:
    struct ChildOutcome {
        QByteArray jpeg;              // empty on any failure
        std::optional<Error> refusal; // the image was refused for its pixel count
    };
    ChildOutcome runChild(const QString& imagePath, int maxSize, int quality);
    Error refused(const QString& baseName, const Error& reason) const;
    Result<QByteArray> compressInProcess(const QString& imagePath, int maxSize, int quality);
    void setSentinel();
    void clearSentinel();

    const ImageCompressorSetup m_setup;
    std::atomic<bool> m_crashMode { false }; // set only by the start-up check
    std::mutex m_sentinelMutex;
    int m_activeCompressions = 0; // guarded by m_sentinelMutex; the sentinel exists while it is above 0
};

} // namespace zev
