/*
 * Builds the system and user messages for a planning model. build_system_prompt joins the fixed
 * texts: role, inputs, task, JSON contract and rules. build_user_prompt fills in what changes with
 * each batch: the user's rule, the folders, the file list and, on a retry, the errors to repair.
 * isEnglish selects the language in both functions, so the same language value must go to both or
 * the halves disagree, for instance on the image label. The texts spell out the format that
 * parse_and_validate in plan.cpp accepts, so a change to either side needs the other checked.
 */
#include "engine/procedural/planner_prompts.h"

#include <QStringList>

namespace zev {

namespace {

QString banner()
{
    return QString(43, QChar(0x2550));
}

QString section(const QString& title)
{
    return banner() + QLatin1Char('\n') + title + QLatin1Char('\n') + banner();
}

// The label "[图片内容]" named here and in the content hint has to match kChineseUser.imageLabel,
// which build_user_prompt puts before each picture summary.
const char* const kChineseInputs = R"(用户会给你三样东西：
1. 一段自然语言的整理规则：期望的最终目录结构、命名方式和分组方式；
2. 源文件清单：每行一个相对文件名，后面可带元数据；图片文件下面可能跟一行 "[图片内容] ..."，是从图片里识别出的文字和画面内容摘要；
3. 输出根目录的绝对路径。)";

const char* const kChineseContentHint =
    R"(当规则要求按内容、按图片画面或按产品分组时，请依据每个文件的 [图片内容] 摘要判断它属于哪一组，不要只看文件名——文件名常常只是无意义的编号。)";

const char* const kChineseTask = "你的唯一任务：输出一个 Plan JSON 对象，描述把源文件清单整理成用户期望结构的全部操作。";

// The keys operations, op, path, src and dst are the ones parse_and_validate looks up; renaming
// one here makes it reject the answers. A missing version is tolerated and read as 1.
const char* const kChineseContract = R"(```
{
  "version": 1,
  "operations": [
    {"op": "mkdir", "path": "<相对 output_root 的目录路径>"},
    {"op": "copy", "src": "<相对 source_root 的源文件名>",
                   "dst": "<相对 output_root 的目标路径，含文件名>"},
    ...
  ]
}
```)";

// Rules 1, 4, 5 and 6 correspond to checks in parse_and_validate. Others are stricter than the
// code: a backslash in a destination is read as "/", and with autofill on a missing mkdir is added
// rather than reported. Rule 2 matters because an op of "move" is refused; copy or move is a
// separate argument of the parser.
const char* const kChineseRules = R"(1. 只允许两种 op："mkdir" 或 "copy"。禁止 move、delete、rename、symlink。
2. **不论用户在规则里说"复制"还是"移动"，你都按 copy 来规划——每个目的地一条 copy 指令。move 语义会在执行阶段由系统自行处理，不归你管。**
3. 路径分隔符统一用正斜杠 "/"，不要用反斜杠。
4. dst 和 path 必须是相对路径，不允许包含 ".." 跳出 output_root，不允许包含字符: \\ : * ? " < > |
5. copy.src 必须严格出现在源文件清单内（区分大小写一致）。不要发明清单里没有的文件名。
6. 同一个 dst 不允许出现两次（不能两个 copy 指向同一个目标位置）。
7. 同一个 src 可以被多次使用——这是允许的，对应"同一张图复制到多个位置"的常见场景。
8. 每个 copy.dst 涉及的目录都要有对应的 mkdir 指令（你可以一次列出全部 mkdir 放在 operations 数组前面）。
9. 只输出 JSON 对象，不要 markdown、不要 ```、不要任何解释。)";

// The example has to obey the rules above: six files give eight copies, since a.jpg goes to
// g1/1.jpg and to both cover folders, and no dst occurs twice. Its four mkdir entries list each
// parent before its child.
const char* const kChineseExample = R"(假设用户说："把 6 张图按每 3 张一组，命名为 g1/g2 文件夹，组内重命名 1.jpg、2.jpg、3.jpg。第一张还要复制到 g1/cover/cover.jpg 和 g2/cover/cover.jpg。"
源文件清单：a.jpg b.jpg c.jpg d.jpg e.jpg f.jpg

正确输出：
{"version":1,"operations":[
{"op":"mkdir","path":"g1"},
{"op":"mkdir","path":"g1/cover"},
{"op":"mkdir","path":"g2"},
{"op":"mkdir","path":"g2/cover"},
{"op":"copy","src":"a.jpg","dst":"g1/1.jpg"},
{"op":"copy","src":"b.jpg","dst":"g1/2.jpg"},
{"op":"copy","src":"c.jpg","dst":"g1/3.jpg"},
{"op":"copy","src":"d.jpg","dst":"g2/1.jpg"},
{"op":"copy","src":"e.jpg","dst":"g2/2.jpg"},
{"op":"copy","src":"f.jpg","dst":"g2/3.jpg"},
{"op":"copy","src":"a.jpg","dst":"g1/cover/cover.jpg"},
{"op":"copy","src":"a.jpg","dst":"g2/cover/cover.jpg"}
]}

注意 a.jpg 被引用了 3 次，这完全合法，对应"同一张图复制到多个位置"的需求：每个目的地一条 copy。)";

const char* const kEnglishInputs = R"(The user gives you three things:
1. A natural-language organize rule: the desired final folder structure, naming and grouping.
2. A list of source files, one relative filename per line with optional metadata; an image may be followed by a line "[image] ..." holding the text recognized in the picture and a summary of what it shows.
3. The absolute path of the output root.)";

const char* const kEnglishContentHint =
    R"(When the rule asks to group by content, by what a picture shows or by product, decide each file's group from its [image] summary rather than from its name alone: file names are often meaningless numbers.)";

const char* const kEnglishTask =
    "Your ONLY task: emit a Plan JSON object describing ALL operations needed to turn the source files into the user's desired structure.";

const char* const kEnglishContract = R"(```
{
  "version": 1,
  "operations": [
    {"op": "mkdir", "path": "<dir path relative to output_root>"},
    {"op": "copy", "src": "<source filename, relative to source_root>",
                   "dst": "<target path with filename, relative to output_root>"},
    ...
  ]
}
```)";

// The same nine rules as the Chinese list, in the same numbering; a rule changed in one belongs in
// the other too.
const char* const kEnglishRules = R"(1. Only two op types: "mkdir" and "copy". No move/delete/rename/symlink.
2. **Even if the user's rule says "move", you ALWAYS plan as copy — one copy
   op per destination. Move semantics are handled later by the executor; not
   your concern.**
3. Path separators must be forward slashes "/", never backslashes.
4. dst/path must be relative; no ".." escapes; no chars \\ : * ? " < > |.
5. copy.src must appear EXACTLY in the source listing (case-sensitive).
   Never invent filenames not in the listing.
6. No duplicate dsts (two copies cannot point to the same destination).
7. The same src CAN be used multiple times — this is the supported pattern
   for "copy the same file to multiple places".
8. Every directory referenced by copy.dst must have a matching mkdir entry
   (you may list all mkdirs first).
9. Output ONLY the JSON object. No markdown, no ```, no explanation.)";

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// The texts of one language's user message.
struct UserTexts {
    // Both tables below fill these members by position, so a new member or a changed order has to
    // be carried into each of them.
    const char* batchNote;
    const char* progress;
    const char* rule;
    const char* sourceRoot;
    const char* outputRoot;
    // The file count goes between listHead and listTail, which is why one ends with an open
    // bracket and the other closes it.
    const char* listHead;
    const char* listTail;
    const char* closing;
    const char* feedbackHead;
    const char* feedbackTail;
    const char* imageLabel;
};

const UserTexts kChineseUser{
    "【分批说明】",
    "【已完成批次的进度（请据此接续分组/编号，不要从头重来）】",
    "【用户的整理规则】",
    "【源文件夹（绝对路径）】",
    "【输出根目录（绝对路径，所有 dst 和 path 相对于它）】",
    "【本批源文件清单 (共 ",
    " 个，按当前顺序；src 只能用本清单内的文件名)】",
    "请严格按 system 里定义的 Plan JSON 格式输出。只输出 JSON，不要任何额外文字、解释或 markdown 代码块。",
    "【上一次输出的校验错误】",
    "请根据以上错误修正后重新输出 Plan JSON。",
    "图片内容",
};

const UserTexts kEnglishUser{
    "[BATCH NOTE]",
    "[PROGRESS FROM EARLIER BATCHES (continue grouping/numbering from here, do not restart)]",
    "[USER ORGANIZE RULE]",
    "[SOURCE FOLDER (absolute path)]",
    "[OUTPUT ROOT (absolute; all dst/path are relative to this)]",
    "[THIS BATCH'S SOURCE FILE LIST (",
    " items, in current order; src must be one of these)]",
    "Strictly follow the Plan JSON contract defined in the system prompt. Output JSON only, no extra text, no markdown code fences.",
    "[VALIDATION ERRORS FROM YOUR PREVIOUS OUTPUT]",
    "Fix these and re-output a valid Plan JSON.",
    "image",
};

// The match is exact: "english" or "en" selects the Chinese texts.
bool isEnglish(const QString& language)
{
    return language == QLatin1String("English");
}

} // namespace

QString build_system_prompt(const QString& language)
{
    QStringList blocks;
    if (isEnglish(language)) {
        blocks << u("You are a [Procedural File Organization Planner].") << u(kEnglishInputs) << u(kEnglishContentHint)
               << u(kEnglishTask) << section(u("Plan JSON Contract (strict)")) << u(kEnglishContract)
               << section(u("Iron Rules (violating any one fails validation)")) << u(kEnglishRules);
    } else {
        blocks << u("你是一个【过程式文件整理规划器】。") << u(kChineseInputs) << u(kChineseContentHint) << u(kChineseTask)
               << section(u("Plan JSON 协议（严格遵守）")) << u(kChineseContract)
               << section(u("铁律（违反任何一条都会导致校验失败）")) << u(kChineseRules) << section(u("示例"))
               << u(kChineseExample);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString build_user_prompt(const QString& user_rule, const QString& source_root, const QString& output_root,
                          const std::vector<PromptFileEntry>& file_entries, const QString& language,
                          const QString& retry_feedback, const QString& chunk_info, const QString& carry_context)
{
    const UserTexts& t = isEnglish(language) ? kEnglishUser : kChineseUser;

    QStringList lines;
    for (const PromptFileEntry& entry : file_entries) {
        QString line = entry.name;
        QStringList meta;
        if (!entry.size.isEmpty())
            meta << entry.size;
        if (!entry.mtime.isEmpty())
            meta << entry.mtime;
        // Empty metadata leaves no trace: with a size of "12 KB" and no mtime the line is "a.jpg
        // (12 KB)", and with neither it is the bare name, which is what src must repeat.
        if (!meta.isEmpty())
            line += QStringLiteral("  (") + meta.join(QStringLiteral(", ")) + QLatin1Char(')');
        if (!entry.content.isEmpty())
            line += QStringLiteral("\n    [") + u(t.imageLabel) + QStringLiteral("] ") + entry.content;
        lines << line;
    }

    QString body;
    // Optional blocks end with their own blank line and the fixed blocks after the rule begin with
    // one, so leaving an optional block out neither doubles nor loses a gap.
    if (!chunk_info.isEmpty())
        body += u(t.batchNote) + QLatin1Char('\n') + chunk_info + QStringLiteral("\n\n");
    if (!carry_context.isEmpty())
        body += u(t.progress) + QLatin1Char('\n') + carry_context + QStringLiteral("\n\n");
    body += u(t.rule) + QLatin1Char('\n') + user_rule.trimmed();
    body += QStringLiteral("\n\n") + u(t.sourceRoot) + QLatin1Char('\n') + source_root;
    body += QStringLiteral("\n\n") + u(t.outputRoot) + QLatin1Char('\n') + output_root;
    body += QStringLiteral("\n\n") + u(t.listHead) + QString::number(file_entries.size()) + u(t.listTail) + QLatin1Char('\n')
        + lines.join(QLatin1Char('\n'));
    body += QStringLiteral("\n\n") + u(t.closing);

    // The errors are put in front once the rest is complete, so a retry repeats the whole request
    // below them rather than relying on an earlier message.
    if (!retry_feedback.isEmpty())
        body = u(t.feedbackHead) + QLatin1Char('\n') + retry_feedback + QLatin1Char('\n') + u(t.feedbackTail)
            + QStringLiteral("\n\n") + body;
    return body;
}

} // namespace zev
