/*
 * Runs the file classifier against scripted model replies and checks the result, the text sent to
 * the model and the number of calls. A test pushes replies, classifies a file or folder, and then
 * reads the script for what was asked. An unusable answer or a failed call ends in a fallback
 * drawn from the extension, the custom rule or the folder's name. With existing categories, a
 * first call tries to match them and the normal classification follows when nothing matched. A
 * raised stop keeps further calls from starting and gives a cancelled result instead of a
 * fallback.
 */
#include "engine/file_classifier.h"

#include "support/scoped_environment.h"
#include "scripted_factory.h"
#include "engine/model_call_ledger.h"

#include <gtest/gtest.h>

#include <stop_token>

namespace zev::test {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

struct Harness : ScriptedEngine {
    // The classifier works with the harness's own factory and extractor, so a test can look at the
    // script's calls and the extractor's cache after classify has returned.
    FileClassifier classifier(ClassifyConfig config = {}) const { return FileClassifier(factory, extractor, config); }
};

} // namespace

TEST(FileClassifierTest, AnswerToResultTable)
{
    struct Case {
        const char* answer;
        const char* category;
        const char* subcategory;
        double confidence;
    };
    // Sixty characters on one line are too long to pass as a bare category name, whereas a short
    // line such as 技术开发 is accepted with confidence 0.7.
    const QString longLine(60, QChar(0x5B57));
    // This string has to outlive the table, because the row keeps just the pointer from c_str().
    const std::string longAnswer = longLine.toStdString();
    // A confidence given by the model is held between 0.5 and 1.0: 1.7 becomes 1.0 and 0.2 becomes
    // 0.5. A missing one counts as 0.8, and one written as a string is parsed. The think block
    // must go before the JSON is looked for, or the category inside it would be taken. In plain
    // text the first line with content counts, after headings are skipped.
    const Case cases[] = {
        {R"({"category": "技术开发", "subcategory": "", "confidence": 1.7})", "技术开发", "general", 1.0},
        {R"({"category": " 合同 ", "subcategory": "采购", "confidence": 0.2})", "合同", "采购", 0.5},
        {R"({"category": "合同"})", "合同", "general", 0.8},
        {R"({"category": "合同", "confidence": "0.9"})", "合同", "general", 0.9},
        {"```json\n{\"category\": \"财务\", \"subcategory\": \"发票\", \"confidence\": 0.9}\n```", "财务", "发票", 0.9},
        {"<think>先想想 {\"category\": \"错的\"}</think>\n{\"category\": \"学习资料\", \"confidence\": 0.85}", "学习资料", "general", 0.85},
        {"技术开发", "技术开发", "general", 0.7},
        {"# 标题\n\n  个人文件  \n更多", "个人文件", "general", 0.7},
        // Unusable answers fall back to the extension table (.txt -> 文本文件, 0.5).
        {longAnswer.c_str(), "文本文件", "general", 0.5},
        {R"({{"category": "双括号"}})", "文本文件", "general", 0.5},
        {R"({"category": 5, "subcategory": "x"})", "文本文件", "general", 0.5},
        {R"({"category": "", "confidence": 0.9})", "文本文件", "general", 0.5},
        {"", "文本文件", "general", 0.5},
    };
    ScopedTestEnvironment env;
    const QString file = writeFile(env.path(QStringLiteral("notes.txt")), "会议纪要：讨论了下季度的预算安排。");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // A fresh harness for each row keeps replies and call counts from carrying over to the
        // next.
        Harness h;
        h.script->push(ScriptedStep::reply(u(c.answer)));
        const ClassifyResult result = h.classifier().classify(file);
        EXPECT_EQ(result.category, u(c.category));
        EXPECT_EQ(result.subcategory, u(c.subcategory));
        EXPECT_DOUBLE_EQ(result.confidence, c.confidence);
        // Falling back to the extension is a normal result, so the rows with unusable answers
        // leave error empty too.
        EXPECT_FALSE(result.error.has_value());
    }
}

// Regression: a NUL in a model's category reached the folder path (cut there), and hung the apply. Control
// characters are dropped from answers; a category left empty is no answer; an overlong one is cut.
TEST(FileClassifierTest, ControlCharactersAndOverlongNamesInAnswers)
{
    struct Case {
        QString answer;
        QString category;
        QString subcategory;
    };
    // Three times the length that is kept: the row that uses it expects the first 100 characters.
    const QString longName(300, QChar(0x5B57));
    const Case cases[] = {
        {u(R"({"category": "a\u0000b", "subcategory": "s\u0000t"})"), u("ab"), u("st")},
        {u(R"({"category": "x\u0000/../../escape"})"), u("x/../../escape"), u("general")},
        {u(R"({"category": "\u0007", "confidence": 0.9})"), u("文本文件"), u("general")},
        {u(R"({"category": "报告", "subcategory": "\u0001\u0002"})"), u("报告"), u("general")},
        {u(R"({"category": ")") + longName + u(R"("})"), QString(100, QChar(0x5B57)), u("general")},
        {QString(QChar(0x07)) + u("\n  财务  "), u("财务"), u("general")},
    };
    ScopedTestEnvironment env;
    const QString file = writeFile(env.path(QStringLiteral("notes.txt")), "内容");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.left(60).toStdString());
        Harness h;
        h.script->push(ScriptedStep::reply(c.answer));
        const ClassifyResult result = h.classifier().classify(file);
        EXPECT_EQ(result.category, c.category);
        EXPECT_EQ(result.subcategory, c.subcategory);
        EXPECT_FALSE(result.category.contains(QChar(0)));
    }
}

TEST(FileClassifierTest, DefaultPromptCarriesContentNameAndType)
{
    ScopedTestEnvironment env;
    const QString file = writeFile(env.path(QStringLiteral("Plan.MD")), "roadmap for the next release");
    Harness h;
    h.script->push(ScriptedStep::reply(QStringLiteral(R"({"category": "Documents"})")));
    ClassifyConfig config;
    config.language = QStringLiteral("English");
    EXPECT_EQ(h.classifier(config).classify(file).category, QStringLiteral("Documents"));
    // The type is given in lower case while the file name keeps its spelling: Plan.MD is sent with
    // .md. The configured language selects the English wording.
    EXPECT_EQ(h.lastUser(), u("Please analyze the following information and classify it:\n\n【File content】\nroadmap for the next "
                              "release\n\n【Filename】Plan.MD\n\n【File type】.md"));
}

// Pins the fault where a workbook no reader could read (random bytes named .xlsx) reached the model as the
// reader's advice to install spreadsheet components, so the file was classified by the advice: its extraction
// fails, and the model is asked with its name and type alone, as for a password-protected file.
TEST(FileClassifierTest, AFileNoReaderReadsIsClassifiedByItsName)
{
    ScopedTestEnvironment env;
    const QString file = writeFile(env.path(QStringLiteral("Budget 2026.xlsx")), QByteArray(20000, '\x9c'));
    Harness h;
    h.script->push(ScriptedStep::reply(QStringLiteral(R"({"category": "Finance"})")));
    ClassifyConfig config;
    config.language = QStringLiteral("English");
    EXPECT_EQ(h.classifier(config).classify(file).category, QStringLiteral("Finance"));
    // The content part is left out together with its heading, not sent empty, so the model sees no
    // sign of a text it should judge.
    EXPECT_EQ(h.lastUser(), u("Please analyze the following information and classify it:\n\n【Filename】Budget 2026.xlsx\n\n【File type】.xlsx"));
}

TEST(FileClassifierTest, FailedCallsFallBackByExtensionWithoutRetryingTheModel)
{
    struct Case {
        const char* name;
        const char* language;
        const char* category;
        double confidence;
    };
    ScopedTestEnvironment env;
    // The extension .tiff is in the fallback table and gives 0.5; .xyz is not, so it gets the
    // general documents category with the lower 0.3. The language changes the category name but
    // not the confidence.
    for (const Case& c : {Case{"scan.tiff", "Chinese", "图片素材", 0.5}, Case{"scan.tiff", "English", "Images", 0.5},
             Case{"data.xyz", "Chinese", "文档资料", 0.3}, Case{"data.xyz", "English", "Documents", 0.3}}) {
        SCOPED_TRACE(c.name);
        const QString file = writeFile(env.path(u(c.name)), "irrelevant bytes");
        Harness h;
        h.script->push(ScriptedStep::fail(QStringLiteral("HTTPError"), QStringLiteral("Error code: 401 - bad key")));
        ClassifyConfig config;
        config.language = u(c.language);
        const ClassifyResult result = h.classifier(config).classify(file);
        EXPECT_EQ(result.category, u(c.category));
        EXPECT_EQ(result.subcategory, QStringLiteral("general"));
        EXPECT_DOUBLE_EQ(result.confidence, c.confidence);
        // One call in total shows that the refused request is not repeated before the fallback is
        // used.
        EXPECT_EQ(h.script->callCount(), 1);
    }
}

TEST(FileClassifierTest, TypeRuleWithoutContentNeverReadsTheFile)
{
    ScopedTestEnvironment env;
    const QString docx = writeFile(env.path(QStringLiteral("report.docx")), "not really a document");
    const QString odd = writeFile(env.path(QStringLiteral("model.stl")), "solid");
    Harness h;
    // The call is made to fail so that the category must come from the type rule itself: .docx
    // gives Word with 0.95, well above the 0.5 of the plain extension fallback, and .stl becomes
    // its own extension in capitals.
    h.script->push(ScriptedStep::fail(QStringLiteral("HTTPError"), QStringLiteral("Error code: 400 - refused")));
    ClassifyConfig config;
    config.custom_prompt = u("按文件类型分类");
    // The false at the end says that the rule needs no file content. That leaves the content out
    // of the prompt and the extractor unused.
    config.refined_info = RefinedRule{u("按扩展名分类"), QStringLiteral("type"), false};
    const FileClassifier classifier = h.classifier(config);

    const ClassifyResult word = classifier.classify(docx);
    EXPECT_EQ(word.category, QStringLiteral("Word"));
    EXPECT_DOUBLE_EQ(word.confidence, 0.95);
    EXPECT_EQ(h.lastUser(), u("对以下文件分类：\n\n文件名: report.docx\n扩展名: .docx"));
    // The rule section holds the refined wording, not the text the user typed as custom prompt.
    EXPECT_TRUE(h.lastSystem().contains(u("【分类规则】\n按扩展名分类\n")));
    EXPECT_EQ(classifier.classify(odd).category, QStringLiteral("STL"));
    // The extractor is shared with the classifier, so its empty cache speaks for both files
    // classified above.
    EXPECT_EQ(h.extractor->cache_size(), 0u);
}

TEST(FileClassifierTest, CustomRuleFallbackAndContentLines)
{
    ScopedTestEnvironment env;
    // Longer than the 2000 characters that may be sent, so that the cut can be seen.
    const QString file = writeFile(env.path(QStringLiteral("a.txt")), QByteArray(3000, 'x'));
    Harness h;
    h.script->push(ScriptedStep::reply(QStringLiteral("{{unusable}}")));
    ClassifyConfig config;
    config.custom_prompt = u("按项目分类");
    config.refined_info = RefinedRule{u("按项目名称分类"), QStringLiteral("project"), true};
    const ClassifyResult result = h.classifier(config).classify(file);
    // With a rule about projects, an unusable answer must not fall back to the extension: 文本文件
    // would be a category by type, which this rule does not ask for. The file goes to 待整理 instead.
    EXPECT_EQ(result.category, u("待整理"));
    EXPECT_DOUBLE_EQ(result.confidence, 0.5);
    // The content part is the first 2000 characters after a blank line, inside the rule form's content line.
    EXPECT_TRUE(h.lastUser().contains(u("扩展名: .txt\n\n文件内容:\n") + QString(2000, QLatin1Char('x'))));
    // Together with the check above this fixes the cut exactly: a run of 2000 is present, a run of
    // 2001 is not.
    EXPECT_FALSE(h.lastUser().contains(QString(2001, QLatin1Char('x'))));
}

TEST(FileClassifierTest, MatchingExistingCategories)
{
    ScopedTestEnvironment env;
    const QString file = writeFile(env.path(QStringLiteral("invoice.txt")), "发票号码 12345，金额 800 元");
    ClassifyConfig config;
    config.match_existing = true;
    config.existing_categories = QStringList{u("财务"), u("合同")};

    Harness matched;
    // Outer blanks and quotes are stripped, and the rest is taken as the match although it is not
    // in the list of existing categories. One call is then enough, and the confidence is 1.0.
    matched.script->push(ScriptedStep::reply(u("  \"不在列表里\" ")));
    const ClassifyResult any = matched.classifier(config).classify(file);
    EXPECT_EQ(any.category, u("不在列表里"));
    EXPECT_DOUBLE_EQ(any.confidence, 1.0);
    EXPECT_EQ(matched.script->callCount(), 1);

    Harness none;
    // This reply means that no existing category fits. It leads to the second call, whose JSON
    // answer is handled like that of a normal classification.
    none.script->push(ScriptedStep::reply(u("未匹配")));
    none.script->push(ScriptedStep::reply(QStringLiteral(R"({"category": "商务资料", "confidence": 0.9})")));
    EXPECT_EQ(none.classifier(config).classify(file).category, u("商务资料"));
    EXPECT_EQ(none.script->callCount(), 2);
}

TEST(FileClassifierTest, FolderFallbackKeepsTheFolderName)
{
    ScopedTestEnvironment env;
    Harness h;
    // Neither JSON nor short enough for a bare name, so the folder fallback has to step in.
    h.script->push(ScriptedStep::reply(QString(80, QLatin1Char('s'))));
    // The folder's own name is kept as subcategory, so its contents stay recognisable under the
    // catch-all category.
    EXPECT_EQ(h.classifier().classify_folder(env.root(), u("旅行照片")), (ClassifyResult{u("其他"), u("旅行照片"), 0.3, std::nullopt}));
    ClassifyConfig english;
    english.language = QStringLiteral("English");
    EXPECT_EQ(h.classifier(english).classify_folder(env.root(), u("Trips")).category, QStringLiteral("Other"));
    // The user message names the folder and says nothing of the files in it.
    EXPECT_EQ(h.lastUser(), u("Please classify the folder 'Trips' and provide results in JSON format."));

    Harness ok;
    ok.script->push(ScriptedStep::reply(QStringLiteral(R"({"category": "图片素材", "subcategory": "旅行", "confidence": 0.9})")));
    EXPECT_EQ(ok.classifier().classify_folder(env.root(), u("旅行照片")).subcategory, u("旅行"));
}

// Pins the fault where a cancelled job's classifier went on to its next model call. Once the job's stop is
// raised no further call starts: a stop during the match against existing folders leaves out the
// classification that would follow; a cancelled call counts as no failure of the model.
TEST(FileClassifierTest, AStoppedJobStartsNoFurtherModelCall)
{
    struct Row {
        const char* name;
        bool stopBeforeTheFile;
        // Calls that reach the script. The match is the first one; a second would be the
        // classification that the stop has to prevent.
        int expectedCalls;
    };
    ScopedTestEnvironment env;
    const QString file = writeFile(env.path(QStringLiteral("notes.txt")), "会议纪要：讨论了下季度的预算安排。");
    for (const Row& row : {Row{"stopped before the file", true, 0}, Row{"stop during the match", false, 1}}) {
        SCOPED_TRACE(row.name);
        // Declared before the script and the factory, so it outlives the responder, which refers
        // to it, and the factory, which holds its token.
        std::stop_source stop;
        auto script = std::make_shared<ChatScript>();
        // Raises the stop while the match call is being answered and then reports no match.
        // Without a check between the two calls, exactly this reply would start the
        // classification.
        script->setResponder([&](const ChatMessages&) -> std::optional<ScriptedStep> {
            stop.request_stop();
            return ScriptedStep::reply(u("未匹配"));
        });
        AIConfig config;
        config.api_base = QStringLiteral("http://127.0.0.1:9/v1");
        // The factory takes the stop token when it is built, which is why this test puts its parts
        // together by hand instead of using the harness.
        auto factory = std::make_shared<AIClientFactory>(config, script->maker(), stop.get_token());
        ClassifyConfig settings;
        settings.match_existing = true;
        settings.existing_categories = QStringList{u("工作")};
        settings.call_ledger = std::make_shared<ModelCallLedger>();
        if (row.stopBeforeTheFile)
            stop.request_stop();
        const ClassifyResult result = FileClassifier(factory, std::make_shared<ContentExtractor>(), settings).classify(file);
        EXPECT_EQ(script->callCount(), row.expectedCalls);
        EXPECT_TRUE(result.category.isEmpty());
        // A cancelled file has an empty category and this error text. A fallback category here
        // would look like a real result to the caller.
        EXPECT_EQ(result.error, std::optional<QString>(u("已取消")));
        EXPECT_EQ(settings.call_ledger->failures(), 0);
    }
}

} // namespace zev::test
