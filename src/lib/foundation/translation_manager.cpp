/*
 * Holds the interface texts in Chinese and English and hands out the one for the current language.
 * The constructor copies the compile-time table into m_texts, which add_custom_translation can
 * extend or override; both getters end in textIn, which takes the table lock shared, while the
 * insert takes it exclusively. The current language is a separate atomic, so a switch touches no
 * table and emits its signal with no lock held. Texts are handed out as copies, so one already on
 * display changes only when it is looked up again after language_changed.
 */
#include "foundation/translation_manager.h"

#include <QCoreApplication>

#include <mutex>

namespace zev {

namespace {

// One text in both languages. The pointers refer to string literals, so the table is built at
// compile time and owns nothing. A row needs all three: a pointer left out would be null and give
// an empty text instead of falling back to the key.
struct TableRow {
    // Matched exactly, prefix and punctuation included: "select_folder" and "ui_选择文件夹" are
    // separate rows although their texts agree, so a change of wording may have to be made in
    // both.
    const char* key;
    // May hold place markers, which the lookups return unfilled. Both languages need the same
    // markers: "rename_done_counts_unchanged" has %1, %2 and %3 in each, so the same arguments fit
    // either text.
    const char* chinese;
    // A percent sign after a marker is plain text: in "(%1%)" the argument 40 gives "(40%)".
    const char* english;
};

// Every key that the window, the form and the pages look up. Keys without a row show themselves.
// The navigation texts keep their two leading blanks: they space the text from the icon.
constexpr TableRow kTable[] = {
    {"main_title", "ZevorurUD文件归档工具", "ZevorurUD File Archiving Tool"},
    {"select_folder", "选择文件夹", "Select Folder"},
    {"cancel", "取消", "Cancel"},
    {"next", "下一步", "Next"},
    {"drag_folder", "拖入文件夹，或者", "Drag a folder, or"},
    {"file_org_mode", "文件整理模式：", "File Organization Mode:"},
    {"image_class_mode", "图片分类模式：", "Image Classification Mode:"},
    {"visual_analysis", "视觉分析", "Visual Analysis"},
    {"copy", "复制", "Copy"},
    {"move", "移动", "Move"},
    {"quchong", "文件去重:", "File deduplication:"},
    {"yes", "是", "yes"},
    {"no", "否", "no"},
    {"custom_prompt", "自定义提示词：", "Custom Prompt:"},
    {"send", "发送", "Send"},
    {"file_list", "文件列表", "File List"},
    {"retry", "重试中!...", "Retrying!..."},
    {"online_model", "在线模型:", "Online Model:"},
    {"local_model", "本地模型", "Local Model"},
    {"local_model_label", "本地模型:", "Local Model:"},
    {"api_server", "API Server", "API Server"},
    {"api_key", "API Key", "API Key"},
    {"model_name", "模型名", "Model Name"},
    {"model_name_dropdown", "模型名:", "Model Name:"},
    {"model_name_choose", "模型选择:", "choose Model:"},
    {"language", "语言", "Language"},
    {"tesseract_path", "Tesseract路径", "Tesseract Path"},
    {"thread_count", "线程数:", "Thread Count:"},
    {"thread_count_placeholder", "默认: 4", "Default: 4"},
    {"save", "保存", "Save"},
    {"proceed_organize", "进行文件整理", "Proceed with file organization"},
    {"file_processed", "文件处理完成", "File Processing Complete"},
    {"error", "错误", "Error"},
    {"确认整理", "确认整理", "Confirm Organization"},
    {"整理中", "整理中", "Organizing"},
    {"正在停止", "正在停止", "Stopping"},
    {"organise_connection_failed_title", "连接测试失败", "Connection Test Failed"},
    {"organise_connection_failed_text",
     "AI 服务 %1 没有通过连接测试，整理没有开始。\n\n请检查设置中的服务器地址是否正确，以及该服务器是否正在运行。",
     "The AI service at %1 did not pass the connection test, so the organization did not start.\n\n"
     "Check that the server address in the settings is correct and that the server is running."},
    {"organise_connection_no_address", "（未设置地址）", "(no address set)"},
    {"文件分类结果", "文件分类结果", "File Classification Result"},
    {"delete", "删除", "Delete"},
    {"refresh", "刷新", "Refresh"},
    {"open_folder", "打开文件夹", "Open Folder"},
    {"contact_us", "联系我们", "Contact Us"},
    {"guide", "新手指引", "Guide"},
    {"ui_文件整理", "  文件整理", "  File Organization"},
    {"ui_重命名", "  重命名", "  Rename"},
    {"ui_文本提取", "  文本提取", "  Text Extract"},
    {"ui_个人设置", "  个人设置", "  Settings"},
    {"ui_文件归档", "文件归档", "File Archive"},
    {"ui_工具", "工具", "Tool"},
    {"ui_选择文件夹", "选择文件夹", "Select Folder"},
    {"ui_自定义提示词", "自定义提示词", "Custom Prompt"},
    {"ui_开始整理", "开始整理", "Start Organizing"},
    {"ui_拖入文件夹，或者", "拖入文件夹，或者", "Drag a folder, or"},
    {"ui_基于已有文件夹分类", "基于已有文件夹分类", "Classify based on existing folders"},
    {"ui_文件夹分类模式", "文件夹分类模式", "Folder Classification Mode"},
    {"ui_文件去重", "文件去重", "File Deduplication"},
    {"ui_存储路径", "存储路径: ", "Storage path:"},
    {"ui_内容", "内容", "Content"},
    {"ui_类型", "类型", "Type"},
    {"ui_大小", "大小", "Size"},
    {"ui_创建时间", "创建时间", "Creation Time"},
    {"ui_文件名", "文件名", "Filename"},
    {"ui_OCR识别", "OCR识别", "OCR Recognition"},
    {"ui_请选择", "请选择", "Please Select"},
    {"ui_AI命名", "AI命名", "AI Naming"},
    {"ui_命名标准（非必选）：", "命名标准（非必选）：", "Naming Standards (Optional):"},
    {"ui_自定义提示词（非必选）：", "自定义提示词（非必选）：", "Custom Prompt (Optional):"},
    {"ui_请输入...", "请输入...", "Please enter..."},
    {"ui_存储目录不能为空", "存储目录不能为空!", "The storage directory cannot be empty!"},
    {"ui_已完成", "已完成 ", "Process "},
    {"完成", "完成 ", "Completed!"},
    {"文件整理完成，已保存到：", "文件整理完成，已保存到：", "File organization complete, saved to:"},
    {"重命名完成", "重命名完成", "Rename Complete"},
    {"未重命名", "未重命名", "Not renamed"},
    {"未更改", "未更改", "No change"},
    {"获取文件名失败，请重试！", "获取文件名失败，请重试！", "Failed to get a file name, please retry!"},
    {"rename_done_counts", "已重命名 %1 个，失败 %2 个", "%1 renamed, %2 failed"},
    {"rename_done_counts_unchanged", "已重命名 %1 个，失败 %2 个，未更改 %3 个", "%1 renamed, %2 failed, %3 unchanged"},
    {"一键告别文件杂乱。你的文件，ZevorurUD来管理", "一键告别文件杂乱。你的文件，ZevorurUD来管理",
        "Say goodbye to file clutter with one click. Your files, managed by ZevorurUD"},
    {"procedural_organize_mode_label", "整理模式：", "Organize Mode:"},
    {"procedural_mode_classify", "智能分类", "Smart Classify"},
    {"procedural_mode_procedural", "提示词整理", "Prompt-based"},
    {"procedural_mode_help_tooltip",
        "【智能分类】\n"
        "AI 自动分析每个文件的内容、类型、日期等信息，归类到合理的文件夹结构里。\n"
        "适合：杂乱的混合文件，不确定最终目录该怎么组织时。\n"
        "\n"
        "【提示词整理】\n"
        "你用自然语言描述详细的整理步骤（例如：每 5 张图分一组、每组生成 3 个固定子文件夹），\n"
        "AI 生成可预览的执行计划，你确认后才会真正动文件。\n"
        "适合：批量结构化处理，需要精确控制目录布局时。",
        "[Smart Classify]\n"
        "AI analyzes each file's content, type and date, then organizes them into\n"
        "a sensible folder structure automatically.\n"
        "Best for: messy mixed files when you're unsure of the final layout.\n"
        "\n"
        "[Prompt-based]\n"
        "Describe detailed organize steps in natural language (e.g. group every 5\n"
        "images, create 3 fixed subfolders per group). AI generates a preview plan\n"
        "you confirm before any file is moved.\n"
        "Best for: structured batch processing with precise folder layout."},
    {"procedural_prompt_placeholder_classify", "请先勾选提示词整理模式，才可以输入提示词进行自定义整理",
        "Please select \"Prompt-based\" mode first to enter a custom prompt"},
    {"procedural_prompt_placeholder_procedural",
        "描述你想要的整理方式。例如：\n"
        "请将这个文件夹里的所有图片按每5张一组分组，生成 001、002 编号的子文件夹。每个编号子文件夹里建 3 "
        "个固定文件夹：轮播图、属性图、详情图。\n"
        "- 轮播图：放本组 5 张图，按顺序重命名为 1.jpg-5.jpg\n"
        "- 属性图：放本组第 1 张图，重命名为 1.jpg\n"
        "- 详情图：完整复制轮播图里 5 张图，文件名一致 1.jpg-5.jpg",
        "Describe how you want files organized. Example:\n"
        "Group every 5 images, create numbered subfolders 001, 002...\n"
        "Each subfolder contains 3 fixed folders: carousel, attribute, detail.\n"
        "- carousel: 5 images of this group, renamed 1.jpg-5.jpg\n"
        "- attribute: first image of this group, renamed 1.jpg\n"
        "- detail: same 5 files as carousel, identical names 1.jpg-5.jpg"},
    {"directory_summary_generated", "目录结构汇总表已生成：", "Directory summary generated:"},
    {"procedural_planning_title", "AI 正在规划整理方案...", "AI is planning..."},
    {"procedural_planning_dialog_title", "提示词整理 - 规划中", "Prompt-based - Planning"},
    {"procedural_empty_rule", "提示词整理模式下，请在自定义提示词框里描述你想要的整理方式。",
        "Prompt-based mode requires a rule. Describe how you want files organized in the prompt box."},
    {"procedural_need_single_source", "请先在第一步选择要整理的文件夹（可多选）。",
        "Please select the folder(s) to organize in step 1 first."},
    {"procedural_plan_error", "AI 未能生成整理方案", "AI failed to generate a plan"},
    {"procedural_ai_init_failed", "AI 初始化失败", "AI initialization failed"},
    {"search_index_preparing", "正在准备搜索索引（%1%），完成前搜索照常可用，但可能较慢",
        "Preparing the search index (%1%). Search works meanwhile, but may be slower"},
    {"search_running", "正在搜索...", "Searching..."},
    {"search_index_read_only", "搜索索引不可写（只读），可以搜索已索引的文件，但不能扫描新的文件夹",
        "The search index cannot be written (read-only): you can search the files in it, but not scan new folders"},
    {"procedural_output_must_differ_from_source", "输出文件夹不能与源文件夹相同。请选择一个不同的输出路径。",
        "Output folder must differ from source folder. Please choose a different path."},
};

} // namespace

// Fills the table without the lock, because no other thread can know the object before its
// constructor has ended.
TranslationManager::TranslationManager(QObject* parent)
    : QObject(parent)
{
    // Room for every row is reserved at once, so the table need not grow during the loop. An
    // insert replaces an equal key, so of two rows with the same key the later one would win.
    m_texts.reserve(static_cast<qsizetype>(std::size(kTable)));
    for (const TableRow& row : kTable)
        m_texts.insert(QString::fromUtf8(row.key), { QString::fromUtf8(row.chinese), QString::fromUtf8(row.english) });
}

QString TranslationManager::get_text(const QString& key) const
{
    // The language is read once, before the table lock is taken. A switch on another thread during
    // the lookup therefore affects the next call, not this one.
    return textIn(key, m_language.load(std::memory_order_acquire));
}

QString TranslationManager::get_text_in(const QString& key, const QString& language) const
{
    // The current language is neither read nor changed. Any name other than kChinese counts as
    // English, so "cancel" asked for in "french" gives "Cancel"; set_language, by contrast,
    // ignores unknown names.
    return textIn(key, language == kChinese ? Language::Chinese : Language::English);
}

QString TranslationManager::textIn(const QString& key, Language language) const
{
    // Lookups on several threads can share this lock. It has to last until the returned text has
    // been copied, since an insert may rearrange the table and leave the iterator dangling.
    std::shared_lock lock(m_tablesMutex);
    const auto it = m_texts.constFind(key);
    // The caller gets its own key back and needs no error path. An entry that exists with an empty
    // text is different: it gives the empty text.
    if (it == m_texts.constEnd())
        return key;
    return language == Language::English ? it->english : it->chinese;
}

QString TranslationManager::get_current_language() const
{
    // Gives back one of the two names that set_language accepts, so the result can be stored and
    // passed to it later.
    return m_language.load(std::memory_order_acquire) == Language::English ? kEnglish : kChinese;
}

void TranslationManager::set_language(const QString& language)
{
    // Each branch below either assigns this or returns, so it is not read unset. An unknown name
    // leaves the language as it was and sends no signal.
    Language wanted;
    if (language == kChinese)
        wanted = Language::Chinese;
    else if (language == kEnglish)
        wanted = Language::English;
    else
        return;
    // The exchange stores the new value and yields the old one in a single step, so of two threads
    // switching to the same language at once only one sees a change and goes on to the signal.
    // Setting the current language again ends here too, which stops a slot that sets it once more
    // from looping.
    if (m_language.exchange(wanted, std::memory_order_acq_rel) == wanted)
        return;
    // Sent after the store, so a directly connected slot that looks up a text already gets the new
    // language. Such slots run inside this call; receivers living in other threads are reached
    // through their event loops.
    Q_EMIT language_changed(language);
}

// Replaces both texts when the key exists, built-in rows included, and adds a row otherwise. No
// signal follows, so a text already shown stays as it is until its next lookup.
void TranslationManager::add_custom_translation(
    const QString& key, const QString& chinese_text, const QString& english_text)
{
    // Waits for running lookups to finish and holds off new ones while the table may be
    // rearranged.
    std::unique_lock lock(m_tablesMutex);
    m_texts.insert(key, { chinese_text, english_text });
}

// The language guarantees that the initialiser of a local static runs once: threads that arrive
// together wait for the first one and then get the same object.
TranslationManager& translation_manager()
{
    // Never destroyed: texts may still be looked up by threads that outlive main's objects.
    // Created in the application's thread, whichever thread asks first, so its signal has a live owner.
    static TranslationManager* const instance = [] {
        auto* manager = new TranslationManager();
        // An object can be moved only from the thread it lives in, which here is the one that has
        // just created it, and only without a parent. If no application object exists yet, the
        // manager stays in the calling thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

// Inside a class derived from QObject, an unqualified tr finds the member QObject::tr first, so
// this function has to be called there as zev::tr.
QString tr(const QString& key)
{
    return translation_manager().get_text(key);
}

} // namespace zev
