/*
 * Turns one file into a FileAnalysis record and that record into prompt text. Control normally
 * runs from comprehensive_analysis to generate_enhanced_classification_prompt, which works from
 * the record and its arguments alone, and then to learn_from_result once a classification is
 * known. That last step feeds the same preference learner that the next analysis asks for a
 * prediction, so the order of files can influence later records. Parts that could not be
 * determined stay empty and are left out of both the score and the prompt.
 */
#include "older/intelligent_file_analyzer.h"

#include "common/error.h"
#include "common/local_timestamp.h"
#include "common/number_text.h"
#include "foundation/logger.h"

#include <algorithm>

namespace zev::older {

namespace {

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; a path ending in a slash
// gives an empty name. Only forward slashes separate.
QString baseName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

// Both languages fill these fields by position, and every field has the same type, so the compiler
// cannot notice two swapped texts. Insert a new field at the same place in both lists. The
// category goes between predictionStart and predictionMiddle, and the prompt builder adds the
// confidence and the closing bracket.
struct PromptTexts {
    const char* introduction;
    const char* basicInformation; // "%1" basename, "%2" extension, "%3" size in MB, "%4" created, "%5" modified
    const char* hasDate;
    const char* hasVersion;
    const char* hasProject;
    const char* documentType;
    const char* semanticFeatures;
    const char* mainTopics;
    const char* directoryPurpose;
    const char* relatedFiles;
    const char* predictionStart;
    const char* predictionMiddle;
    const char* strategy;
    const char* customRequirements;
};

// The tables hold plain UTF-8 pointers to literals, so each text must pass through
// QString::fromUtf8 before use. Both tables are static, which keeps the returned reference valid
// after the call.
const PromptTexts& promptTexts(bool chinese)
{
    static const PromptTexts zh{
        "你是一个具有深度学习和多模态分析能力的智能文档分类专家。\n"
        "\n"
        "核心能力：\n"
        "1. **语义理解**: 深度理解文档的真实用途和语义含义\n"
        "2. **上下文感知**: 分析文件与其环境的关系\n"
        "3. **用户习惯学习**: 根据用户历史行为优化分类\n"
        "4. **智能推理**: 基于多维度信息进行智能推理",
        "\n文件基本信息：\n- 文件名: %1\n- 文件类型: %2\n- 文件大小: %3MB\n- 创建时间: %4\n- 修改时间: %5",
        "包含日期信息",
        "包含版本信息",
        "包含项目指示符",
        "文档类型: ",
        "文件名语义特征: ",
        "内容主要主题: ",
        "目录用途: ",
        "相关文件: ",
        "用户偏好预测: 倾向于分类为 '",
        "' (置信度: ",
        "\n智能分类策略：\n"
        "1. **项目导向**: 识别项目相关文件，按项目生命周期分类\n"
        "2. **工作流感知**: 理解文档在工作流中的位置和作用\n"
        "3. **时效性考虑**: 区分临时文件、工作文件、归档文件\n"
        "4. **协作模式**: 识别团队协作和版本管理模式\n"
        "5. **专业领域**: 准确识别专业领域和行业特征\n"
        "6. **用户习惯**: 优先考虑用户的历史分类偏好\n"
        "\n"
        "分类要求：\n"
        "- 避免过度细分，创建实用的分类体系\n"
        "- 考虑用户的工作习惯和偏好\n"
        "- 提供高置信度的分类建议\n"
        "- 分类名称简洁明了，便于管理",
        "\n用户自定义要求: ",
    };
    static const PromptTexts en{
        "You are an intelligent document classification expert with deep learning and multi-modal analysis capabilities.\n"
        "\n"
        "Core Capabilities:\n"
        "1. **Semantic Understanding**: Deep understanding of document's true purpose and semantic meaning\n"
        "2. **Context Awareness**: Analyze relationships between files and their environment\n"
        "3. **User Habit Learning**: Optimize classification based on user historical behavior\n"
        "4. **Intelligent Reasoning**: Make intelligent inferences based on multi-dimensional information",
        "\nFile Basic Information:\n- Filename: %1\n- File Type: %2\n- File Size: %3MB\n- Created: %4\n- Modified: %5",
        "Contains date information",
        "Contains version information",
        "Contains project indicators",
        "Document type: ",
        "Filename Semantic Features: ",
        "Content Main Topics: ",
        "Directory Purpose: ",
        "Related Files: ",
        "User Preference Prediction: Tends to classify as '",
        "' (confidence: ",
        "\nIntelligent Classification Strategy:\n"
        "1. **Project-Oriented**: Identify project-related files, classify by project lifecycle\n"
        "2. **Workflow-Aware**: Understand document's position and role in workflows\n"
        "3. **Time-Sensitive**: Distinguish between temporary files, working files, archived files\n"
        "4. **Collaboration-Aware**: Identify team collaboration and version management patterns\n"
        "5. **Domain-Specific**: Accurately identify professional domains and industry characteristics\n"
        "6. **User-Habit-Aware**: Prioritize user's historical classification preferences\n"
        "\n"
        "Classification Requirements:\n"
        "- Avoid over-segmentation, create practical classification system\n"
        "- Consider user's work habits and preferences\n"
        "- Provide high-confidence classification suggestions\n"
        "- Category names should be concise, clear, and manageable",
        "\nUser Custom Requirements: ",
    };
    return chinese ? zh : en;
}

} // namespace

IntelligentFileAnalyzer::IntelligentFileAnalyzer() = default;

// Each part is stored in the record as soon as it is ready, and the score is computed after them
// because it reads them. Missing metadata does not stop the analysis; an exception from a part
// does, and leads to the failure record.
FileAnalysis IntelligentFileAnalyzer::comprehensive_analysis(const QString& file_path, const QString& content, const QStringList& context_files)
{
    try {
        logger().info(QString::fromUtf8("开始综合分析文件: ") + file_path);
        FileAnalysis analysis;
        analysis.file_path = file_path;
        analysis.metadata = FileMetadataExtractor::extract_metadata(file_path);
        const QString filename = baseName(file_path);
        analysis.filename_analysis = m_filenameAnalyzer.analyze_filename(filename);
        // Empty content leaves the topics and the document type empty, so the content adds nothing
        // to the score and no topics line to the prompt.
        if (!content.isEmpty()) {
            analysis.content_topics = m_contentExtractor.extract_topics(content);
            analysis.document_type = m_contentExtractor.identify_document_type(content).value_or(QString());
        }
        if (!context_files.isEmpty())
            analysis.context_analysis = m_contextAnalyzer.analyze_directory_context(context_files, file_path);

        // The prediction is asked for even when the metadata is missing; extension and size then
        // keep the defaults of PreferenceFileInfo.
        PreferenceFileInfo file_info;
        file_info.filename = filename;
        if (analysis.metadata) {
            file_info.extension = analysis.metadata->extension;
            file_info.size = analysis.metadata->size;
        }
        analysis.preference_prediction = m_preferenceLearner.predict_classification(file_info);
        analysis.analysis_timestamp = localIsoTimestamp();
        analysis.confidence_score = _calculate_overall_confidence(analysis);
        logger().info(QString::fromUtf8("文件分析完成: ") + file_path + QString::fromUtf8(", 置信度: ") + twoDecimals(analysis.confidence_score));
        return analysis;
    } catch (...) {
        const QString reason = Error::fromCurrentException().describe();
        logger().error(QString::fromUtf8("综合分析失败 ") + file_path + QStringLiteral(": ") + reason);
        // A fresh record is filled instead of the partial one, so a caller never sees half of an
        // analysis beside an error.
        FileAnalysis failed;
        failed.file_path = file_path;
        failed.error = reason;
        failed.analysis_timestamp = localIsoTimestamp();
        return failed;
    }
}

double IntelligentFileAnalyzer::_calculate_overall_confidence(const FileAnalysis& analysis)
{
    double confidence = 0.0;
    if (analysis.filename_analysis)
        confidence += analysis.filename_analysis->semantic_score * 0.3;
    // Only the first topic counts, so the result depends on the order in which the topics are
    // stored.
    if (!analysis.content_topics.empty())
        confidence += analysis.content_topics.front().second * 0.4;
    if (analysis.preference_prediction)
        confidence += analysis.preference_prediction->confidence * 0.3;
    // Caps the sum when part scores above 1 push it over; there is no matching lower bound.
    return std::min(confidence, 1.0);
}

// Builds a list of parts joined by line breaks. Texts that begin with their own line break
// therefore get a blank line above them. A failure record still gives a usable prompt:
// introduction, strategy and any custom requirements.
QString IntelligentFileAnalyzer::generate_enhanced_classification_prompt(const FileAnalysis& analysis, const QString& custom_prompt,
    const QString& language)
{
    const PromptTexts& texts = promptTexts(language == QLatin1String("Chinese"));
    auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
    QStringList parts{text(texts.introduction)};

    // All five values go into one arg call, which replaces the markers in a single pass. A file
    // name such as "a%2.txt" stays intact, whereas chained calls would put the extension in place
    // of its "%2".
    if (const auto& metadata = analysis.metadata)
        parts << text(texts.basicInformation)
                     .arg(metadata->basename, metadata->extension, shortestFloatText(metadata->size_mb), metadata->created, metadata->modified);

    // The features are collected first so that the heading appears only when there is at least
    // one.
    if (const auto& name = analysis.filename_analysis) {
        QStringList features;
        if (name->has_date)
            features << text(texts.hasDate);
        if (name->has_version)
            features << text(texts.hasVersion);
        if (name->has_project_indicator)
            features << text(texts.hasProject);
        if (!name->document_type.isEmpty())
            features << text(texts.documentType) + name->document_type;
        if (!features.isEmpty())
            parts << text(texts.semanticFeatures) + features.join(QStringLiteral("; "));
    }

    if (!analysis.content_topics.empty()) {
        QStringList topics;
        // Each topic reads like "name(0.50)", always with two decimals.
        for (const auto& [topic, score] : analysis.content_topics)
            topics << topic + QLatin1Char('(') + twoDecimals(score) + QLatin1Char(')');
        parts << text(texts.mainTopics) + topics.join(QStringLiteral(", "));
    }

    if (const auto& context = analysis.context_analysis) {
        if (!context->directory_purpose.isEmpty())
            parts << text(texts.directoryPurpose) + context->directory_purpose;
        // At most the first three related files are named, which keeps the prompt short; mid
        // accepts shorter lists. Their folders are left out.
        if (!context->related_files.isEmpty()) {
            QStringList names;
            for (const QString& path : context->related_files.mid(0, 3))
                names << baseName(path);
            parts << text(texts.relatedFiles) + names.join(QStringLiteral(", "));
        }
    }

    // The optional is tested before it is dereferenced, so keep that condition first. The
    // confidence must be above 0.5: a prediction of exactly 0.5 is not mentioned to the model.
    if (const auto& prediction = analysis.preference_prediction; prediction && !prediction->category.isEmpty() && prediction->confidence > 0.5)
        parts << text(texts.predictionStart) + prediction->category + text(texts.predictionMiddle) + twoDecimals(prediction->confidence)
                + QLatin1Char(')');

    // The strategy follows the facts about the file, and the user's own requirements come last.
    parts << text(texts.strategy);
    if (!custom_prompt.isEmpty())
        parts << text(texts.customRequirements) + custom_prompt;
    return parts.join(QLatin1Char('\n'));
}

// Without metadata the result is still handed to the learner, with a default file description.
// Failures are only logged, so a problem in learning cannot cost the caller a classification
// already made.
void IntelligentFileAnalyzer::learn_from_result(const FileAnalysis& analysis, const FileClassification& classification)
{
    try {
        PreferenceFileInfo file_info;
        if (analysis.metadata) {
            file_info.filename = analysis.metadata->basename;
            file_info.extension = analysis.metadata->extension;
            file_info.size = analysis.metadata->size;
        }
        m_preferenceLearner.learn_from_classification(file_info, classification);
    } catch (...) {
        logger().error(QString::fromUtf8("学习分类结果失败: ") + Error::fromCurrentException().describe());
    }
}

std::optional<PreferencesSummary> IntelligentFileAnalyzer::get_user_preferences_summary() const
{
    return m_preferenceLearner.get_user_preferences_summary();
}

} // namespace zev::older
