#include "engine/prompt_engine.h"

#include <gtest/gtest.h>

namespace zev::test {

using namespace prompt_texts;

namespace {
QString u(const char* text) { return QString::fromUtf8(text); }
} // namespace

TEST(PromptEngineTest, OnlyTheExactWordEnglishSelectsTheEnglishVariant)
{
    struct Case {
        const char* language;
        bool english;
    };
    for (const Case& c : {Case{"English", true}, Case{"english", false}, Case{"ENGLISH", false}, Case{"Chinese", false},
             Case{"", false}}) {
        SCOPED_TRACE(c.language);
        const PromptPair p = PromptEngine::classify(u(c.language), u("x"), u("a.txt"));
        EXPECT_EQ(p.system, (c.english ? EN_CLASSIFY_BASE + EN_JSON_FORMAT : CN_CLASSIFY_BASE + CN_JSON_FORMAT));
        const PromptPair r = PromptEngine::rename(u(c.language), u("x"), u("a"));
        EXPECT_EQ(r.system, c.english ? EN_RENAME_DOC : CN_RENAME_DOC);
    }
}

// The output-format blocks are what the classifier's parser reads against: a single-brace example object.
TEST(PromptEngineTest, OutputFormatBlocksCarryTheSingleBraceExample)
{
    EXPECT_TRUE(CN_JSON_FORMAT.startsWith(QLatin1Char('\n')));
    EXPECT_TRUE(CN_JSON_FORMAT.contains(
        u("\n示例：\n{\"category\": \"技术开发\", \"subcategory\": \"API文档\", \"confidence\": 0.95}\n\n")));
    EXPECT_TRUE(EN_JSON_FORMAT.contains(
        u("\nExample:\n{\"category\": \"Personal Files\", \"subcategory\": \"Resume\", \"confidence\": 0.95}\n\n")));
    EXPECT_TRUE(EN_JSON_FORMAT.endsWith(u("Return ONLY a valid JSON object. No other text, code blocks, backticks, or explanations.")));
    EXPECT_FALSE(CN_JSON_FORMAT.contains(u("{{")));
    EXPECT_TRUE(CN_CLASSIFY_BASE.contains(CN_CATEGORY_TABLE + u("\n\n") + CN_MERGE_RULES));
}

TEST(PromptEngineTest, DefaultClassifyUserPromptTable)
{
    struct Case {
        const char* language;
        const char* content;
        const char* filename;
        const char* fileType;
        const char* user;
    };
    const Case cases[] = {
        {"Chinese", "", "", "", "请分析以下信息并分类：\n\nunknown"},
        {"Chinese", "正文", "a.txt", ".txt", "请分析以下信息并分类：\n\n【文件内容】\n正文\n\n【文件名】a.txt\n\n【文件类型】.txt"},
        {"Chinese", "", "", ".txt", "请分析以下信息并分类：\n\n【文件类型】.txt"},
        {"English", "body", "a.txt", "", "Please analyze the following information and classify it:\n\n【File content】\nbody\n\n【Filename】a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(PromptEngine::classify(u(c.language), u(c.content), u(c.filename), u(c.fileType)).user, u(c.user));
    }
    const PromptPair withExisting
        = PromptEngine::classify(u("Chinese"), u(""), u("a"), u(""), std::nullopt, std::nullopt, QStringList{u("甲"), u("乙")});
    EXPECT_EQ(withExisting.system, CN_CLASSIFY_BASE + u("\n\n已有分类（优先复用）：\n甲, 乙") + CN_JSON_FORMAT);
}

TEST(PromptEngineTest, CustomFormSendsContentByDimension)
{
    const QString content(4000, QLatin1Char('x'));
    RefinedRule timeRule{u("按修改年份分类"), u("time"), true};
    const PromptPair time = PromptEngine::classify(u("Chinese"), content, u("a.txt"), u(".txt"), u("按时间"), timeRule);
    EXPECT_EQ(time.user, u("对以下文件分类：\n\n文件名: a.txt\n扩展名: .txt\n文件内容（用于提取日期）:\n") + QString(1500, QLatin1Char('x')));
    EXPECT_TRUE(time.system.contains(u("【分类规则】\n按修改年份分类\n\n【铁律】")));
    EXPECT_FALSE(time.system.contains(u("只看文件扩展名")));

    RefinedRule typeRule{std::nullopt, u("type"), false};
    const PromptPair type = PromptEngine::classify(u("English"), content, u("a.txt"), u(".txt"), u("by type"), typeRule,
        QStringList{u("PDF"), u("Word")});
    EXPECT_EQ(type.user, u("Classify this file:\n\nFilename: a.txt\nExtension: .txt"));
    EXPECT_TRUE(type.system.contains(u("【Classification Rules】\nby type\n"))); // the user's rule when none came back
    EXPECT_TRUE(type.system.endsWith(u("- Only look at file extension; do NOT analyze file content\n"
                                       "- Same type files MUST go into the same category"
                                       "\n\n【Existing categories (reuse if applicable)】\nPDF, Word")
        + EN_JSON_FORMAT));

    const PromptPair other = PromptEngine::classify(u("Chinese"), u("正文"), u("a"), u(""), u("按项目"), RefinedRule{});
    EXPECT_EQ(other.user, u("对以下文件分类：\n\n文件名: a\n文件内容:\n正文"));

    // A rule without a refinement takes the simple form.
    const PromptPair simple = PromptEngine::classify(u("Chinese"), u(""), u(""), u(""), u("按项目"));
    EXPECT_TRUE(simple.system.contains(u("【用户的分类规则 - 绝对优先】\n按项目\n")));
    EXPECT_EQ(simple.user, u("请分析以下信息并分类：\n\nunknown"));
}

TEST(PromptEngineTest, RenameFormsAndMetadataBlock)
{
    const PromptPair image = PromptEngine::rename(u("Chinese"), u("猫"), u("IMG_1"), u(".jpg"), u(""), std::nullopt, true);
    EXPECT_EQ(image.system, CN_RENAME_IMAGE);
    EXPECT_EQ(image.user, u("原文件名：IMG_1\n图片识别内容：猫\n\n根据图片的具体内容，提炼核心主题，生成一个精准的描述性文件名："));

    // A record that supplies none of the three values adds nothing.
    const PromptPair bare = PromptEngine::rename(u("English"), u("c"), u("a"), u(".txt"), std::nullopt, RenamePromptMetadata{});
    EXPECT_TRUE(bare.user.endsWith(u("mentioned in the content:")));

    const RenamePromptMetadata meta{u("2024-01-02"), u("2024-03-04"), u("1.5MB")};
    const PromptPair doc = PromptEngine::rename(u("Chinese"), u("c"), u("a"), u(".txt"), std::nullopt, meta);
    EXPECT_TRUE(doc.user.endsWith(u("\n\n[文件元数据: 创建日期: 2024-01-02, 修改日期: 2024-03-04, 文件大小: 1.5MB]")));

    const PromptPair custom = PromptEngine::rename(u("English"), u("c"), u("a"), u(".txt"), u("date_title"), meta);
    EXPECT_TRUE(custom.system.contains(u("【User's Naming Rules - ABSOLUTE PRIORITY】\ndate_title\n")));
    EXPECT_TRUE(custom.system.contains(u("- NEVER return \"No change\" or the original filename")));
    EXPECT_TRUE(custom.user.startsWith(u("ORIGINAL FILENAME (analyze carefully):\na\n\nDOCUMENT CONTENT:\nc\n\n")));
    EXPECT_TRUE(custom.user.endsWith(u("(no extension, no explanation).\n\n[File metadata: Created: 2024-01-02, Modified: 2024-03-04]")));
}

TEST(PromptEngineTest, FolderPromptCustomPartAndJsonLine)
{
    const PromptPair blank = PromptEngine::classify_folder(u("Chinese"), u("照片2023"), u(""), u("   "));
    EXPECT_FALSE(blank.system.contains(u("用户自定义要求")));
    EXPECT_TRUE(blank.system.endsWith(u("\n\n请对以下文件夹进行分类：\n文件夹名称：照片2023\n\n"
                                        "返回JSON格式：{\"category\": \"分类名\", \"subcategory\": \"子分类名\", \"confidence\": 0.95}\n"
                                        "只返回JSON，不要其他文字。")));
    EXPECT_EQ(blank.user, u("请对文件夹 '照片2023' 进行分类，并提供JSON格式的结果。"));

    const PromptPair custom = PromptEngine::classify_folder(u("English"), u("Photos"), u(""), u("  by year "));
    EXPECT_TRUE(custom.system.contains(u("too broad\n\nUser custom requirements: by year\n\nPlease classify the following folder:\nFolder name: Photos\n\n")));
    EXPECT_EQ(custom.user, u("Please classify the folder 'Photos' and provide results in JSON format."));
}

TEST(PromptEngineTest, MatchExistingAnalysisByReferenceFlags)
{
    struct Case {
        std::optional<ReferenceItems> flags;
        const char* content;
        const char* analysis;
        const char* note; // part of the note, or "" for none
    };
    const Case cases[] = {
        {std::nullopt, "正文", "正文", ""},
        {ReferenceItems{false, true}, "正文", "文件名: a.pdf", "仅根据文件名"},
        {ReferenceItems{true, true}, "正文", "正文\n文件名: a.pdf", "同时参考文件名和文件内容"},
        {ReferenceItems{false, false}, "正文", "正文", ""},
        {ReferenceItems{false, false}, "", "a.pdf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.analysis);
        const PromptPair p = PromptEngine::match_existing(u("Chinese"), u(c.content), {u("合同"), u("发票")}, std::nullopt,
            u("a.pdf"), c.flags);
        EXPECT_EQ(p.user, u("分析信息：\n") + u(c.analysis) + u("\n\n可选的分类列表：\n合同\n发票"));
        if (*c.note)
            EXPECT_TRUE(p.system.contains(u(c.note)));
        else
            EXPECT_FALSE(p.system.contains(u("注意：")));
    }
    const PromptPair withRule = PromptEngine::match_existing(u("English"), u("body"), {u("A")}, u("by client"));
    EXPECT_TRUE(withRule.user.startsWith(u("Please classify according to the following requirements:\nby client\n\nAnalysis information:\nbody")));
    EXPECT_TRUE(withRule.system.contains(u("return \"No Match\"")));
    EXPECT_TRUE(PromptEngine::isNoMatchAnswer(u("未匹配")));
    EXPECT_TRUE(PromptEngine::isNoMatchAnswer(u("No Match")));
    EXPECT_FALSE(PromptEngine::isNoMatchAnswer(u("no match")));
}

TEST(PromptEngineTest, RefinementAndAggregationAnswerFormats)
{
    const PromptPair cn = PromptEngine::refine_user_prompt(u("按类型"));
    EXPECT_TRUE(cn.system.contains(u("返回JSON格式：\n{\"refined_prompt\": \"完善后的分类指令\", \"classification_dimension\": \"维度\", \"needs_content\": true或false}\n")));
    EXPECT_EQ(cn.user, u("用户的分类规则：按类型"));
    EXPECT_EQ(PromptEngine::refine_user_prompt(u("by type"), u("English")).user, u("User's classification rule: by type"));

    const PromptPair agg = PromptEngine::aggregate_categories({u("甲"), u("乙"), u("丙")}, u("Chinese"), 5);
    EXPECT_TRUE(agg.system.contains(u("4. 聚合后的类别总数应不超过 5 个\n")));
    EXPECT_TRUE(agg.system.contains(u("6. 优先使用标准分类名称：") + CN_STANDARD_CATEGORIES));
    EXPECT_EQ(agg.user, u("当前分类列表（共3个，需要聚合到不超过5个）：\n甲, 乙, 丙"));
    EXPECT_EQ(PromptEngine::aggregate_categories({u("A")}, u("English")).user,
        u("Current category list (1 categories, aggregate to no more than 8):\nA"));
}

} // namespace zev::test
