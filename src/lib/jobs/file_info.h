#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>

namespace zev {

// Decides whether a path names a temporary, lock, backup or system file (judged by its base name).
using TempFileTest = std::function<bool(const QString& path)>;

// One file examined by the folder scanner, built on the scan thread when the walk reaches it.
// Building it never fails; a plain value that any thread may copy.
struct FileInfo {
    QString file_path;   // the path as the walk produced it
    QString file_name;   // the last component of the path
    qint64 file_size = 0; // bytes from the file's status (links followed); 0 when unreadable
    QString file_type;   // lower-case extension with its dot, or empty (see extensionOf)
    bool is_valid = false;
    QString error_msg;   // empty when valid

    // Examines the path: one status query, then the name tests. Never throws.
    static FileInfo examine(const QString& path, const TempFileTest& isTempFile);

    // The part of a name from its last dot, lower-cased, when that dot is neither the first nor the last
    // character of the name; else empty ("a.tar.GZ" -> ".gz", ".bashrc" and "notes." -> "").
    static QString extensionOf(const QString& fileName);
};

using FileInfoList = QList<FileInfo>;

// The scanner's statistics, sent once at the end of a scan just before its completion.
struct ScanStats {
    // Examined files that exist, are not temporary, and whose type is not supported.
    int skipped_unsupported = 0;
};

// One row of the organise page's source list, made from a scanned file.
struct FileRow {
    QString file_path;
    QString file_name;
    qint64 file_size = 0;
    QString file_type;
    QString status = QStringLiteral("待处理");

    static FileRow fromFileInfo(const FileInfo& info);
};

using FileRowList = QList<FileRow>;

// Registers the types above for queued connections; safe to call more than once, from any thread.
void registerScanMetaTypes();

} // namespace zev

Q_DECLARE_METATYPE(zev::FileInfo)
Q_DECLARE_METATYPE(zev::ScanStats)
Q_DECLARE_METATYPE(zev::FileRow)
