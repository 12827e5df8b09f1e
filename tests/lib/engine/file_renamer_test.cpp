/*
 * Checks how a new file name is made, either from a model's answer or, without a model, from the
 * old name. The separate steps are tested through tables: cleaning an answer, building a name from
 * the old stem, and adding metadata to a naming rule. The other tests run rename on real files
 * with a scripted model. Almost empty content skips the model, a usable answer is cleaned and gets
 * the extension back in lower case, and a failed call keeps the original name.
 */
#include "engine/file_renamer.h"

#include "support/scoped_environment.h"
#include "scripted_factory.h"

#include <gtest/gtest.h>

namespace zev::test {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

struct Harness : ScriptedEngine {
    FileRenamer renamer(RenameConfig config = {}) const { return FileRenamer(factory, extractor, config); }
};

// Long enough to count as real content, so a rename of a file with this body does reach the model.
const char* kBody = "第三季度销售数据汇总，华东区增长明显，华南区持平。";

} // namespace

TEST(FileRenamerTest, CleaningTable)
{
    struct Case {
        const char* answer;
        const char* extension;
        const char* cleaned;
    };
    const Case cases[] = {
        {"文件名：季度报告.PDF", ".pdf", "季度报告"},
        {"Q3 Financial Report", ".txt", "Q3_Financial_Report"},
        {"New filename: Budget  2024", ".txt", "Budget_2024"},
        {"Here you go. Filename: Final Plan", ".txt", "Final_Plan"},
        {"好的，文件名:年度总结", ".txt", "年度总结"},
        {"`\"report.pdf.PDF\"`", ".pdf", "report"},
        {"a/b:c*d?", ".txt", "a_b_c_d"},
        {" __.hidden name.__ ", ".txt", "hidden_name"},
        {"No change", ".txt", "stem"},
        {"Keep original", ".txt", "stem"},
        {"无需更改", ".txt", "stem"},
        {"保持原名即可", ".txt", "stem"},
        {"", ".txt", "stem"},
        {"???", ".txt", "stem"},
        {"no extension here", "", "no_extension_here"},
        // A JSON object is no name: its name field is used when it has one, else the answer counts as none.
        {"{\"category\": \"工作文档\", \"subcategory\": \"报告\", \"confidence\": 0.9}", ".txt", "stem"},
        {"{\"filename\": \"Q3 Sales Summary.txt\"}", ".txt", "Q3_Sales_Summary"},
        {"{\"文件名\": \"季度销售汇总\", \"reason\": \"x\"}", ".pdf", "季度销售汇总"},
        {"```json\n{\"new_name\": \"Budget 2024\"}\n```", ".txt", "Budget_2024"},
        {"{\"name\": 42}", ".txt", "stem"},
        {"{not json at all}", ".txt", "{not_json_at_all}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(FileRenamer::cleanAnswer(u(c.answer), QStringLiteral("stem"), u(c.extension)), u(c.cleaned));
    }
    // Cleaning has its own limit, 200 for these 300 letters. The byte limit on the whole name,
    // extension included, is checked through rename further down.
    EXPECT_EQ(FileRenamer::cleanAnswer(QString(300, QLatin1Char('a')), QStringLiteral("s"), QStringLiteral(".txt")).size(), 200);
}

TEST(FileRenamerTest, NameFromFileNameTable)
{
    struct Case {
        const char* stem;
        const char* extension;
        const char* language;
        const char* name;
    };
    // Two shapes come out. IMG_20240301 keeps its leading word and puts the type behind it;
    // clip_123 keeps the whole stem and puts the type in front. In the second shape the stem is
    // cut to 15 characters, so a_very_long_file_name_here ends at "fil". A type without a label of
    // its own, such as .zip or .7z, is called 文件 or File.
    const Case cases[] = {
        {"IMG_20240301", ".jpg", "Chinese", "IMG-照片"},
        {"IMG_20240301", ".jpg", "English", "IMG-JPG"},
        {"报告_2024", ".docx", "Chinese", "Word文档-报告_2024"},
        {"scan - 0001", ".pdf", "English", "scan-PDF"},
        {"archive", ".zip", "Chinese", "文件-archive"},
        {"a_very_long_file_name_here", ".7z", "English", "File-a_very_long_fil"},
        {"clip_123", ".mov", "Chinese", "视频-clip_123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(FileRenamer::nameFromFilename(u(c.stem), u(c.extension), u(c.language)), u(c.name));
    }
}

TEST(FileRenamerTest, AlmostEmptyContentNamesFromTheOldNameWithoutAModel)
{
    ScopedTestEnvironment env;
    Harness h;
    // Five letters and some blanks are too little to name a file by, so the old stem is used. No
    // reply is scripted, as no call is expected.
    const QString photo = writeFile(env.path(QStringLiteral("IMG_20240301.TXT")), "  short ");
    const RenameResult result = h.renamer().rename(photo);
    EXPECT_EQ(result.new_name, u("IMG-文件.txt"));
    EXPECT_EQ(result.status, QStringLiteral("success"));
    EXPECT_EQ(h.script->callCount(), 0);

    // A long Chinese name stays within the byte cap, whole code points only.
    const QString longStem = QString(80, QChar(0x6587)) + QStringLiteral("_20240101");
    // The stem takes 80 times 3 bytes plus 9 for the date, and the extension 4. That makes 253
    // bytes, just within the 255 that common file systems allow, so the file can be created.
    const QString longFile = writeFile(env.path(longStem + QStringLiteral(".txt")), "");
    const QString name = h.renamer().rename(longFile).new_name;
    EXPECT_LE(name.toUtf8().size(), FileRenamer::kMaxNameBytes);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".txt")));
    // 78 characters take 234 bytes and the extension 4, which makes 238; one more character would
    // make 241. The date at the end is gone.
    EXPECT_EQ(name, QString(78, QChar(0x6587)) + QStringLiteral(".txt"));
}

TEST(FileRenamerTest, ModelAnswersBecomeSafeNamesWithTheExtension)
{
    struct Case {
        const char* answer;
        const char* file;
        const char* name;
    };
    // The extension comes from the file, not from the answer, and is lowered even when the name
    // stays: 旧名.TXT becomes 旧名.txt. The stem keeps its case, as Old.txt shows. An answer of just
    // ".txt" has no stem left and counts as no change.
    const Case cases[] = {
        {"文件名：季度报告.TXT", "old.txt", "季度报告.txt"},
        {"Q3 Financial Report", "old.TXT", "Q3_Financial_Report.txt"},
        {"No change", "Old.txt", "Old.txt"},
        {"无需更改", "旧名.TXT", "旧名.txt"},
        {".txt", "x.txt", "x.txt"},
    };
    ScopedTestEnvironment env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Harness h;
        h.script->push(ScriptedStep::reply(u(c.answer)));
        const QString path = writeFile(env.path(u(c.file)), kBody);
        const RenameResult result = h.renamer().rename(path);
        EXPECT_EQ(result.new_name, u(c.name));
        EXPECT_EQ(result.original_name, u(c.file));
        EXPECT_EQ(h.script->callCount(), 1);
    }

    Harness longAnswer;
    longAnswer.script->push(ScriptedStep::reply(QString(300, QChar(0x540D))));
    const QString name = longAnswer.renamer().rename(writeFile(env.path(QStringLiteral("n.txt")), kBody)).new_name;
    // A long answer meets the same byte limit as a long old name: the stem gives way and the
    // extension stays whole.
    EXPECT_EQ(name, QString(78, QChar(0x540D)) + QStringLiteral(".txt"));
}

TEST(FileRenamerTest, FailedCallKeepsTheOriginalName)
{
    ScopedTestEnvironment env;
    Harness h;
    h.script->push(ScriptedStep::fail(QStringLiteral("HTTPError"), QStringLiteral("Error code: 401 - invalid key")));
    const QString path = writeFile(env.path(QStringLiteral("Quarter.txt")), kBody);
    const RenameResult result = h.renamer().rename(path);
    // On failure new_name still holds the original name, so a caller that uses it without looking
    // at the status leaves the file's name alone. The error text of the call is passed on
    // unchanged.
    EXPECT_EQ(result.status, QStringLiteral("error"));
    EXPECT_EQ(result.new_name, QStringLiteral("Quarter.txt"));
    EXPECT_EQ(result.error, QStringLiteral("Error code: 401 - invalid key"));
}

TEST(FileRenamerTest, RuleGetsTheMetadataItAsksFor)
{
    // Filled by hand, so the expected dates and size do not depend on a file on disk.
    FileMetadata meta;
    meta.modified = QStringLiteral("2024-03-05 06:07:08");
    meta.created = QStringLiteral("2024-01-02 03:04:05");
    meta.size_mb = 1.5;
    struct Case {
        const char* rule;
        const char* language;
        const char* enhanced;
    };
    // Words in the rule select the fields, without regard to case: "Type" and "SIZE" add two of
    // them, and 日期 adds both dates. Dates are shortened to the day, and the type is shown as
    // passed in. A rule that asks for nothing gets no metadata block, and an empty rule stays
    // empty.
    const Case cases[] = {
        {"按日期命名", "Chinese", "按日期命名\n\n[文件元数据: 文件修改日期=2024-03-05, 文件创建日期=2024-01-02]"},
        {"name by Type and SIZE", "English", "name by Type and SIZE\n\n[File metadata: File type=.PDF, File size=1.5MB]"},
        {"by Date", "English", "by Date"},
        {"按主题命名", "Chinese", "按主题命名"},
        {"", "Chinese", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(FileRenamer::enhancedRule(u(c.rule), meta, QStringLiteral(".PDF"), u(c.language)), u(c.enhanced));
    }
    // Without a metadata record the rule comes back unchanged, even though it asks for a date.
    EXPECT_EQ(FileRenamer::enhancedRule(u("按日期"), std::nullopt, QStringLiteral(".pdf"), u("Chinese")), u("按日期"));

    ScopedTestEnvironment env;
    Harness h;
    h.script->push(ScriptedStep::reply(u("2024-03-05_销售汇总")));
    RenameConfig config;
    config.custom_prompt = u("按日期命名");
    // The file was written just now, so the 2024 date found in the prompt below can only come from
    // the record passed in.
    const RenameResult result = h.renamer(config).rename(writeFile(env.path(QStringLiteral("s.txt")), kBody), meta);
    EXPECT_EQ(result.new_name, u("2024-03-05_销售汇总.txt"));
    const ChatMessages sent = h.script->calls().back();
    // The rule with its metadata goes into the first message, the old stem without extension and
    // the content into the last.
    EXPECT_TRUE(sent.front().content.contains(u("【用户的命名规则 - 绝对优先】\n按日期命名\n\n[文件元数据: 文件修改日期=2024-03-05")));
    EXPECT_TRUE(sent.back().content.startsWith(u("原始文件名（请仔细分析）：\ns\n\n文档内容：\n")));
}

} // namespace zev::test
