// The model-free analysers: file-name patterns, content keyword tables and the folder context.
#include "older/content_topic_extractor.h"
#include "older/context_analyzer.h"
#include "older/filename_semantic_analyzer.h"
#include "older_fixtures.h"

#include <gtest/gtest.h>

namespace zev::test {
namespace {

using older::ContentTopics;
using older::FilenameAnalysis;

QStringList list(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* text : texts)
        out << u(text);
    return out;
}

TEST(FilenameSemantics, PatternGroupsFlagsScoresAndKeywords)
{
    struct Row {
        const char* name;
        bool date, version, project;
        const char* documentType;
        const char* status;
        double score;
        const char* language;
        const char* style;
        std::initializer_list<const char*> keywords;
    };
    const Row rows[] = {
        // 4 ideographs in 20 characters is not more than 0.3 of the length.
        {"项目周报_2024-05-01.docx", true, false, true, "", "", 0.45, "english", "snake_case", {"2024-05-01", "项目", "项目周报", "docx"}},
        // Each matching pattern counts once, however many matches it has.
        {"draft 1.5 and 2.5 final.txt", false, true, false, "", "", 0.3, "english", "lowercase",
            {"draft", "final", "1.5", "2.5", "draft", "and", "final", "txt"}},
        // The optional group that took no part contributes an empty text.
        {"spec-v1.2-v3.4.5.md", false, true, false, "", "", 0.3, "english", "kebab-case", {"", ".5", "1.2", "3.4", "spec"}},
        // The later pattern of a group wins, and the match keeps its letter case.
        {"John_Resume_Invoice.pdf", false, false, false, "Invoice", "", 0.6, "english", "snake_case", {"Resume", "Invoice", "john", "resume", "invoice", "pdf"}},
        {"meetingNotesTodo.md", false, false, true, "", "Todo", 0.35, "english", "camelCase", {"meeting", "Todo", "meetingnotestodo"}},
        {"合同草稿.doc", false, true, true, "", "", 0.4, "chinese", "lowercase", {"草稿", "合同", "合同草稿", "doc"}},
        // Full-width digits are digits; the Chinese date form.
        {"２０２４-０５-０１ 2024年5月1日.txt", true, false, false, "", "", 0.4, "english", "kebab-case", {"２０２４-０５-０１", "2024年5月1日", "2024年5月1日", "txt"}},
        {"photo.JPG", false, false, false, "", "", 0.0, "english", "camelCase", {"photo", "jpg"}},
    };
    const older::FilenameSemanticAnalyzer analyzer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FilenameAnalysis got = analyzer.analyze_filename(u(row.name));
        EXPECT_EQ(got.has_date, row.date);
        EXPECT_EQ(got.has_version, row.version);
        EXPECT_EQ(got.has_project_indicator, row.project);
        EXPECT_EQ(got.document_type, u(row.documentType));
        EXPECT_EQ(got.status_indicator, u(row.status));
        EXPECT_NEAR(got.semantic_score, row.score, 1e-9);
        EXPECT_EQ(got.language, u(row.language));
        EXPECT_EQ(got.naming_style, u(row.style));
        EXPECT_EQ(got.keywords, list(row.keywords));
    }
}

TEST(FilenameSemantics, LanguageNeedsMoreThanThreeTenthsIdeographs)
{
    EXPECT_EQ(older::FilenameSemanticAnalyzer::_detect_language(u("合同abcd.txt")), u("english")); // 2 of 10
    EXPECT_EQ(older::FilenameSemanticAnalyzer::_detect_language(u("合同书abcd.txt")), u("english")); // 3 of 11 is not more than 3.3
    EXPECT_EQ(older::FilenameSemanticAnalyzer::_detect_language(u("合同书abc.txt")), u("english"));  // 3 of 10 is not more than 3.0
    EXPECT_EQ(older::FilenameSemanticAnalyzer::_detect_language(u("合同书ab.txt")), u("chinese"));   // 3 of 9 is
}

TEST(ContentTopics, ScoresPerLengthOrderedAndCapped)
{
    const older::ContentTopicExtractor extractor;
    EXPECT_TRUE(extractor.extract_topics({}).empty());
    EXPECT_TRUE(extractor.extract_topics(u("  发票 预算   \n ")).empty()); // fewer than 10 characters once trimmed

    // Five times 发票 in ten characters: 5 x 0.2 per 10 characters, times 1000, capped at 1.
    EXPECT_EQ(extractor.extract_topics(u("发票发票发票发票发票")), (ContentTopics{{u("财务"), 1.0}}));

    // In 1000 characters: finance and MEETING 0.7 each (the table's order breaks the tie), code 0.4, at most three.
    QString content = u("FINANCE meeting code 学习");
    content += QString(1000 - content.size(), QLatin1Char('.'));
    const ContentTopics topics = extractor.extract_topics(content);
    ASSERT_EQ(topics.size(), 3u);
    EXPECT_EQ(topics[0].first, u("财务"));
    EXPECT_NEAR(topics[0].second, 0.7, 1e-9);
    EXPECT_EQ(topics[1].first, u("会议记录"));
    EXPECT_EQ(topics[2].first, u("技术文档"));
    EXPECT_NEAR(topics[2].second, 0.4, 1e-9);
    EXPECT_EQ(extractor.extract_topics(content, 1).size(), 1u);
    // The score is per length of the whole content, blanks around it included.
    const ContentTopics padded = extractor.extract_topics(u("budget xxxxx") + QString(988, QLatin1Char(' ')));
    ASSERT_EQ(padded.size(), 1u);
    EXPECT_NEAR(padded[0].second, 0.6, 1e-9);
}

TEST(ContentTopics, DocumentKindNeedsTwoIndicators)
{
    const older::ContentTopicExtractor extractor;
    const struct {
        const char* content;
        std::optional<const char*> kind;
    } rows[] = {
        {"本协议由甲方起草", std::nullopt},
        {"甲方与乙方约定如下", "合同"},
        {"调用 Api 前请阅读接口说明", "技术文档"},
        // Two indicators each: the earlier kind of the table wins.
        {"个人信息 技能 甲方 乙方", "简历"},
        {"甲方 乙方 签署 摘要 背景", "合同"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content);
        const std::optional<QString> got = extractor.identify_document_type(u(row.content));
        if (row.kind) {
            EXPECT_EQ(got, u(*row.kind));
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
}

TEST(DirectoryContext, CountsPatternsProjectSignsAndRelatedFiles)
{
    const older::ContextAnalyzer analyzer;
    EXPECT_EQ(analyzer.analyze_directory_context({}), std::nullopt);

    const QString current = u("work/report_2024-01-03_final.txt");
    const QStringList files = list({"src/main.py", "src/util.PY", "docs/README.md", "work/report_2024-01-01_v1.2.txt",
        "work/report_2024-01-02_final.txt", "Makefile", "notes", "work/report_2024-01-03_final.txt", "/abs/lib/x.c"});
    const auto context = analyzer.analyze_directory_context(files, current);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->total_files, 9);
    InsertionOrderedMap<int> types;
    types[u(".py")] = 2;
    types[u(".md")] = 1;
    types[u(".txt")] = 3;
    types[u(".c")] = 1;
    EXPECT_EQ(context->file_types, types);
    EXPECT_EQ(context->naming_patterns.has_dates, 3);
    EXPECT_EQ(context->naming_patterns.has_versions, 1);
    EXPECT_EQ(context->naming_patterns.common_prefixes, list({"report"}));
    EXPECT_EQ(context->naming_patterns.common_suffixes, list({"final"}));
    // Project files by name, then the first folders of relative paths ("/" of the absolute one is no sign).
    EXPECT_EQ(context->project_indicators, list({"项目文件: readme.md", "项目文件: makefile", "项目目录: src", "项目目录: docs"}));
    // Four of six name parts shared; the current file itself is left out; 3 of 6 is not related.
    EXPECT_EQ(context->related_files, list({"work/report_2024-01-02_final.txt"}));
    EXPECT_EQ(context->directory_purpose, u("混合目录"));

    EXPECT_TRUE(analyzer.analyze_directory_context(files)->related_files.isEmpty());
}

TEST(DirectoryContext, RelatedFilesStopAtFiveAndPrefixesAtThree)
{
    QStringList files;
    for (const char* prefix : {"a", "b", "c", "d"})
        for (int i = 0; i < 2 + (prefix[0] == 'd' ? 0 : 1); ++i)
            files << u(prefix) + QStringLiteral("_same_name_%1.txt").arg(i);
    const auto context = older::ContextAnalyzer().analyze_directory_context(files, u("x/a_same_name_9.txt"));
    ASSERT_TRUE(context);
    // a, b and c three times each, d twice: the cap of three leaves d out.
    EXPECT_EQ(context->naming_patterns.common_prefixes, list({"a", "b", "c"}));
    EXPECT_EQ(context->naming_patterns.common_suffixes, list({"0", "1", "2"}));

    QStringList similar;
    for (int i = 0; i < 7; ++i)
        similar << QStringLiteral("dir/plan-2024-q1-draft-%1.md").arg(i); // 4 of 6 parts shared with the current name
    const auto five = older::ContextAnalyzer().analyze_directory_context(similar, u("plan-2024-q1-draft-x.md"));
    EXPECT_EQ(five->related_files, similar.mid(0, 5));
}

TEST(DirectoryContext, PurposeByShareOfExtensions)
{
    auto purpose = [](int images, int documents, int code, int others) {
        QStringList files;
        for (int i = 0; i < images; ++i)
            files << QStringLiteral("p%1.%2").arg(i).arg(i % 2 ? QStringLiteral("JPG") : QStringLiteral("webp"));
        for (int i = 0; i < documents; ++i)
            files << QStringLiteral("d%1.pdf").arg(i);
        for (int i = 0; i < code; ++i)
            files << QStringLiteral("c%1.cpp").arg(i);
        for (int i = 0; i < others; ++i)
            files << QStringLiteral("o%1").arg(i); // no extension: counts in the total only
        return older::ContextAnalyzer().analyze_directory_context(files)->directory_purpose;
    };
    EXPECT_EQ(purpose(8, 0, 0, 2), u("图片目录"));
    EXPECT_EQ(purpose(7, 0, 0, 3), u("混合目录")); // 0.7 is not more than 0.7
    EXPECT_EQ(purpose(7, 3, 0, 0), u("混合目录"));
    EXPECT_EQ(purpose(0, 8, 2, 0), u("文档目录"));
    EXPECT_EQ(purpose(0, 7, 0, 3), u("混合目录"));
    EXPECT_EQ(purpose(2, 2, 6, 0), u("代码目录"));
    EXPECT_EQ(purpose(3, 2, 5, 0), u("混合目录")); // 0.5 is not more than 0.5
}

TEST(DirectoryContext, NameSimilarityCountsEmptyParts)
{
    EXPECT_DOUBLE_EQ(older::ContextAnalyzer::_calculate_name_similarity(u("a_b"), u("a_b")), 1.0);
    EXPECT_DOUBLE_EQ(older::ContextAnalyzer::_calculate_name_similarity(u("a_b"), u("a-c")), 1.0 / 3.0);
    // "a__b" has the parts a, "", b.
    EXPECT_DOUBLE_EQ(older::ContextAnalyzer::_calculate_name_similarity(u("a__b"), u("a b")), 2.0 / 3.0);
}

} // namespace
} // namespace zev::test
