// The start texts of the main window's form. Fixed texts go through Qt's translation call under the context
// "MainWindow" (no catalogue is installed, so they show as written); two captions come from our own tables.
#include "forms/main_window_form.h"

#include "forms/contact_address.h"
#include "foundation/translation_manager.h"

#include <QCoreApplication>

namespace zev {

namespace {

// The text is both the lookup key and the fallback: when no translator has an entry,
// QCoreApplication::translate returns it as it stands. Rewording a caption therefore also changes
// the key a catalogue would need.
QString fixed(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

// Writes straight through the widget pointers, so the pages must be built first. A later call puts
// the start values back over whatever the window shows by then, such as progress lines and counts.
void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow)
{
    MainWindow->setWindowTitle(fixed("ZevorurUD文件归档工具"));
    label->setText(QString());
    label_2->setText(QString());
    // The two leading spaces belong to the caption and to its lookup key, and move the words away
    // from the button's left edge.
    btn1->setText(fixed("  文件整理"));
    btn2->setText(fixed("  重命名"));
    btn_search->setText(fixed("  文件搜索"));
    btn_extract->setText(fixed("  文本提取"));
    btn3->setText(fixed("  个人设置"));
    // zev::tr takes a key, not a text to show, so this argument must not be reworded like the
    // captions around it.
    label_36->setText(zev::tr(QStringLiteral("contact_us")));
    btn_web_2->setText(contactPageAddress());
    pushButton_5->setText(QString());
    pushButton_4->setText(QString());

    // The three helpers touch separate sets of widgets, so their order is free.
    retranslateOrganisePage();
    retranslateRenamePage();
    retranslateSettingsSearchExtract();
}

// Step captions are set twice, because each step has an active and an inactive page. label_42 on
// page_14 and label_45 on page_15 must agree, or the wording changes when the stack flips.
void Ui_MainWindow::retranslateOrganisePage()
{
    // These three labels stand side by side without a gap and read as "AI文件归档工具". A translation
    // has to work in the same three pieces and order.
    label_15->setText(fixed("AI"));
    label_3->setText(fixed("文件归档"));
    label_4->setText(fixed("工具"));
    label_5->setText(fixed("ZevorurUD：专业的跨平台AI文件整理工具。你的文件，ZevorurUD来管理"));
    // These labels carry pictures, so text would be drawn over them: six step icons, four step
    // arrows and the box in the drop area.
    for (QLabel* image : { label_41, label_43, label_44, label_46, label_47, label_49, label_50, label_52, label_53,
             label_55, label_10 })
        image->setText(QString());
    label_42->setText(fixed("选择文件夹"));
    label_45->setText(fixed("选择文件夹"));
    label_48->setText(fixed("自定义提示词"));
    label_51->setText(fixed("自定义提示词"));
    label_54->setText(fixed("开始整理"));
    label_56->setText(fixed("开始整理"));
    label_6->setText(fixed("选择文件夹"));
    label_7->setText(fixed("对杂乱的文件夹进行归类整理，这是一句文案"));
    // This label, btn_folder and label_9 form one sentence across the row, with the button as its
    // middle part.
    label_8->setText(fixed("拖入文件夹，或者"));
    btn_folder->setText(fixed("选择文件夹"));
    label_9->setText(fixed("进行文件整理"));
    label_32->setText(fixed("存储路径："));
    label_31->setText(fixed("图片分类模式："));
    radioButton_2->setText(fixed("视觉分析"));
    radioButton->setText(fixed("OCR识别"));
    label_35->setText(fixed("文件整理模式："));
    radioButton_3->setText(fixed("复制"));
    radioButton_4->setText(fixed("移动"));
    checkBox->setText(fixed("基于已有文件夹分类"));
    checkBox_folder_classify->setText(fixed("文件夹分类模式"));
    checkBox_dedup->setText(fixed("文件去重"));
    label_63->setText(fixed("参考选项："));
    pushButton_2->setText(fixed("内容"));
    pushButton_3->setText(fixed("类型"));
    pushButton_6->setText(fixed("大小"));
    pushButton_7->setText(fixed("创建时间"));
    pushButton_8->setText(fixed("文件名"));
    label_dedup->setText(fixed("文件去重："));
    radioButton_dedup_no->setText(fixed("否"));
    radioButton_dedup_yes->setText(fixed("是"));
    label_34->setText(fixed("自定义提示词："));
    // Unlike a placeholder, this replaces the content, so a storage path already entered is lost
    // when the texts are set again.
    lineEdit->setText(QString());
    pushButton->setText(fixed("请选择"));
    label_file_process_text->setText(fixed("准备中!"));
    pushButton_9->setText(fixed("发送"));
    btn_cancel->setText(fixed("取消"));
    btn_file->setText(fixed("下一步"));
    btn_generate_summary->setText(fixed("生成结构汇总表"));
}

// The first six captions are three equal pairs: label_20 with label_22, label_58 with label_61,
// label_26 with label_29. Change both halves of a pair together.
void Ui_MainWindow::retranslateRenamePage()
{
    label_20->setText(fixed("选择文件夹"));
    label_22->setText(fixed("选择文件夹"));
    label_58->setText(fixed("自定义提示词"));
    label_61->setText(fixed("自定义提示词"));
    label_26->setText(fixed("AI命名"));
    label_29->setText(fixed("AI命名"));
    // Each pointer is used without a null check, so a label dropped from the form has to leave
    // this list too.
    for (QLabel* image : { label_19, label_21, label_23, label_24, label_57, label_59, label_60, label_62, label_25,
             label_27, label_28, label_30, label_33, label_18, label_37 })
        image->setText(QString());
    label_page2_title1->setText(fixed("选择文件夹"));
    label_page2_title2->setText(fixed("对杂乱的文件夹进行归类整理，这是一句文案"));
    label_38->setText(fixed("拖入文件夹，或者"));
    btn_folderpage2->setText(fixed("选择文件夹"));
    label_39->setText(fixed("进行文件整理"));
    // The 3 is part of the literal and is not counted here, so the label is right only after other
    // code has set the real number.
    label_file_num_2->setText(fixed("已选择3个支持的文件"));
    label_img_classify_mode->setText(fixed("图片分类模式："));
    radio_recognizable_file->setText(fixed("可识别型文件"));
    radio_image_file->setText(fixed("图片型文件"));
    label_file_move_mode->setText(fixed("文件移动模式："));
    radio_copy_mode->setText(fixed("复制"));
    radio_move_mode->setText(fixed("移动"));
    label_folder_classify_p22->setText(fixed("基于已有的文件夹归类："));
    radio_folder_yes->setText(fixed("是"));
    radio_folder_no->setText(fixed("否"));
    label_64->setText(fixed("命名标准："));
    pushButton_10->setText(fixed("内容"));
    pushButton_11->setText(fixed("类型"));
    pushButton_12->setText(fixed("大小"));
    pushButton_13->setText(fixed("创建时间"));
    pushButton_14->setText(fixed("文件名"));
    label_save_path_p22->setText(fixed("存放路径："));
    // A placeholder shows only while the field is empty and leaves typed text alone, so setting it
    // again costs the user nothing.
    lineEdit_path_p22->setPlaceholderText(fixed("请输入..."));
    btn_select_path_p22->setText(fixed("选择"));
    label_65->setText(fixed("自定义提示词（非必填）："));
    plainTextEdit_3->setPlaceholderText(fixed("请输入..."));
    btn_clear->setText(fixed("清空"));
    btn_next->setText(fixed("下一步"));
}

void Ui_MainWindow::retranslateSettingsSearchExtract()
{
    label_12->setText(fixed("API Server："));
    // The server field is emptied as well as given a placeholder, while the key and model fields
    // keep what they hold.
    lineEdit_api_server->setText(QString());
    lineEdit_api_server->setPlaceholderText(fixed("请输入..."));
    label_13->setText(fixed("API Key："));
    lineEdit_api_key->setPlaceholderText(fixed("请输入..."));
    label_14->setText(fixed("模型名："));
    lineEdit_model->setPlaceholderText(fixed("请输入..."));
    label_40->setText(zev::tr(QStringLiteral("model_name_choose")));
    label_16->setText(fixed("语言："));
    btn_save->setText(fixed("保存"));

    label_search_title->setText(fixed("AI文件搜索"));
    label_search_subtitle->setText(fixed("扫描目录并建立索引，智能搜索文件"));
    label_search_icon->setText(QString());
    label_search_index_state->setText(QString());
    // The two hints and the button between them make one sentence, so a change to one part has to
    // fit the other two.
    label_search_hint->setText(fixed("请选择要扫描的"));
    btn_search_select_dir->setText(fixed("目录或磁盘"));
    label_search_hint2->setText(fixed("建立文件索引"));
    label_scan_dir_info->setText(fixed("正在扫描..."));
    label_scan_progress_text->setText(fixed("准备中..."));
    label_scan_current_file->setText(QString());
    btn_cancel_scan->setText(fixed("取消扫描"));
    lineEdit_search->setPlaceholderText(fixed("输入文件名或关键词搜索..."));
    btn_do_search->setText(fixed("搜索"));
    btn_rescan->setText(fixed("增加文件夹"));
    label_search_status->setText(QString());

    label_extract_title->setText(fixed("文本提取"));
    label_extract_subtitle->setText(fixed("拖入文件，提取并导出文字内容"));
    label_extract_drop_icon->setText(fixed("+"));
    label_extract_drop_hint->setText(fixed("拖入文件到此处，或者"));
    btn_extract_select_files->setText(fixed("选择文件"));
    label_extract_supported->setText(fixed("支持 PDF、图片（JPG/PNG/BMP等）、视频（MP4/AVI/MOV等）"));
    label_extract_file_count->setText(QString());
    btn_extract_add_more->setText(fixed("添加文件"));
    btn_extract_clear->setText(fixed("清空"));
    btn_extract_start->setText(fixed("开始提取"));
    btn_extract_export->setText(fixed("导出文本"));
    btn_extract_copy->setText(fixed("复制文本"));
    // Progress starts blank, like the file count above, because there is nothing to report before
    // files are chosen.
    label_extract_progress->setText(QString());
    plainTextEdit_extract->setPlaceholderText(fixed("提取的文本内容将显示在这里..."));
}

} // namespace zev
