/*
 * Builds a file's record from one stat call and from the text of its path, without opening the
 * file. Whatever is thrown on the way ends in the catch block, so a caller gets either a filled
 * record or nothing.
 */
#include "engine/file_metadata.h"

#include "common/error.h"
#include "engine/file_name_parts.h"
#include "foundation/logger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

namespace zev {

namespace {

QString localTimeText(const struct timespec& when)
{
    const qint64 ms = qint64(when.tv_sec) * 1000 + when.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int pathDepth(const QString& path)
{
    // "/docs/a.txt" counts the root, "docs" and "a.txt", so it gives 2; doubled slashes and "."
    // parts add nothing.
    int components = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            ++components;
    return components - 1;
}

} // namespace

std::optional<FileMetadata> FileMetadataExtractor::extract_metadata(const QString& file_path)
{
    try {
        // stat follows symbolic links: size and times are those of the link's target, and a
        // dangling link fails here.
        struct stat info {};
        if (::stat(QFile::encodeName(file_path).constData(), &info) != 0)
            throw Error::fromErrno(errno, file_path);

        const FileNameParts parts = FileNameParts::of(file_path);
        FileMetadata record;
        record.size = qint64(info.st_size);
        // Scaling by 100 around the rounding keeps two decimals: 1572864 bytes give 1.5, 1000
        // bytes give 0.
        record.size_mb = std::round(double(info.st_size) / 1048576.0 * 100.0) / 100.0;
        record.created = localTimeText(info.st_ctim);
        record.modified = localTimeText(info.st_mtim);
        record.extension = parts.extension.toLower();
        record.basename = parts.stem;
        record.is_hidden = parts.name.startsWith(QLatin1Char('.'));
        record.directory = QFileInfo(file_path).path();
        record.depth = pathDepth(file_path);
        return record;
    } catch (...) {
        const Error error = Error::fromCurrentException();
        logger().error(QString::fromUtf8("提取文件元数据失败 %1: %2").arg(file_path, error.text()));
        return std::nullopt;
    }
}

} // namespace zev
