/*
 * Fills a metadata record for a video, from ffprobe's JSON answer when possible and from the file
 * system otherwise. The tool's output goes through a parser that either delivers a whole record or
 * rejects the answer, and a rejection, like a failed run, is logged and leads to the fallback. An
 * exception reaches the caller when the fallback finds no file.
 */
#include "extract/video/video_metadata_extractor.h"

#include "extract/failure_text.h"
#include "extract/video/ffmpeg_manager.h"
#include "extract/tool_run.h"

#include "common/error.h"
#include "foundation/logger.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>

namespace zev {

namespace {

using nlohmann::json;

// A value of ffprobe's answer that may be a JSON number or a number written as text.
std::optional<qint64> wholeNumber(const json& object, const char* key)
{
    // A missing key counts as 0, while a value that is present but does not convert gives nothing
    // and makes the parser reject the whole answer.
    if (!object.contains(key))
        return 0;
    const json& value = object.at(key);
    if (value.is_number_integer())
        return value.get<qint64>();
    // The text must be a whole number: "1250" converts, "12.5" and "N/A" do not. A JSON number
    // with a fraction is refused as well.
    if (value.is_string()) {
        bool ok = false;
        const qint64 number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// Same convention as wholeNumber: 0 for a missing key, nothing for a value that does not convert.
std::optional<double> realNumber(const json& object, const char* key)
{
    if (!object.contains(key))
        return 0.0;
    const json& value = object.at(key);
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        // Qt converts the texts "inf" and "nan" successfully, so finiteness needs its own test.
        if (ok && std::isfinite(number))
            return number;
    }
    return std::nullopt;
}

QString text(const json& object, const char* key)
{
    if (object.contains(key) && object.at(key).is_string())
        return QString::fromStdString(object.at(key).get<std::string>());
    return QStringLiteral("unknown");
}

} // namespace

double frameRateFromText(const QString& value)
{
    bool ok = false;
    const int slash = value.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        const double plain = value.trimmed().toDouble(&ok);
        return ok && std::isfinite(plain) ? plain : 0.0;
    }
    // The flag is overwritten by the second conversion, so it has to be checked after each one.
    const double numerator = value.left(slash).trimmed().toDouble(&ok);
    if (!ok)
        return 0.0;
    const double denominator = value.mid(slash + 1).trimmed().toDouble(&ok);
    // "30000/1001" gives about 29.97, while "0/0" stops at the zero test before any division takes
    // place.
    if (!ok || denominator == 0.0 || !std::isfinite(numerator / denominator))
        return 0.0;
    return numerator / denominator;
}

std::optional<VideoMetadata> metadataFromProbeJson(const QByteArray& bytes, const QString& videoPath)
{
    // The last argument turns exceptions off; malformed input then yields a discarded value, which
    // the next test catches.
    const json answer = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        return std::nullopt;
    // The contains test must come first, because reading a missing key of a const JSON object with
    // [] is undefined. Without a usable section the empty object gives zeros and "unknown" instead
    // of a rejection.
    const json format = answer.contains("format") && answer["format"].is_object() ? answer["format"] : json::object();

    VideoMetadata record;
    record.filename = QFileInfo(videoPath).fileName();
    const std::optional<qint64> size = wholeNumber(format, "size");
    const std::optional<double> duration = realNumber(format, "duration");
    const std::optional<qint64> bitrate = wholeNumber(format, "bit_rate");
    // One bad number discards everything, so a record does not mix converted values with made-up
    // zeros.
    if (!size || !duration || !bitrate)
        return std::nullopt;
    record.file_size = *size;
    record.duration = *duration;
    record.bitrate = *bitrate;
    record.format = text(format, "format_name");

    if (answer.contains("streams") && answer["streams"].is_array()) {
        // Takes the first stream of type "video" and ignores later ones. When there is none, the
        // record is still returned, with has_video_stream false and the resolution empty rather
        // than "unknown".
        for (const json& stream : answer["streams"]) {
            if (!stream.is_object() || !stream.contains("codec_type") || stream["codec_type"] != "video")
                continue;
            const std::optional<qint64> width = wholeNumber(stream, "width");
            const std::optional<qint64> height = wholeNumber(stream, "height");
            if (!width || !height)
                return std::nullopt;
            record.has_video_stream = true;
            record.width = int(*width);
            record.height = int(*height);
            record.codec = text(stream, "codec_name");
            // The substitute "0/1" turns into 0 frames per second.
            const QString rate = stream.contains("r_frame_rate") && stream["r_frame_rate"].is_string()
                ? QString::fromStdString(stream["r_frame_rate"].get<std::string>())
                : QStringLiteral("0/1");
            record.fps = frameRateFromText(rate);
            record.resolution = QStringLiteral("%1x%2").arg(record.width).arg(record.height);
            break;
        }
    }
    return record;
}

VideoMetadataExtractor::VideoMetadataExtractor(std::shared_ptr<const FFmpegManager> manager)
    : m_manager(manager ? std::move(manager) : std::make_shared<const FFmpegManager>())
{
}

VideoMetadata VideoMetadataExtractor::fallback_metadata(const QString& videoPath)
{
    const QFileInfo info(videoPath);
    // Checked explicitly because QFileInfo reports size 0 for a missing file, which would look
    // like an empty video.
    if (!info.exists())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("文件不存在: ") + videoPath);
    VideoMetadata record;
    record.filename = info.fileName();
    record.file_size = info.size();
    record.resolution = QStringLiteral("unknown");
    // "Clip.MP4" gives ".mp4"; a name without an extension gives an empty format.
    record.format = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix().toLower();
    return record;
}

VideoMetadata VideoMetadataExtractor::extract_metadata(const QString& videoPath) const
{
    const std::optional<QString> ffmpeg = m_manager->get_ffmpeg_executable();
    // No tool means no probe, and nothing is logged; a missing file still throws from here.
    if (!ffmpeg)
        return fallback_metadata(videoPath);
    try {
        // ffprobe refuses "-nostdin"; its standard input is closed instead.
        const ToolRun run = runTool(FFmpegManager::ffprobeBeside(*ffmpeg),
            { QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"), QStringLiteral("json"),
                QStringLiteral("-show_format"), QStringLiteral("-show_streams"), QFileInfo(videoPath).absoluteFilePath() },
            m_manager->limits().metadataProbe);
        // These throws do not leave the method: the handler below logs them and control goes on to
        // the fallback. The exit code is the message when the run left no error text.
        if (!run.succeeded())
            throw Error(run.timedOut ? QStringLiteral("Timeout") : QStringLiteral("CalledProcessError"),
                run.errorText.isEmpty() ? QStringLiteral("exit code %1").arg(run.exitCode) : run.errorText);
        if (std::optional<VideoMetadata> record = metadataFromProbeJson(run.standardOutput, videoPath))
            return *record;
        throw Error(QStringLiteral("ValueError"), QStringLiteral("ffprobe的输出无法解析"));
    } catch (...) {
        logger().warning(QStringLiteral("使用ffprobe提取元数据失败: ") + failureText(std::current_exception()));
    }
    // Stands outside the try block so that its own error for a missing file reaches the caller.
    return fallback_metadata(videoPath);
}

} // namespace zev
