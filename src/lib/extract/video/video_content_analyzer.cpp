/*
 * Builds the text by which a video is classified. One analysis reads the metadata, has up to five
 * still frames written to a temporary folder, sends them one at a time to the vision service,
 * removes the folder and hands the metadata and answers to the summary builder. That builder adds
 * what the file name, duration and size suggest, and switches to a text of general hints when no
 * frame was described. The process-wide instances at the end are created on first use.
 */
#include "extract/video/video_content_analyzer.h"

#include "extract/failure_text.h"

#include "foundation/logger.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace zev {

namespace {

// Upper bound on the frames asked for, whatever number the caller passes. The frame extractor
// applies the same cap again on its side, so raising it takes a change in both places.
constexpr int kMaxFrames = 5;

struct KeywordCategory {
    const char* name;
    std::vector<const char*> words;
};

// The order of the words matters, because the first one found in a name is the one reported for
// its category. A word may stand in several categories: "演示" yields both a 工作 and a 产品 feature.
// The literals are read back with fromUtf8, so the source has to stay UTF-8.
const std::vector<KeywordCategory>& keywordCategories()
{
    static const std::vector<KeywordCategory> categories {
        { "工作", { "会议", "项目", "汇报", "演示", "培训", "meeting", "presentation" } },
        { "教育", { "教程", "课程", "讲座", "学习", "tutorial", "course", "lesson" } },
        { "生活", { "旅游", "旅行", "聚会", "生日", "纪念", "vlog", "travel", "party" } },
        { "娱乐", { "电影", "视频", "搞笑", "游戏", "movie", "game", "funny" } },
        { "技术", { "编程", "开发", "技术", "代码", "coding", "dev", "tech" } },
        { "产品", { "产品", "演示", "demo", "product", "展示" } },
    };
    return categories;
}

// With Unicode properties on, \d also matches digits outside ASCII, such as full-width ones.
QRegularExpression unicodePattern(const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// Also serves as a marker: videoSummary compares the name analysis with this exact text to learn
// that nothing was found.
const QString kNoFeature = QStringLiteral("文件名特征: 无明显特征");

} // namespace

QString videoFramePrompt()
{
    return QStringLiteral("请详细分析这个视频画面，重点描述：\n"
                          "\n"
                          "1. 【内容主题】这是什么类型的视频？（如：工作会议、教学课程、生活记录、游戏解说、产品演示、新闻报道、娱乐节目等）\n"
                          "\n"
                          "2. 【场景描述】画面中有什么？（人物、环境、物体、文字等关键元素）\n"
                          "\n"
                          "3. 【用途判断】这个视频可能的用途或目的是什么？（学习、工作、娱乐、记录、分享等）\n"
                          "\n"
                          "4. 【关键特征】有助于分类的特殊标识（如品牌logo、软件界面、特定场景等）\n"
                          "\n"
                          "请用清晰、具体的语言描述，帮助准确理解视频内容（150字以内）。\n"
                          "重点是识别视频的主题和类型，而不只是描述画面。");
}

QString analyzeVideoFileName(const QString& fileName)
{
    // Cuts at the last dot, so "trip.v2.mp4" is examined as "trip.v2" and a name without a dot is
    // examined whole.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= 0 ? fileName.left(dot) : fileName;
    QStringList features;

    static const QRegularExpression fullDate = unicodePattern(QStringLiteral("\\d{4}[-_年]\\d{1,2}[-_月]\\d{1,2}"));
    static const QRegularExpression monthDay = unicodePattern(QStringLiteral("\\d{1,2}月\\d{1,2}日"));
    static const QRegularExpression eightDigits = unicodePattern(QStringLiteral("\\d{8}"));
    // At most one date feature is reported, the separated form first: "2024-05-01" stops here,
    // while "20240501" falls through to the eight-digit test. That last test does not check that
    // the digits form a real date.
    if (fullDate.match(stem).hasMatch())
        features << QStringLiteral("包含完整日期");
    else if (monthDay.match(stem).hasMatch())
        features << QStringLiteral("包含月日信息");
    else if (eightDigits.match(stem).hasMatch())
        features << QStringLiteral("包含8位数字日期");

    const QString lowered = stem.toLower();
    // Adds at most one feature per category, though several categories may match the same name.
    // For "项目会议" the reported word is "会议", since it comes before "项目" in the list.
    for (const KeywordCategory& category : keywordCategories()) {
        for (const char* word : category.words) {
            const QString text = QString::fromUtf8(word);
            // Plain substring search without word boundaries, so "dev" is also found in "device".
            // Both sides are lowered, which makes "VLOG" match "vlog".
            if (lowered.contains(text.toLower())) {
                features << QStringLiteral("可能是") + QString::fromUtf8(category.name) + QStringLiteral("相关内容（包含关键词\"")
                        + text + QStringLiteral("\"）");
                break;
            }
        }
    }

    // Matches "v2", "版本3" or "第4章" anywhere in the name; the pattern is not anchored to word
    // starts.
    static const QRegularExpression sequence = unicodePattern(QStringLiteral("[vV]\\d+|版本\\d+|第\\d+[章节期]"));
    if (sequence.match(stem).hasMatch())
        features << QStringLiteral("包含版本或序号信息");
    // Looks up no names: two to four Chinese characters followed by 的, 在 or 与 are enough, as in
    // "我们的旅行".
    static const QRegularExpression nameOrPlace = unicodePattern(QStringLiteral("[\\x{4e00}-\\x{9fa5}]{2,4}[的在与]"));
    if (nameOrPlace.match(stem).hasMatch())
        features << QStringLiteral("包含人名或地点信息");

    if (features.isEmpty())
        return kNoFeature;
    return QStringLiteral("文件名特征: ") + features.join(QStringLiteral("，"));
}

QString formatVideoFileSize(qint64 bytes)
{
    const double size = double(bytes);
    // The limits are 1024² and 1024³ bytes, tested before rounding. So 1536 bytes give "1.5 KB", 0
    // gives "0.0 KB", and 1048575 bytes still print as "1024.0 KB".
    if (bytes < 1048576)
        return QString::number(size / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return QString::number(size / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(size / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

QString formatVideoDuration(double seconds)
{
    // The unit is chosen from the unrounded value: 90 gives "1.5分钟", but 59.6 gives "60秒". The
    // fallback metadata's duration of 0 comes out as "0秒".
    if (seconds < 60)
        return QString::number(seconds, 'f', 0) + QStringLiteral("秒");
    if (seconds < 3600)
        return QString::number(seconds / 60.0, 'f', 1) + QStringLiteral("分钟");
    return QString::number(seconds / 3600.0, 'f', 1) + QStringLiteral("小时");
}

// The name, duration and size lines appear in both forms of the summary; whether any frame
// description exists decides which form is built.
QString videoSummary(const VideoMetadata& metadata, const std::vector<VideoFrameAnalysis>& frames)
{
    const QString filename = metadata.filename.isEmpty() ? QStringLiteral("unknown") : metadata.filename;
    const QString nameAnalysis = analyzeVideoFileName(filename);
    const QString durationText = formatVideoDuration(metadata.duration);
    const QString sizeText = formatVideoFileSize(metadata.file_size);

    // Failed frames are not in this list, so a video whose frames all failed gets the hints below,
    // just like one analysed without a vision service.
    if (!frames.empty()) {
        QStringList descriptions;
        for (const VideoFrameAnalysis& frame : frames)
            descriptions << frame.content;
        return QStringList {
            QStringLiteral("【视频内容】"),
            descriptions.join(QLatin1Char(' ')),
            QString(),
            QStringLiteral("【文件信息】"),
            QStringLiteral("原始文件名: ") + filename,
            nameAnalysis,
            QStringLiteral("视频时长: ") + durationText,
            QStringLiteral("文件大小: ") + sizeText,
            QString(),
            QStringLiteral("【分类指导】"),
            QStringLiteral("这是一个视频文件，请根据上述内容描述来理解视频的主题和用途，然后进行精准分类。"),
            QStringLiteral("不要将其简单归类为\"视频\"或\"多媒体\"，而应该根据视频的实际内容主题进行分类。"),
            QStringLiteral("比如教学视频可以归到\"教育与培训\"，会议录像可以归到\"工作会议\"，生活记录可以归到\"个人生活\"等。"),
        }.join(QLatin1Char('\n'));
    }

    // The raw "no feature" text already stands in the file information, so the hint puts a more
    // useful sentence in its place.
    const QString namePoint = nameAnalysis == kNoFeature ? QStringLiteral("文件名较为简单，可能是随手拍摄或临时记录") : nameAnalysis;
    return QStringList {
        QStringLiteral("【视频文件分类建议】"),
        QString(),
        QStringLiteral("原始文件名: ") + filename,
        nameAnalysis,
        QStringLiteral("视频时长: ") + durationText,
        QStringLiteral("文件大小: ") + sizeText,
        QString(),
        QStringLiteral("【智能分类提示】"),
        QStringLiteral("由于多模态AI未启用，无法识别视频内容，请根据以下信息进行智能分类："),
        QString(),
        QStringLiteral("1. **文件名分析**：") + namePoint,
        QString(),
        QStringLiteral("2. **时长判断**："),
        QStringLiteral("   - 超短视频(< 30秒): 可能是快拍、片段、GIF式内容"),
        QStringLiteral("   - 短视频(30秒-3分钟): 可能是社交媒体内容、精彩片段、展示视频"),
        QStringLiteral("   - 中等时长(3-15分钟): 可能是教程、演示、短片、生活记录"),
        QStringLiteral("   - 长视频(15-60分钟): 可能是课程、会议、讲座、完整作品"),
        QStringLiteral("   - 超长视频(> 60分钟): 可能是电影、长篇讲座、完整会议"),
        QString(),
        QStringLiteral("3. **文件大小参考**："),
        QStringLiteral("   - 小文件: 可能是低分辨率、简短内容"),
        QStringLiteral("   - 大文件: 可能是高清内容、重要录制"),
        QString(),
        QStringLiteral("【分类建议】"),
        QStringLiteral("- 如果文件名包含日期但无其他信息，建议归类到\"个人记录/按日期分类\""),
        QStringLiteral("- 如果文件名包含关键词，优先使用关键词分类（如\"会议\"→工作会议，\"教程\"→教育培训）"),
        QStringLiteral("- 如果文件名无明显特征且时长较短，建议归类到\"生活记录/短视频\""),
        QStringLiteral("- 避免使用\"未分类\"、\"视频文件\"等模糊分类"),
        QString(),
        QStringLiteral("【重要】请创建具体、有意义的分类，帮助用户更好地管理视频文件。"),
    }.join(QLatin1Char('\n'));
}

// Both extractors share the one manager. This relies on m_manager being declared before them in
// the class, since members are initialised in declaration order. The default vision function looks
// the service up at each call, so a service installed after construction is still picked up.
VideoContentAnalyzer::VideoContentAnalyzer(VideoAnalyzerSettings settings)
    : m_manager(std::make_shared<const FFmpegManager>(settings.manager))
    , m_frames(m_manager, settings.temporaryRoot)
    , m_metadata(m_manager)
    , m_vision(settings.vision ? std::move(settings.vision) : [] { return ExtractionServices::installed().vision; })
{
}

VideoAnalysisReport VideoContentAnalyzer::analyze_video(const QString& videoPath, int numFrames)
{
    // Declared outside the try block so that the catch handler can still remove frames extracted
    // before the failure.
    QStringList frames;
    try {
        logger().info(QStringLiteral("开始分析视频: ") + videoPath);
        VideoAnalysisReport report;
        // Runs before extraction, so a missing file throws here and ends the analysis before any
        // frame folder is made.
        report.metadata = m_metadata.extract_metadata(videoPath);
        logger().info(QStringLiteral("视频元数据: %1, 时长 %2s, 大小 %3 字节, 格式 %4")
                          .arg(report.metadata.filename)
                          .arg(report.metadata.duration)
                          .arg(report.metadata.file_size)
                          .arg(report.metadata.format));
        // Limits the upper end alone. Zero or a negative number passes through and results in no
        // frames, hence a summary made of hints.
        const int count = std::min(numFrames, kMaxFrames);
        frames = m_frames.extract_key_frames(videoPath, count, QStringLiteral("uniform"));
        report.key_frames = frames;
        logger().info(QStringLiteral("成功提取 %1 个关键帧").arg(frames.size()));

        if (!frames.isEmpty()) {
            // Fetched once per analysis, and the shared pointer keeps the service alive through
            // the loop even if another one is installed meanwhile.
            const std::shared_ptr<VisionService> vision = m_vision();
            if (vision && vision->is_available()) {
                const QString prompt = videoFramePrompt();
                for (int i = 0; i < frames.size(); ++i) {
                    logger().info(QStringLiteral("分析关键帧 %1/%2").arg(i + 1).arg(frames.size()));
                    const VisionRecognition answer = vision->recognize_image_smart(frames[i], prompt);
                    if (answer.ok) {
                        // The index is the frame's zero-based position in the extracted list, not
                        // in frame_analyses. If the second of three frames fails, the stored
                        // indexes are 0 and 2.
                        report.result.frame_analyses.push_back({ answer.text, i, answer.cost, answer.provider });
                        logger().info(QStringLiteral("关键帧 %1 描述: ").arg(i + 1) + answer.text);
                    } else {
                        // A refused frame is logged and skipped, and the remaining ones are still
                        // described.
                        logger().warning(QStringLiteral("关键帧 %1 分析失败: ").arg(i + 1) + answer.text);
                    }
                }
            } else {
                logger().info(QStringLiteral("多模态AI服务不可用，跳过关键帧内容分析"));
            }
        }
        // Has to come after the last recognition, because the service is given file paths rather
        // than image data.
        m_frames.remove_frames(frames);
        report.result.summary = videoSummary(report.metadata, report.result.frame_analyses);
        return report;
    } catch (...) {
        // The exception must be read inside the handler, where current_exception still refers to
        // it.
        const QString reason = failureText(std::current_exception());
        // Harmless when the list is empty or its folder is already gone, so it does not matter how
        // far the analysis got.
        m_frames.remove_frames(frames);
        logger().error(QStringLiteral("视频分析失败: ") + reason);
        // Starts from a fresh report, so metadata or answers gathered before the failure are
        // dropped and the file name is taken from the path again.
        VideoAnalysisReport failed;
        failed.metadata.filename = QFileInfo(videoPath).fileName();
        failed.result.summary = QStringLiteral("视频分析失败: ") + reason;
        failed.result.failure = reason;
        return failed;
    }
}

FFmpegManager& ffmpeg_manager()
{
    // Initialised once even when several threads arrive together, as for any function-local
    // static. The process-wide analyzer does not use this instance; it builds a manager of its own
    // from default settings.
    static FFmpegManager manager;
    return manager;
}

VideoContentAnalyzer& video_analyzer()
{
    static VideoContentAnalyzer analyzer;
    return analyzer;
}

bool InstalledVideoAnalysis::is_installed()
{
    return ffmpeg_manager().is_installed();
}

VideoAnalysisResult InstalledVideoAnalysis::analyze_video(const QString& videoPath, int numFrames)
{
    // Passes on the result part alone; the metadata and the names of the removed frames are
    // dropped here.
    return video_analyzer().analyze_video(videoPath, numFrames).result;
}

} // namespace zev
