#include "foundation/translation_manager.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace zev;

namespace {

struct KeyTexts {
    const char* key;
    const char* chinese;
    const char* english;
};

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

template <std::size_t N>
void expectTextsInBothLanguages(const KeyTexts (&cases)[N])
{
    TranslationManager manager;
    for (const auto& c : cases)
        EXPECT_EQ(manager.get_text(u(c.key)), u(c.chinese)) << c.key;
    manager.set_language(u("english"));
    for (const auto& c : cases)
        EXPECT_EQ(manager.get_text(u(c.key)), u(c.english)) << c.key;
}

} // namespace

TEST(TranslationManager, StartsInChineseAndSwitchesTexts)
{
    TranslationManager manager;
    EXPECT_EQ(manager.get_current_language(), u("chinese"));
    EXPECT_EQ(manager.get_text(u("thread_count_placeholder")), u("默认: 4"));
    manager.set_language(u("english"));
    EXPECT_EQ(manager.get_current_language(), u("english"));
    EXPECT_EQ(manager.get_text(u("thread_count_placeholder")), u("Default: 4"));
}

TEST(TranslationManager, SampleOfKeysInBothLanguages)
{
    const KeyTexts cases[] = {
        {"main_title", "ZevorurUD文件归档工具", "ZevorurUD File Archiving Tool"},
        {"quchong", "文件去重:", "File deduplication:"},
        {"yes", "是", "yes"},
        {"retry", "重试中!...", "Retrying!..."},
        {"model_name_choose", "模型选择:", "choose Model:"},
        {"contact_us", "联系我们", "Contact Us"},
        {"file_list", "文件列表", "File List"},
        {"确认整理", "确认整理", "Confirm Organization"},
        {"ui_存储路径", "存储路径: ", "Storage path:"},
        {"ui_已完成", "已完成 ", "Process "},
        {"完成", "完成 ", "Completed!"},
        {"ui_命名标准（非必选）：", "命名标准（非必选）：", "Naming Standards (Optional):"},
        {"一键告别文件杂乱。你的文件，ZevorurUD来管理", "一键告别文件杂乱。你的文件，ZevorurUD来管理",
            "Say goodbye to file clutter with one click. Your files, managed by ZevorurUD"},
        {"procedural_prompt_placeholder_classify", "请先勾选提示词整理模式，才可以输入提示词进行自定义整理",
            "Please select \"Prompt-based\" mode first to enter a custom prompt"},
        {"procedural_output_must_differ_from_source", "输出文件夹不能与源文件夹相同。请选择一个不同的输出路径。",
            "Output folder must differ from source folder. Please choose a different path."},
    };
    expectTextsInBothLanguages(cases);
}

TEST(TranslationManager, NavigationTextsKeepTheirLeadingBlanks)
{
    const KeyTexts cases[] = {
        {"ui_文件整理", "  文件整理", "  File Organization"},
        {"ui_重命名", "  重命名", "  Rename"},
        {"ui_文本提取", "  文本提取", "  Text Extract"},
        {"ui_个人设置", "  个人设置", "  Settings"},
    };
    expectTextsInBothLanguages(cases);
}

TEST(TranslationManager, KeysWithoutATextComeBackUnchangedInBothLanguages)
{
    const char* keys[] = {
        // listed keys that no caller needs a text for
        "organize_files", "settings", "ui_ZevorurUD文件归档工具", "ui_API Server：",
        // keys the pages pass although the tables have no row for them
        "部分文件重命名失败", "AI服务超时提示", "警告", "提示", "整理失败",
        "没有可整理的文件分类结果，请重新执行文件预处理。", "文件分类结果格式异常，请重新执行文件预处理。",
        "分类结果中没有找到需要整理的文件，请重新执行预处理。",
        // neither
        "", "no such key", "File_List",
    };
    TranslationManager manager;
    for (const char* key : keys)
        EXPECT_EQ(manager.get_text(u(key)), u(key)) << key;
    manager.set_language(u("english"));
    for (const char* key : keys)
        EXPECT_EQ(manager.get_text(u(key)), u(key)) << key;
}

TEST(TranslationManager, MultiLineTextsKeepTheEmptyLineBetweenBlocks)
{
    TranslationManager manager;
    const QStringList chinese = manager.get_text(u("procedural_mode_help_tooltip")).split(QLatin1Char('\n'));
    ASSERT_EQ(chinese.size(), 8);
    EXPECT_EQ(chinese[0], u("【智能分类】"));
    EXPECT_EQ(chinese[3], QString());
    EXPECT_EQ(chinese[4], u("【提示词整理】"));
    EXPECT_EQ(manager.get_text(u("procedural_prompt_placeholder_procedural")).split(QLatin1Char('\n')).size(), 5);

    manager.set_language(u("english"));
    const QStringList english = manager.get_text(u("procedural_mode_help_tooltip")).split(QLatin1Char('\n'));
    ASSERT_EQ(english.size(), 10);
    EXPECT_EQ(english[4], QString());
    EXPECT_EQ(english[5], u("[Prompt-based]"));
    EXPECT_EQ(english[9], u("Best for: structured batch processing with precise folder layout."));
}

TEST(TranslationManager, SetLanguageEmitsOncePerRealChange)
{
    struct Step {
        const char* language;
        const char* currentAfter;
        int emittedSoFar;
    };
    const Step steps[] = {
        {"chinese", "chinese", 0}, // already current
        {"English", "chinese", 0}, // exact words only
        {"ENGLISH", "chinese", 0},
        {"", "chinese", 0},
        {"english ", "chinese", 0},
        {"english", "english", 1},
        {"english", "english", 1},
        {"Chinese", "english", 1},
        {"chinese", "chinese", 2},
    };
    TranslationManager manager;
    QSignalSpy spy(&manager, &TranslationManager::language_changed);
    for (const auto& step : steps) {
        manager.set_language(u(step.language));
        EXPECT_EQ(manager.get_current_language(), u(step.currentAfter)) << step.language;
        EXPECT_EQ(spy.count(), step.emittedSoFar) << step.language;
    }
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), u("english"));
    EXPECT_EQ(spy.at(1).at(0).toString(), u("chinese"));
}

TEST(TranslationManager, CustomTranslationAddsOrReplacesInBothTables)
{
    TranslationManager manager;
    manager.add_custom_translation(u("brand_new"), u("新的"), u("New"));
    manager.add_custom_translation(u("save"), u("存"), u("Store"));
    EXPECT_EQ(manager.get_text(u("brand_new")), u("新的"));
    EXPECT_EQ(manager.get_text(u("save")), u("存"));
    manager.set_language(u("english"));
    EXPECT_EQ(manager.get_text(u("brand_new")), u("New"));
    EXPECT_EQ(manager.get_text(u("save")), u("Store"));
}

// Readers on other threads while the GUI thread adds keys: no torn reads, every added key is visible after.
TEST(TranslationManager, ReadsFromThreadsWhileKeysAreAdded)
{
    TranslationManager manager;
    constexpr int kKeys = 500;
    std::atomic<bool> done { false };
    std::atomic<int> wrongAnswers { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                if (manager.get_text(u("save")) != u("保存"))
                    ++wrongAnswers;
                const QString probe = manager.get_text(QStringLiteral("custom_%1").arg(kKeys / 2));
                if (probe != QStringLiteral("custom_%1").arg(kKeys / 2) && probe != u("中文"))
                    ++wrongAnswers;
            }
        });
    }
    for (int i = 0; i < kKeys; ++i)
        manager.add_custom_translation(QStringLiteral("custom_%1").arg(i), u("中文"), u("English"));
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(manager.get_text(QStringLiteral("custom_%1").arg(kKeys - 1)), u("中文"));
}

namespace {

// A QObject subclass: inside it the unqualified name tr is QObject::tr, which knows nothing of our tables.
class WidgetLikeProbe : public QObject {
public:
    QString ourText() const { return zev::tr(QStringLiteral("contact_us")); }
    QString qtText() const { return tr("contact_us"); }
};

} // namespace

TEST(TranslationManager, QualifiedTrInsideAQObjectSubclassReachesOurTables)
{
    WidgetLikeProbe probe;
    EXPECT_EQ(probe.qtText(), u("contact_us"));
    EXPECT_EQ(probe.ourText(), u("联系我们"));
    translation_manager().set_language(u("english"));
    EXPECT_EQ(probe.ourText(), u("Contact Us"));
    EXPECT_EQ(zev::tr(u("ui_文件整理")), u("  File Organization"));
}
