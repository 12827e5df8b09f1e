/*
 * Finds files with equal content and picks the one to keep. Deduplication narrows down in two
 * passes: records are grouped by file size, and just the files that share a size go on to the
 * sampled MD5, so a file of unique size is not read at all. Doubtful records (no path, no file, no
 * hash) stay in the result, so a failure can cost a missed duplicate but not a lost record. The
 * groups hold pointers into the caller's vector, which must stay unchanged during the call.
 * Choosing by name, path and age is a separate scoring step that deduplication does not use.
 */
#include "older/duplicate_files.h"

#include "common/error.h"
#include "common/text_cut.h"
#include "foundation/logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>

namespace zev::older {

namespace {

// Bytes per sample, and half the size up to which the whole file is hashed. Changing it changes
// the digests of larger files, so old and new digests could not be compared.
constexpr qint64 kWindow = 65536;

// Gives exactly `length` bytes or throws. A file that shrinks after its size was taken would
// otherwise feed fewer bytes into the digest unnoticed.
QByteArray readAt(QFile& file, qint64 offset, qint64 length)
{
    if (!file.seek(offset))
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot seek: ") + file.errorString());
    QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        throw Error(QStringLiteral("OSError"), QStringLiteral("short read: ") + file.errorString());
    return bytes;
}

// Nothing for a missing path or a folder, which keeps those apart from an existing empty file,
// whose size is 0.
std::optional<qint64> regularFileSize(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return info.size();
}

QString nameOf(const FileRecord& record)
{
    return QFileInfo(recordPath(record)).fileName();
}

} // namespace

QString recordPath(const FileRecord& record)
{
    if (!record.is_object())
        return QString();
    // Empty and non-string values are passed over, so {"file_path": "", "path": "/a.txt"} gives
    // /a.txt.
    for (const char* key : {"file_path", "path"}) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_string() && !it->get<std::string>().empty())
            return QString::fromStdString(it->get<std::string>());
    }
    return QString();
}

QString calculate_content_hash(const QString& file_path, double /*timeout*/)
{
    try {
        const std::optional<qint64> size = regularFileSize(file_path);
        if (!size)
            throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("not a regular file"));
        // An empty hash means "not comparable" to the caller, so empty files are not treated as
        // duplicates of each other.
        if (*size == 0)
            return QString();
        QFile file(file_path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("OSError"), file.errorString());
        QCryptographicHash digest(QCryptographicHash::Md5);
        // With the size in the digest, two large files whose samples match but whose lengths
        // differ still hash differently.
        digest.addData(QByteArray::number(*size));
        if (*size <= 2 * kWindow) {
            digest.addData(readAt(file, 0, *size));
        } else {
            digest.addData(readAt(file, 0, kWindow));
            // The middle window cannot run past the end: at the smallest size here, 131073, it
            // covers bytes 65536 to 131071. Windows may overlap, as the last one then starts at
            // 65537.
            digest.addData(readAt(file, *size / 2, kWindow));
            digest.addData(readAt(file, *size - kWindow, kWindow));
        }
        return QString::fromLatin1(digest.result().toHex());
    } catch (...) {
        logger().error(QStringLiteral("计算文件哈希值时出错 ") + file_path + QStringLiteral(": ") + Error::fromCurrentException().describe());
        return QString();
    }
}

std::vector<FileRecord> deduplicate_files_by_content(
    const std::vector<FileRecord>& files_to_process, const std::function<void(int)>& progress_callback)
{
    if (files_to_process.empty())
        return files_to_process;
    logger().info(QStringLiteral("开始文件去重，原始文件数量: ") + QString::number(files_to_process.size()));

    std::vector<FileRecord> keptFirst;
    std::vector<std::pair<qint64, std::vector<const FileRecord*>>> sizeGroups; // in order of first member
    std::map<qint64, size_t> groupIndex;
    for (const FileRecord& record : files_to_process) {
        const QString path = recordPath(record);
        if (path.isEmpty()) {
            logger().warning(QStringLiteral("文件信息中缺少路径信息: ") + QString::fromStdString(record.dump()));
            keptFirst.push_back(record);
            continue;
        }
        if (!QFileInfo::exists(path)) {
            logger().warning(QStringLiteral("文件不存在，跳过去重: ") + path);
            keptFirst.push_back(record);
            continue;
        }
        const std::optional<qint64> size = regularFileSize(path);
        if (!size) {
            keptFirst.push_back(record);
            continue;
        }
        // The map gives the lookup and the vector keeps first-seen order. For a new size the
        // stored index is the vector's current length, so the push_back must follow at once.
        auto [it, added] = groupIndex.try_emplace(*size, sizeGroups.size());
        if (added)
            sizeGroups.push_back({*size, {}});
        sizeGroups[it->second].second.push_back(&record);
    }

    std::vector<FileRecord> uniqueSize;
    // Has to be complete before hashing starts, because it is the divisor of the progress value.
    qsizetype toHash = 0;
    for (const auto& [size, members] : sizeGroups) {
        if (members.size() == 1)
            uniqueSize.push_back(*members.front());
        else
            toHash += static_cast<qsizetype>(members.size());
    }
    logger().info(QStringLiteral("文件大小预分组完成: ") + QString::number(sizeGroups.size()) + QStringLiteral(" 种大小, 大小唯一 ")
        + QString::number(qsizetype(files_to_process.size()) - toHash) + QStringLiteral(" 个, 需要哈希比较 ") + QString::number(toHash)
        + QStringLiteral(" 个"));

    std::vector<FileRecord> keptHashed;
    std::vector<std::pair<QString, std::vector<const FileRecord*>>> duplicateGroups;
    std::map<QString, size_t> hashIndex;
    qsizetype counted = 0;
    qsizetype dropped = 0;
    for (const auto& [size, members] : sizeGroups) {
        if (members.size() == 1)
            continue;
        for (const FileRecord* record : members) {
            const QString path = recordPath(*record);
            try {
                ++counted;
                // Reports every fifth file and the last one. With 12 files to hash, the 5th gives
                // 1 + 25/12, cut to 3, the 10th gives 5 and the 12th gives 6.
                if (progress_callback && (counted % 5 == 0 || counted == toHash))
                    progress_callback(static_cast<int>(1 + 5.0 * double(counted) / double(toHash)));
                const QString hash = calculate_content_hash(path);
                if (hash.isEmpty()) {
                    keptHashed.push_back(*record);
                    continue;
                }
                auto [it, added] = hashIndex.try_emplace(hash, duplicateGroups.size());
                if (added) {
                    duplicateGroups.push_back({hash, {record}});
                    keptHashed.push_back(*record);
                } else {
                    duplicateGroups[it->second].second.push_back(record);
                    ++dropped;
                }
            } catch (...) {
                // An exception from the progress callback lands here too. The record is kept
                // without a hash, so later files are not compared with it.
                logger().error(QStringLiteral("处理文件时出错 ") + path + QStringLiteral(": ") + Error::fromCurrentException().describe());
                keptHashed.push_back(*record);
            }
        }
    }

    if (dropped > 0) {
        logger().info(QStringLiteral("文件去重完成，移除了 ") + QString::number(dropped) + QStringLiteral(" 个重复文件"));
        for (const auto& [hash, group] : duplicateGroups) {
            // A hash seen once has a group as well; only groups of two or more hold duplicates.
            if (group.size() < 2)
                continue;
            QStringList lines{QStringLiteral("发现重复文件组 (哈希: ") + hash.left(8) + QStringLiteral("...):")};
            for (size_t i = 0; i < group.size(); ++i) {
                const QString path = recordPath(*group[i]);
                lines << QStringLiteral("  ") + (i == 0 ? QStringLiteral("保留") : QStringLiteral("移除")) + QStringLiteral(": ")
                        + (path.isEmpty() ? QStringLiteral("未知路径") : path);
            }
            logger().info(lines.join(QLatin1Char('\n')));
        }
    } else {
        logger().info(QStringLiteral("未发现重复文件"));
    }

    // The order differs from the input: unchecked records, then unique sizes, then hashed ones. A
    // (10 bytes), B (20), C (10, other content) and D (no path) come back as D, B, A, C.
    std::vector<FileRecord> result = std::move(keptFirst);
    result.insert(result.end(), uniqueSize.begin(), uniqueSize.end());
    result.insert(result.end(), keptHashed.begin(), keptHashed.end());
    return result;
}

std::optional<FileRecord> select_file_to_keep(const std::vector<FileRecord>& duplicate_files)
{
    if (duplicate_files.empty())
        return std::nullopt;
    if (duplicate_files.size() == 1)
        return duplicate_files.front();
    // Matches a bare number with one of these extensions, such as 0012.jpg. It is tested against
    // the lower-cased name, so 0012.JPG matches too.
    static const QRegularExpression digitsOnly(QStringLiteral(R"(^\d+\.(jpg|jpeg|png|pdf|doc|docx)$)"), QRegularExpression::UseUnicodePropertiesOption);
    const auto score = [](const FileRecord& record) {
        const QString path = recordPath(record);
        const QString name = nameOf(record);
        const QString lower = name.toLower();
        double nameScore = 0;
        if (!digitsOnly.match(lower).hasMatch())
            nameScore += 10;
        if (!lower.contains(QLatin1String("copy")) && !name.contains(QStringLiteral("副本")))
            nameScore += 5;
        if (!lower.contains(QLatin1String("temp")) && !name.contains(QStringLiteral("临时")))
            nameScore += 5;
        // A path of 40 characters scores 60, worth 6 points after weighting; from 100 characters
        // on it adds nothing.
        const double pathScore = std::max<qsizetype>(0, 100 - codePointCount(path));
        const QFileInfo info(path);
        // Age mostly settles near ties: 1,700,000,000 seconds becomes 1700 and then 1.7 points,
        // while the name can bring 20 and the path almost 10.
        const double timeScore = info.exists() ? double(info.lastModified().toSecsSinceEpoch()) / 1e6 : 0.0;
        return nameScore + 0.1 * pathScore + 0.001 * timeScore;
    };
    const FileRecord* best = &duplicate_files.front();
    double bestScore = score(*best);
    for (size_t i = 1; i < duplicate_files.size(); ++i) {
        const double s = score(duplicate_files[i]);
        // The strict comparison keeps the earlier record on a tie.
        if (s > bestScore) {
            best = &duplicate_files[i];
            bestScore = s;
        }
    }
    return *best;
}

} // namespace zev::older
