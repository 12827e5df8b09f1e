// The heuristic analyser: one record per file from its metadata, name, content, folder and the user's
// earlier choices, and the classification prompt built from it.
#include "older/intelligent_file_analyzer.h"

#include "older_fixtures.h"
#include "support/scoped_environment.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

using older::FileAnalysis;
using older::IntelligentFileAnalyzer;

TEST(IntelligentAnalyzer, GathersEveryPartAndLearnsUnderTheNameWithoutExtension)
{
    ScopedTestEnvironment env;
    IntelligentFileAnalyzer analyzer;
    const QString earlier = writeFile(env.path(QStringLiteral("docs/周报_old.docx")), "x");
    analyzer.learn_from_result(analyzer.comprehensive_analysis(earlier), {u("项目管理"), u("周报"), 0.9});
    const auto& history = analyzer.preference_learner().preferences()["classification_history"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["filename"], "周报_old");
    EXPECT_EQ(history[0]["file_type"], ".docx");

    const QString path = writeFile(env.path(QStringLiteral("docs/项目周报_2024-05-01.docx")), QByteArray(2048, 'x'));
    const QString notes = env.path(QStringLiteral("docs/notes.txt"));
    const FileAnalysis analysis = analyzer.comprehensive_analysis(path, u("甲方与乙方签署合同，合同条款如下。"), {earlier, path, notes});
    EXPECT_EQ(analysis.file_path, path);
    EXPECT_FALSE(analysis.error);
    ASSERT_TRUE(analysis.metadata);
    EXPECT_EQ(analysis.metadata->size, 2048);
    ASSERT_TRUE(analysis.filename_analysis);
    EXPECT_NEAR(analysis.filename_analysis->semantic_score, 0.45, 1e-9);
    ASSERT_EQ(analysis.content_topics.size(), 1u);
    EXPECT_EQ(analysis.content_topics[0], std::make_pair(u("合同法务"), 1.0));
    EXPECT_EQ(analysis.document_type, u("合同"));
    ASSERT_TRUE(analysis.context_analysis);
    EXPECT_EQ(analysis.context_analysis->total_files, 3);
    EXPECT_EQ(analysis.context_analysis->directory_purpose, u("文档目录"));
    const older::PreferencePrediction predicted{u("项目管理"), 0.1, u("file_type_mapping")};
    EXPECT_EQ(analysis.preference_prediction, predicted);
    EXPECT_NEAR(analysis.confidence_score, 0.45 * 0.3 + 1.0 * 0.4 + 0.1 * 0.3, 1e-9);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?$)")).match(analysis.analysis_timestamp).hasMatch());
    const QString log = appLogText();
    EXPECT_TRUE(log.contains(u("开始综合分析文件: ") + path));
    EXPECT_TRUE(log.contains(u("文件分析完成: ") + path + u(", 置信度: 0.")));

    // Without content or context files those parts stay empty; a missing file has no metadata, so no
    // extension to predict by, and learning from it records empty name and type.
    const FileAnalysis missing = analyzer.comprehensive_analysis(env.path(QStringLiteral("gone/报告.pdf")));
    EXPECT_FALSE(missing.error);
    EXPECT_FALSE(missing.metadata);
    EXPECT_TRUE(missing.content_topics.empty());
    EXPECT_TRUE(missing.document_type.isEmpty());
    EXPECT_FALSE(missing.context_analysis);
    EXPECT_FALSE(missing.preference_prediction);
    EXPECT_NEAR(missing.confidence_score, 0.25 * 0.3, 1e-9);
    analyzer.learn_from_result(missing, {u("报告"), QString(), 0.7});
    EXPECT_EQ(analyzer.preference_learner().preferences()["classification_history"][1]["filename"], "");
    EXPECT_EQ(analyzer.get_user_preferences_summary()->favorite_categories, (QStringList{u("项目管理"), u("报告")}));
    EXPECT_EQ(analyzer.get_user_preferences_summary()->file_type_preferences.size(), 1u);
}

FileAnalysis fullRecord()
{
    FileAnalysis analysis;
    analysis.file_path = u("/data/项目周报.docx");
    FileMetadata metadata;
    metadata.basename = u("项目周报");
    metadata.extension = u(".docx");
    metadata.size_mb = 2.0;
    metadata.created = u("2024-05-01 09:00:00");
    metadata.modified = u("2024-05-02 10:30:00");
    analysis.metadata = metadata;
    older::FilenameAnalysis name;
    name.has_date = true;
    name.has_project_indicator = true;
    name.document_type = u("Invoice");
    analysis.filename_analysis = name;
    analysis.content_topics = {{u("财务"), 1.0}, {u("项目管理"), 0.456}};
    older::DirectoryContext context;
    context.directory_purpose = u("文档目录");
    context.related_files = {u("/data/a.md"), u("b.md"), u("/x/c.md"), u("/data/d.md")};
    analysis.context_analysis = context;
    analysis.preference_prediction = older::PreferencePrediction{u("合同"), 0.8, u("file_type_mapping")};
    return analysis;
}

TEST(IntelligentAnalyzer, EnhancedPromptInChineseWithEveryPart)
{
    EXPECT_EQ(IntelligentFileAnalyzer::generate_enhanced_classification_prompt(fullRecord(), u("按项目归档")), u(R"(你是一个具有深度学习和多模态分析能力的智能文档分类专家。

核心能力：
1. **语义理解**: 深度理解文档的真实用途和语义含义
2. **上下文感知**: 分析文件与其环境的关系
3. **用户习惯学习**: 根据用户历史行为优化分类
4. **智能推理**: 基于多维度信息进行智能推理

文件基本信息：
- 文件名: 项目周报
- 文件类型: .docx
- 文件大小: 2.0MB
- 创建时间: 2024-05-01 09:00:00
- 修改时间: 2024-05-02 10:30:00
文件名语义特征: 包含日期信息; 包含项目指示符; 文档类型: Invoice
内容主要主题: 财务(1.00), 项目管理(0.46)
目录用途: 文档目录
相关文件: a.md, b.md, c.md
用户偏好预测: 倾向于分类为 '合同' (置信度: 0.80)

智能分类策略：
1. **项目导向**: 识别项目相关文件，按项目生命周期分类
2. **工作流感知**: 理解文档在工作流中的位置和作用
3. **时效性考虑**: 区分临时文件、工作文件、归档文件
4. **协作模式**: 识别团队协作和版本管理模式
5. **专业领域**: 准确识别专业领域和行业特征
6. **用户习惯**: 优先考虑用户的历史分类偏好

分类要求：
- 避免过度细分，创建实用的分类体系
- 考虑用户的工作习惯和偏好
- 提供高置信度的分类建议
- 分类名称简洁明了，便于管理

用户自定义要求: 按项目归档)"));
}

TEST(IntelligentAnalyzer, EnhancedPromptLeavesOutWhatTheRecordLacks)
{
    FileAnalysis sparse = fullRecord();
    sparse.metadata.reset();
    sparse.filename_analysis = older::FilenameAnalysis{};   // no feature applies
    sparse.content_topics.clear();
    sparse.context_analysis = older::DirectoryContext{};    // no purpose, no related files
    sparse.preference_prediction->confidence = 0.5;         // not above 0.5
    for (const char* language : {"English", "chinese", "Chinese"}) {
        SCOPED_TRACE(language);
        const bool chinese = QLatin1String(language) == QLatin1String("Chinese");
        const QString prompt = IntelligentFileAnalyzer::generate_enhanced_classification_prompt(sparse, {}, u(language));
        const QString introductionEnd = chinese ? u("4. **智能推理**: 基于多维度信息进行智能推理") : u("4. **Intelligent Reasoning**: Make intelligent inferences based on multi-dimensional information");
        const QString strategyStart = chinese ? u("智能分类策略：\n1. **项目导向**") : u("Intelligent Classification Strategy:\n1. **Project-Oriented**");
        EXPECT_TRUE(prompt.startsWith(chinese ? u("你是一个") : u("You are an intelligent document classification expert")));
        EXPECT_TRUE(prompt.contains(introductionEnd + u("\n\n") + strategyStart)) << prompt.toStdString();
        EXPECT_TRUE(prompt.endsWith(chinese ? u("- 分类名称简洁明了，便于管理") : u("- Category names should be concise, clear, and manageable")));
    }
    const FileAnalysis english = fullRecord();
    const QString prompt = IntelligentFileAnalyzer::generate_enhanced_classification_prompt(english, u("by project"), u("English"));
    EXPECT_TRUE(prompt.contains(u("\n\nFile Basic Information:\n- Filename: 项目周报\n- File Type: .docx\n- File Size: 2.0MB\n- Created: ")));
    EXPECT_TRUE(prompt.contains(u("\nFilename Semantic Features: Contains date information; Contains project indicators; Document type: Invoice\n")));
    EXPECT_TRUE(prompt.contains(u("\nUser Preference Prediction: Tends to classify as '合同' (confidence: 0.80)\n")));
    EXPECT_TRUE(prompt.endsWith(u("manageable\n\nUser Custom Requirements: by project")));
}

} // namespace
} // namespace zev::test
