// The planner's two messages: which language is chosen, the contract and rules the model is held to, and how
// the user message is put together from the rule, the roots, the batch's files and the feedback.
#include "engine/procedural/planner_prompts.h"

#include <QStringList>

#include <algorithm>

#include <gtest/gtest.h>

using namespace zev;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

std::vector<PromptFileEntry> twoFiles()
{
    return {PromptFileEntry{s("a.jpg"), s("12KB"), s("2024-01-02 03:04"), QString()},
            PromptFileEntry{s("b.txt"), QString(), QString(), QString()}};
}

} // namespace

TEST(PlannerPrompts, OnlyTheExactWordEnglishSelectsTheEnglishSystemPromptWhichHasNoExample)
{
    const struct {
        const char* language;
        bool english;
    } cases[] = {{"English", true}, {"english", false}, {"Chinese", false}, {"", false}};
    const QString banner(43, QChar(0x2550));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const QString prompt = build_system_prompt(s(c.language));
        EXPECT_EQ(prompt.startsWith(s("You are a [Procedural File Organization Planner].")), c.english);
        EXPECT_EQ(prompt.startsWith(s("你是一个【过程式文件整理规划器】。")), !c.english);
        EXPECT_TRUE(prompt.contains(banner + s("\n") + (c.english ? s("Plan JSON Contract (strict)") : s("Plan JSON 协议（严格遵守）"))
                                    + s("\n") + banner));
        EXPECT_FALSE(prompt.contains(QString(44, QChar(0x2550))));
        // The character rule names the backslash twice, as the validator's own list does.
        EXPECT_TRUE(prompt.contains(c.english ? s(R"(no chars \\ : * ? " < > |.)") : s(R"(不允许包含字符: \\ : * ? " < > |)")));
        EXPECT_EQ(prompt.contains(s("{\"op\":\"copy\",\"src\":\"a.jpg\",\"dst\":\"g2/cover/cover.jpg\"}")), !c.english);
        if (c.english)
            EXPECT_TRUE(prompt.endsWith(s("9. Output ONLY the JSON object. No markdown, no ```, no explanation.")));
        else
            EXPECT_TRUE(prompt.contains(s("\n\n注意 a.jpg 被引用了 3 次，这完全合法，对应")));
    }
}

TEST(PlannerPrompts, TheContractPutsTheDestinationUnderTheSource)
{
    for (const char* language : {"Chinese", "English"}) {
        const QStringList lines = build_system_prompt(s(language)).split(QLatin1Char('\n'));
        const auto copyLine = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains(s("{\"op\": \"copy\"")); });
        ASSERT_NE(copyLine, lines.end());
        ASSERT_NE(copyLine + 1, lines.end());
        EXPECT_EQ(copyLine->indexOf(s("\"src\"")), (copyLine + 1)->indexOf(s("\"dst\""))) << language;
    }
}

TEST(PlannerPrompts, FileLinesCarryOnlyTheMetadataThatExistsAndImageSummariesIndented)
{
    const struct {
        PromptFileEntry entry;
        const char* language;
        const char* line;
    } cases[] = {
        {{s("bare.txt"), {}, {}, {}}, "Chinese", "bare.txt"},
        {{s("sized.txt"), s("3B"), {}, {}}, "Chinese", "sized.txt  (3B)"},
        {{s("timed.txt"), {}, s("2024-01-02 03:04"), {}}, "Chinese", "timed.txt  (2024-01-02 03:04)"},
        {{s("A/both.jpg"), s("1.5MB"), s("2024-01-02 03:04"), s("一只猫")}, "Chinese",
         "A/both.jpg  (1.5MB, 2024-01-02 03:04)\n    [图片内容] 一只猫"},
        {{s("cat.jpg"), {}, {}, s("a cat")}, "English", "cat.jpg\n    [image] a cat"},
    };
    for (const auto& c : cases) {
        const QString prompt = build_user_prompt(s("rule"), s("/src"), s("/out"), {c.entry}, s(c.language));
        const QString listHead = s(c.language) == QLatin1String("English") ? s("[THIS BATCH'S SOURCE FILE LIST (1 items, in current order; src must be one of these)]\n")
                                                                          : s("【本批源文件清单 (共 1 个，按当前顺序；src 只能用本清单内的文件名)】\n");
        EXPECT_TRUE(prompt.contains(listHead + s(c.line) + s("\n\n"))) << prompt.toStdString();
    }
}

TEST(PlannerPrompts, ChineseUserMessageOrderAndTheRetryPutsFeedbackInFront)
{
    const QString first = build_user_prompt(s("\n\n  每 3 张一组  \n"), s("/src"), s("/out"), twoFiles(), s("Chinese"), QString(),
                                            s("整体共 2 个文件"), s("已规划 1/2 个文件。"));
    const QString expected = s("【分批说明】\n整体共 2 个文件\n\n"
                               "【已完成批次的进度（请据此接续分组/编号，不要从头重来）】\n已规划 1/2 个文件。\n\n"
                               "【用户的整理规则】\n每 3 张一组\n\n"
                               "【源文件夹（绝对路径）】\n/src\n\n"
                               "【输出根目录（绝对路径，所有 dst 和 path 相对于它）】\n/out\n\n"
                               "【本批源文件清单 (共 2 个，按当前顺序；src 只能用本清单内的文件名)】\n"
                               "a.jpg  (12KB, 2024-01-02 03:04)\nb.txt\n\n"
                               "请严格按 system 里定义的 Plan JSON 格式输出。只输出 JSON，不要任何额外文字、解释或 markdown 代码块。");
    EXPECT_EQ(first, expected);

    const QString retry = build_user_prompt(s("\n\n  每 3 张一组  \n"), s("/src"), s("/out"), twoFiles(), s("Chinese"), s("- 错误一"),
                                            s("整体共 2 个文件"), s("已规划 1/2 个文件。"));
    EXPECT_EQ(retry, s("【上一次输出的校验错误】\n- 错误一\n请根据以上错误修正后重新输出 Plan JSON。\n\n") + first);

    // Without a note and a summary their blocks are absent altogether.
    EXPECT_TRUE(build_user_prompt(s("r"), s("/src"), s("/out"), twoFiles()).startsWith(s("【用户的整理规则】\nr\n\n")));
}

TEST(PlannerPrompts, EnglishUserMessageUsesTheEnglishHeadings)
{
    const QString prompt = build_user_prompt(s("rule"), s("/src"), s("/out"), twoFiles(), s("English"), s("- e"), s("note"), s("carry"));
    EXPECT_EQ(prompt, s("[VALIDATION ERRORS FROM YOUR PREVIOUS OUTPUT]\n- e\nFix these and re-output a valid Plan JSON.\n\n"
                        "[BATCH NOTE]\nnote\n\n"
                        "[PROGRESS FROM EARLIER BATCHES (continue grouping/numbering from here, do not restart)]\ncarry\n\n"
                        "[USER ORGANIZE RULE]\nrule\n\n[SOURCE FOLDER (absolute path)]\n/src\n\n"
                        "[OUTPUT ROOT (absolute; all dst/path are relative to this)]\n/out\n\n"
                        "[THIS BATCH'S SOURCE FILE LIST (2 items, in current order; src must be one of these)]\n"
                        "a.jpg  (12KB, 2024-01-02 03:04)\nb.txt\n\n"
                        "Strictly follow the Plan JSON contract defined in the system prompt. Output JSON only, no extra text, "
                        "no markdown code fences."));
}
