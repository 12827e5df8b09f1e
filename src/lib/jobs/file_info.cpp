/*
 * Turns one path into a FileInfo by taking its name and extension from the text, asking the file
 * system for its status, then running the caller's temporary-file test. Fields are filled in that
 * order, so a rejected entry keeps what was learned before the examination stopped.
 */
#include "jobs/file_info.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace zev {

QString FileInfo::extensionOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Without a dot lastIndexOf gives -1, which the first test catches together with a leading
    // dot. In "a.tar.GZ" the last dot is at 5 of 8 characters, so ".GZ" is cut off and
    // lower-cased.
    if (dot <= 0 || dot == fileName.size() - 1)
        return {};
    return fileName.mid(dot).toLower();
}

FileInfo FileInfo::examine(const QString& path, const TempFileTest& isTempFile)
{
    FileInfo info;
    try {
        info.file_path = path;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        info.file_name = slash < 0 ? path : path.mid(slash + 1);
        info.file_type = extensionOf(info.file_name);

        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            // Saved at once, since building the message below may change errno.
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR)
                info.error_msg = QStringLiteral("文件不存在");
            else
                info.error_msg = QStringLiteral("读取失败: ") + QString::fromLocal8Bit(std::strerror(err));
            return info;
        }
        info.file_size = static_cast<qint64>(st.st_size);
        // The size is already set, so a temporary file reports it although it stays invalid.
        if (isTempFile && isTempFile(path)) {
            info.error_msg = QStringLiteral("临时文件");
            return info;
        }
        info.is_valid = true;
    } catch (...) {
        info.is_valid = false;
        info.error_msg = QStringLiteral("读取失败: ") + QString::fromUtf8(std::strerror(ENOMEM));
    }
    return info;
}

FileRow FileRow::fromFileInfo(const FileInfo& info)
{
    FileRow row;
    row.file_path = info.file_path;
    row.file_name = info.file_name;
    row.file_size = info.file_size;
    row.file_type = info.file_type;
    return row;
}

void registerScanMetaTypes()
{
    qRegisterMetaType<FileInfo>();
    qRegisterMetaType<FileInfoList>();
    qRegisterMetaType<ScanStats>();
    qRegisterMetaType<FileRow>();
    qRegisterMetaType<FileRowList>();
}

} // namespace zev
