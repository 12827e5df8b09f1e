/*
 * Pins the start state of the main window form: sizes, page order, fixed geometry, check states,
 * texts in two languages and the images. Most tests build a FormWindow and compare it with a table
 * whose rows name widgets by object name, so those names are part of what is pinned. The language
 * has to be chosen before the window is built. The last two tests need no window and read the
 * images directly, from the Qt resources and from the folder beside the executable.
 */
#include "forms/main_window_form.h"

#include "foundation/translation_manager.h"
#include "resources.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace zev;

namespace {

// A plain window that carries the form. Public inheritance from Ui_MainWindow lets the tests reach
// widgets as members, while child() finds the same widgets by name for the tables.
class FormWindow : public QMainWindow, public Ui_MainWindow {
public:
    explicit FormWindow(const QString& name = QString())
    {
        // Has to run before setupUi: paths that begin with ":/" resolve only once the resources
        // are registered.
        initResources();
        // Set before setupUi, so the form meets a window that already has a name. An empty
        // argument leaves the name to the form, which the first test expects to be "MainWindow".
        if (!name.isEmpty())
            setObjectName(name);
        setupUi(this);
    }
    // Tells a close from a plain hide, as both leave the window invisible.
    int closeEvents = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closeEvents;
        // The base class accepts the event, so the window really closes after being counted.
        QMainWindow::closeEvent(event);
    }
};

// The literals hold UTF-8, much of it Chinese, so they are decoded explicitly; a Latin-1
// conversion would garble them.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Searches the whole tree below the window, not just direct children. The result is null both when
// the name is missing and when the widget has that name but is not a W.
template <typename W = QWidget>
W* child(const QMainWindow& window, const char* name)
{
    return window.findChild<W*>(u(name));
}

// Labels, buttons and line edits share no base class with a text() function, so they are read
// through the Qt property "text". QPlainTextEdit has no property of that name and needs its own
// branch. Any other widget without one yields an empty string.
QString textOf(QWidget* widget)
{
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        return plain->toPlainText();
    return widget->property("text").toString();
}

// Built from the executable's folder and not the working directory, so the result does not depend
// on where the tests are started.
QString runtimeImage(const char* name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(u("images/") + u(name));
}

} // namespace

TEST(MainWindowForm, FixedSizeAndName)
{
    FormWindow window;
    EXPECT_EQ(window.objectName(), u("MainWindow"));
    // Equal minimum and maximum are what fix the size; a check of size() alone would also pass for
    // a window the user can stretch.
    EXPECT_EQ(window.size(), QSize(1400, 900));
    EXPECT_EQ(window.minimumSize(), QSize(1400, 900));
    EXPECT_EQ(window.maximumSize(), QSize(1400, 900));
    EXPECT_EQ(window.centralWidget(), window.centralwidget);
    // The navigation column is 280 wide and as tall as the window, so it shrinks with a window fitted to a
    // smaller screen; the page stack stands in a scroll area for that window.
    EXPECT_EQ(window.frame_2->minimumSize(), QSize(280, 0));
    EXPECT_EQ(window.frame_2->maximumSize(), QSize(280, 900));
    EXPECT_EQ(window.scrollArea_pages->widget(), window.stackedWidget);
    EXPECT_EQ(window.verticalLayout_3->indexOf(window.scrollArea_pages), 1);

    // A name given before setupUi must survive it; the form supplies its own only to a nameless
    // window.
    FormWindow named(u("AlreadyNamed"));
    EXPECT_EQ(named.objectName(), u("AlreadyNamed"));
}

TEST(MainWindowForm, PageStacksHoldTheirPagesInOrderAndStartWhereExpected)
{
    // Pages are listed in index order because a page is chosen by index: setCurrentIndex(2) on
    // stackedWidget_2 means page_10, the third entry. A page inserted in the middle shifts all
    // those after it. The last field is the index the stack starts on, so stackedWidget_step3_2
    // opens on page_19.
    struct StackCase {
        const char* stack;
        std::vector<const char*> pages;
        int current;
    };
    const StackCase cases[] = {
        {"stackedWidget", {"page", "page_2", "page_5", "page_search", "page_extract"}, 0},
        {"stackedWidget_2", {"page_3", "page_11", "page_10", "page_4"}, 0},
        {"stackedWidget_step1_2", {"page_14", "page_15"}, 0},
        {"stackedWidget_step2_2", {"page_16", "page_17"}, 0},
        {"stackedWidget_step3_2", {"page_18", "page_19"}, 1},
        {"stackedWidget_step1", {"page_6", "page_7"}, 0},
        {"stackedWidget_step2", {"page_20", "page_21"}, 1},
        {"stackedWidget_step3", {"page_8", "page_9"}, 1},
        {"stackedWidget_page2", {"page_12", "page_13", "page_22"}, 2},
        {"stackedWidget_search", {"page_search_select", "page_search_scanning", "page_search_results"}, 0},
        {"stackedWidget_extract", {"page_extract_drop", "page_extract_result"}, 0},
    };
    FormWindow window;
    for (const auto& c : cases) {
        auto* stack = child<QStackedWidget>(window, c.stack);
        ASSERT_NE(stack, nullptr) << c.stack;
        // Must be fatal: the loop below runs to the stack's count and indexes c.pages with it, so
        // a longer stack would read past the end of the vector.
        ASSERT_EQ(stack->count(), static_cast<int>(c.pages.size())) << c.stack;
        for (int i = 0; i < stack->count(); ++i)
            EXPECT_EQ(stack->widget(i)->objectName(), u(c.pages[i])) << c.stack << " " << i;
        EXPECT_EQ(stack->currentIndex(), c.current) << c.stack;
    }
}

TEST(MainWindowForm, NavigationColumnOrderAndLooks)
{
    FormWindow window;
    const char* order[] = { "label", "label_2", "btn1", "btn2", "btn_search", "btn_extract", "btn3" };
    // Items 0 to 6 are widgets. The loop must stop there, since item 7 is a spacer, whose widget()
    // is null; item 8 is a widget again.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(window.verticalLayout_2->itemAt(i)->widget()->objectName(), u(order[i]));
    EXPECT_EQ(window.verticalLayout_2->itemAt(7)->spacerItem(), window.verticalSpacer);
    EXPECT_EQ(window.verticalLayout_2->itemAt(8)->widget(), window.frame_9);
    // Of the five navigation buttons only btn1 starts with a style sheet of its own, which sets it
    // apart from the rest.
    EXPECT_TRUE(window.btn1->styleSheet().contains(u("rgb(18, 20, 18)")));
    for (QPushButton* other : { window.btn2, window.btn_search, window.btn_extract, window.btn3 })
        EXPECT_TRUE(other->styleSheet().isEmpty()) << other->objectName().toStdString();
    EXPECT_TRUE(window.btn_web_2->font().underline());
    EXPECT_FALSE(window.btn_web_2->font().bold());
    for (QPushButton* button : { window.btn1, window.btn2, window.btn_search, window.btn_extract, window.btn3,
             window.pushButton_5, window.pushButton_4 })
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
}

TEST(MainWindowForm, AbsolutelyPlacedWidgetsKeepTheirGeometry)
{
    struct Place {
        const char* name;
        QRect rect;
    };
    // Rectangles are x, y, width and height in the coordinates of each widget's parent, so equal
    // corners in two rows mean the same spot only under the same parent.
    const Place places[] = {
        {"treeWidget_2", {0, 0, 991, 391}},
        {"label_31", {40, 20, 100, 24}},
        {"layoutWidget1", {150, 20, 260, 24}},
        {"label_35", {40, 20, 120, 24}},
        {"layoutWidget2", {170, 20, 180, 24}},
        {"checkBox", {40, 65, 180, 24}},
        {"checkBox_folder_classify", {240, 65, 180, 24}},
        {"checkBox_dedup", {250, 65, 150, 24}},
        {"label_63", {450, 65, 80, 24}},
        {"layoutWidget", {540, 60, 420, 36}},
        {"label_32", {40, 115, 80, 24}},
        {"splitter", {130, 110, 520, 36}},
        {"layoutWidget3", {40, 165, 960, 290}},
        {"layoutWidget4", {0, 4, 1011, 401}},
        {"plainTextEdit_2", {0, 416, 1011, 221}},
        {"pushButton_9", {920, 450, 75, 23}},
        {"stackedWidget_step1", {9, 9, 331, 42}},
        {"stackedWidget_step2", {346, 9, 347, 42}},
        {"stackedWidget_step3", {699, 9, 302, 42}},
        {"label_64", {11, 12, 150, 24}},
        {"layoutWidget_2", {11, 42, 500, 36}},
        {"widget", {11, 90, 991, 250}},
    };
    FormWindow window;
    // Laying the window out must not move them: they stand outside every layout.
    window.stackedWidget_2->setCurrentIndex(2);
    // Runs the layout pass at once. Otherwise it would wait for an event, and this test neither
    // shows the window nor processes events.
    window.centralwidget->layout()->activate();
    for (const auto& p : places) {
        QWidget* w = child(window, p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(), p.rect) << p.name;
    }
    // The cap leaves room for the geometry in the table: 520 by 36 lies within 550 by 40. A lower
    // cap would shrink the splitter and break its row above.
    EXPECT_EQ(window.splitter->maximumSize(), QSize(550, 40));
}

TEST(MainWindowForm, InitialStatesAndHiddenWidgets)
{
    FormWindow window;
    struct CheckState {
        const char* name;
        bool checked;
    };
    const CheckState states[] = {
        {"radioButton_2", true}, {"radioButton", false}, {"radioButton_3", true}, {"radioButton_4", false},
        {"checkBox", false}, {"checkBox_folder_classify", false}, {"checkBox_dedup", false},
        {"pushButton_2", true}, {"pushButton_3", false}, {"pushButton_6", false}, {"pushButton_7", false},
        {"pushButton_8", false}, {"radioButton_visual", true}, {"radioButton_ocr", false},
        {"radioButton_dedup_no", true}, {"radioButton_dedup_yes", false}, {"radio_recognizable_file", true},
        {"radio_image_file", false}, {"radio_copy_mode", true}, {"radio_move_mode", false},
        {"radio_folder_yes", true}, {"radio_folder_no", false}, {"pushButton_10", true}, {"pushButton_11", false},
        {"pushButton_12", false}, {"pushButton_13", false}, {"pushButton_14", false},
    };
    for (const auto& s : states) {
        // QAbstractButton is the common base of radio buttons, check boxes and push buttons, so
        // one table serves all three.
        auto* button = child<QAbstractButton>(window, s.name);
        ASSERT_NE(button, nullptr) << s.name;
        EXPECT_EQ(button->isChecked(), s.checked) << s.name;
    }
    // isChecked() is false both for an unchecked button and for one that cannot be checked at all,
    // so the table above does not prove that these can be toggled.
    for (QPushButton* criterion : { window.pushButton_2, window.pushButton_8, window.pushButton_10, window.pushButton_14 })
        EXPECT_TRUE(criterion->isCheckable());

    const char* hidden[] = { "label_31", "layoutWidget1", "checkBox_folder_classify", "label_img_mode_bottom",
        "layoutWidget_img_bottom", "label_dedup", "layoutWidget_dedup", "label_img_classify_mode",
        "widget_img_classify", "label_file_move_mode", "widget_file_move", "label_folder_classify_p22",
        "widget_folder_classify", "label_save_path_p22", "lineEdit_path_p22", "btn_select_path_p22" };
    // The window is never shown here, so isVisible() would be false for every widget. isHidden()
    // still tells a widget that was hidden itself from one that only waits for its parent.
    for (const char* name : hidden)
        EXPECT_TRUE(child(window, name)->isHidden()) << name;
    const char* shown[] = { "label_35", "layoutWidget2", "checkBox", "checkBox_dedup", "label_63", "layoutWidget",
        "label_32", "splitter", "layoutWidget3", "label_64", "layoutWidget_2", "widget", "btn_generate_summary" };
    for (const char* name : shown)
        EXPECT_FALSE(child(window, name)->isHidden()) << name;

    EXPECT_EQ(window.progressBar->value(), 1);
    EXPECT_EQ(window.progressBar_search->value(), 0);
    // The field starts with a real text, so the placeholder, which names 4 as the default, appears
    // only after the 10 is cleared.
    EXPECT_EQ(window.lineEdit_thread_count->text(), u("10"));
    EXPECT_EQ(window.lineEdit_api_key->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(window.btn_extract_export->isEnabled());
    EXPECT_FALSE(window.btn_extract_copy->isEnabled());
    EXPECT_TRUE(window.btn_extract_start->isEnabled());
    EXPECT_TRUE(window.plainTextEdit_extract->isReadOnly());
    EXPECT_TRUE(window.label_scan_current_file->wordWrap());
    EXPECT_EQ(window.comboBox->count(), 0);
    EXPECT_EQ(window.comboBox_model->count(), 0);
    // The element type is spelled out because the list mixes line edits and combo boxes, from
    // which no common pointer type can be deduced. Equal minimum and maximum widths keep a layout
    // from stretching or squeezing these fields.
    for (QWidget* field : std::initializer_list<QWidget*> { window.lineEdit_api_server, window.lineEdit_api_key,
             window.lineEdit_model, window.comboBox_model, window.comboBox, window.lineEdit_test_path,
             window.lineEdit_thread_count }) {
        EXPECT_EQ(field->minimumWidth(), 420) << field->objectName().toStdString();
        EXPECT_EQ(field->maximumWidth(), 420) << field->objectName().toStdString();
    }
}

TEST(MainWindowForm, OptionsPageSheetsAndDrawOrder)
{
    FormWindow window;
    // label_35 lies on top of the hidden label_31 at the same place: raised last.
    const QObjectList& kids = window.page_10->children();
    // Qt stacks siblings in the order of children(), with the last on top, and raise() moves a
    // widget to the end of that list. Creating or raising another child of page_10 afterwards
    // would break this.
    EXPECT_EQ(kids.last(), window.label_35);
    EXPECT_TRUE(window.page_10->styleSheet().startsWith(u("#page_10 QPushButton")));
    // Naming the page by its id keeps the background to the page itself; a rule without a selector
    // would pass on to the widgets inside it.
    EXPECT_TRUE(window.page_22->styleSheet().contains(u("#page_22{background-color:#0D0E0D;border:none;}")));
    // An alpha of 0 makes the bar's own text invisible without switching it off.
    EXPECT_TRUE(window.progressBar->styleSheet().contains(u("color:rgba(0,0,0,0)")));
}

TEST(MainWindowForm, RadioPairsAreExclusiveOnlyWithinTheirContainer)
{
    FormWindow window;
    // Radio buttons exclude one another among siblings of the same parent. Checking radioButton_4
    // therefore clears radioButton_3 only, and the checked buttons of the other pairs stay. Moving
    // two pairs into one container without button groups would let them clear each other.
    window.radioButton_4->setChecked(true);
    EXPECT_FALSE(window.radioButton_3->isChecked());
    EXPECT_TRUE(window.radioButton_2->isChecked());
    EXPECT_TRUE(window.radioButton_dedup_no->isChecked());
    EXPECT_TRUE(window.radioButton_visual->isChecked());
    // criteria buttons are independent toggles
    window.pushButton_11->setChecked(true);
    // pushButton_10 is checked from the start, so finding it still checked shows that checking
    // pushButton_11 did not clear it.
    EXPECT_TRUE(window.pushButton_10->isChecked());
}

TEST(MainWindowForm, TitleBarButtonsCloseAndHideTheWindow)
{
    FormWindow window;
    window.show();
    window.pushButton_5->click();
    EXPECT_TRUE(window.isHidden());
    // The window has to be visible again, or the last check would already hold before the second
    // click.
    window.show();
    window.pushButton_4->click();
    // Counted after both clicks, so exactly one of the two buttons sends a close event and the
    // other just hides the window.
    EXPECT_EQ(window.closeEvents, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindowForm, StartTextsAfterRetranslate)
{
    struct TextCase {
        const char* name;
        const char* text;
    };
    // No language is set here, so the table holds while the translation manager stands on Chinese
    // as the window is built. The two leading blanks of the navigation texts belong to the text,
    // and an empty string means that the widget must show none.
    const TextCase texts[] = {
        {"btn1", "  文件整理"}, {"btn2", "  重命名"}, {"btn_search", "  文件搜索"}, {"btn_extract", "  文本提取"},
        {"btn3", "  个人设置"}, {"label_36", "联系我们"}, {"label", ""}, {"pushButton_5", ""},
        {"label_15", "AI"}, {"label_3", "文件归档"}, {"label_4", "工具"},
        {"label_5", "ZevorurUD：专业的跨平台AI文件整理工具。你的文件，ZevorurUD来管理"},
        {"label_42", "选择文件夹"}, {"label_45", "选择文件夹"}, {"label_48", "自定义提示词"},
        {"label_56", "开始整理"}, {"label_41", ""}, {"label_7", "对杂乱的文件夹进行归类整理，这是一句文案"},
        {"label_8", "拖入文件夹，或者"}, {"btn_folder", "选择文件夹"}, {"label_9", "进行文件整理"},
        {"label_32", "存储路径："}, {"label_31", "图片分类模式："}, {"radioButton", "OCR识别"},
        {"label_35", "文件整理模式："}, {"radioButton_4", "移动"}, {"checkBox", "基于已有文件夹分类"},
        {"checkBox_dedup", "文件去重"}, {"label_63", "参考选项："}, {"pushButton_7", "创建时间"},
        {"label_dedup", "文件去重："}, {"radioButton_dedup_yes", "是"}, {"label_34", "自定义提示词："},
        {"lineEdit", ""}, {"pushButton", "请选择"}, {"label_file_process_text", "准备中!"},
        {"pushButton_9", "发送"}, {"btn_cancel", "取消"}, {"btn_file", "下一步"},
        {"btn_generate_summary", "生成结构汇总表"},
        {"label_26", "AI命名"}, {"label_29", "AI命名"}, {"label_file_num_2", "已选择3个支持的文件"},
        {"radio_image_file", "图片型文件"}, {"label_folder_classify_p22", "基于已有的文件夹归类："},
        {"label_64", "命名标准："}, {"label_save_path_p22", "存放路径："}, {"btn_select_path_p22", "选择"},
        {"label_65", "自定义提示词（非必填）："}, {"btn_clear", "清空"}, {"btn_next", "下一步"},
        {"label_12", "API Server："}, {"label_13", "API Key："}, {"label_14", "模型名："},
        {"label_40", "模型选择:"}, {"label_16", "语言："}, {"btn_save", "保存"},
        {"label_test_path", "Tesseract路径"}, {"label_thread_count", "线程数:"},
        {"label_search_title", "AI文件搜索"}, {"btn_search_select_dir", "目录或磁盘"},
        {"label_scan_progress_text", "准备中..."}, {"btn_cancel_scan", "取消扫描"}, {"btn_rescan", "增加文件夹"},
        {"label_search_status", ""}, {"label_extract_drop_icon", "+"},
        {"label_extract_supported", "支持 PDF、图片（JPG/PNG/BMP等）、视频（MP4/AVI/MOV等）"},
        {"btn_extract_copy", "复制文本"}, {"label_extract_progress", ""},
    };
    FormWindow window;
    EXPECT_EQ(window.windowTitle(), u("ZevorurUD文件归档工具"));
    for (const auto& t : texts) {
        QWidget* w = child(window, t.name);
        ASSERT_NE(w, nullptr) << t.name;
        EXPECT_EQ(textOf(w), u(t.text)) << t.name;
    }
    // Holds the text itself and not a widget, because line edits and plain text edits each have
    // their own placeholderText() with no shared base for it.
    struct PlaceholderCase {
        QString actual;
        const char* expected;
    };
    const PlaceholderCase placeholders[] = {
        {window.lineEdit_api_server->placeholderText(), "请输入..."},
        {window.lineEdit_api_key->placeholderText(), "请输入..."},
        {window.lineEdit_model->placeholderText(), "请输入..."},
        {window.lineEdit_path_p22->placeholderText(), "请输入..."},
        {window.plainTextEdit_3->placeholderText(), "请输入..."},
        {window.lineEdit_thread_count->placeholderText(), "默认: 4"},
        {window.lineEdit_search->placeholderText(), "输入文件名或关键词搜索..."},
        {window.plainTextEdit_extract->placeholderText(), "提取的文本内容将显示在这里..."},
    };
    for (const auto& p : placeholders)
        EXPECT_EQ(p.actual, u(p.expected)) << p.expected;
    EXPECT_EQ(window.treeWidget_2->headerItem()->text(0), u("文件列表"));
    EXPECT_EQ(window.treeWidget->headerItem()->text(0), u("文件列表"));
}

TEST(MainWindowForm, BuiltInEnglishShowsTheKeyedTextsBesideFixedChinese)
{
    // Comes before the window, since the form takes its texts while it is being set up and
    // FormWindow does not translate them again later.
    translation_manager().set_language(u("english"));
    FormWindow window;
    EXPECT_EQ(window.label_36->text(), u("Contact Us"));
    EXPECT_EQ(window.label_40->text(), u("choose Model:"));
    EXPECT_EQ(window.treeWidget_2->headerItem()->text(0), u("File List"));
    EXPECT_EQ(window.treeWidget->headerItem()->text(0), u("File List"));
    EXPECT_EQ(window.label_thread_count->text(), u("Thread Count:"));
    EXPECT_EQ(window.label_test_path->text(), u("Tesseract Path"));
    EXPECT_EQ(window.lineEdit_thread_count->placeholderText(), u("Default: 4"));
    // These last three stay Chinese although English is chosen. Giving one of them a translation
    // means changing its line here too.
    EXPECT_EQ(window.btn1->text(), u("  文件整理"));
    EXPECT_EQ(window.label_14->text(), u("模型名："));
    EXPECT_EQ(window.btn_save->text(), u("保存"));
}

namespace {

struct ImageCase {
    QString path;
    QSize size; // empty: any size
};

// A size counts as empty when a side is zero or negative, so both QSize(0, 0) and the default
// QSize(), which is -1 by -1, mean that the size is not checked. The list joins compiled-in
// resources with files beside the executable, and some names, such as shouye.png, occur in both.
std::vector<ImageCase> allImages()
{
    std::vector<ImageCase> images;
    auto add = [&](const char* path, int w, int h) { images.push_back({ u(path), QSize(w, h) }); };
    add(":/imgs/logo1.png", 173, 30);
    add(":/imgs/shouye.png", 20, 20);
    add(":/imgs/shouye_gray.png", 20, 20);
    add(":/imgs/chong_gray.png", 20, 20);
    add(":/imgs/shezhi_gray.png", 20, 21);
    add(":/imgs/small.png", 20, 20);
    add(":/imgs/guanbi.png", 20, 20);
    add(":/imgs/xuanzhong.png", 14, 14);
    add(":/imgs/weixuanzhong.png", 14, 14);
    add(":/imgs/编组.png", 16, 16);
    add(":/imgs/编组 3.png", 24, 24);
    add(":/imgs/编组 3(1).png", 24, 24);
    add(":/imgs/编组 5.png", 24, 24);
    add(":/imgs/编组 5(1).png", 24, 24);
    add(":/imgs/编组 6.png", 24, 24);
    add(":/imgs/编组 6(1).png", 24, 24);
    add(":/imgs/icon_arrow(1).png", 16, 29);
    add(":/imgs/icon_arrow(2).png", 16, 29);
    add(":/imgs/盒.png", 55, 55);
    add(":/imgs/loading.png", 64, 64);
    add(":/imgs/delete.png", 16, 16);
    add(":/imgs/logo.png", 0, 0);
    add(":/imgs/问号.svg", 0, 0);
    add(":/box/bg.png", 425, 250);
    add(":/box/chenggong.png", 106, 96);
    for (const char* name : { "shouye.png", "shouye_gray.png", "chong.png", "chong_gray.png", "shezhi.png",
             "shezhi_gray.png", "问号.svg", "垃圾桶.svg", "刷新.svg", "对勾.png", "rotating_icon.gif" })
        images.push_back({ runtimeImage(name), QSize() });
    images.push_back({ QDir(QCoreApplication::applicationDirPath()).filePath(u("logo.ico")), QSize() });
    return images;
}

// Compares each pixel with the top left one and stops at the first that differs. The image must
// not be null, as pixel (0, 0) has to exist; the caller asserts that beforehand.
bool singleColour(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    return true;
}

// Takes the part after the last slash, so ":/imgs/logo1.png" gives "logo1.png".
QString baseName(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

TEST(MainWindowForm, EveryImageLoadsAtItsSizeAndIsADrawing)
{
    initResources();
    std::vector<std::pair<QString, QImage>> loaded;
    for (const ImageCase& c : allImages()) {
        // A reader is used in place of QImage(path) because it can say why loading failed. For an
        // animated file a single read() gives just the first frame.
        QImageReader reader(c.path);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << c.path.toStdString() << ": " << reader.errorString().toStdString();
        if (!c.size.isEmpty()) {
            EXPECT_EQ(image.size(), c.size) << c.path.toStdString();
        }
        EXPECT_FALSE(singleColour(image.convertToFormat(QImage::Format_ARGB32))) << c.path.toStdString();
        // All images are brought to one format because QImage can call two images unequal for
        // their format alone. Without this, the same drawing stored in two formats would pass as
        // two different ones.
        loaded.emplace_back(c.path, image.convertToFormat(QImage::Format_ARGB32));
    }
    // Differently named icons are different drawings; the same name in the resources and the images folder
    // may share one file.
    for (size_t i = 0; i < loaded.size(); ++i) {
        // Starting at i + 1 visits each pair once and never compares an image with itself.
        for (size_t j = i + 1; j < loaded.size(); ++j) {
            if (baseName(loaded[i].first) != baseName(loaded[j].first)) {
                EXPECT_NE(loaded[i].second, loaded[j].second)
                    << loaded[i].first.toStdString() << " == " << loaded[j].first.toStdString();
            }
        }
    }
}

TEST(MainWindowForm, SelectedAndGreyIconsDiffer)
{
    initResources();
    const std::pair<const char*, const char*> pairs[] = {
        {":/imgs/编组 3.png", ":/imgs/编组 3(1).png"},
        {":/imgs/编组 5.png", ":/imgs/编组 5(1).png"},
        {":/imgs/编组 6.png", ":/imgs/编组 6(1).png"},
        {":/imgs/icon_arrow(1).png", ":/imgs/icon_arrow(2).png"},
        {":/imgs/xuanzhong.png", ":/imgs/weixuanzhong.png"},
    };
    // Returns a number of pixels, not a fraction. A pixel counts when it is more than half opaque
    // and its green exceeds both red and blue by more than 60: (20, 180, 60) counts, as 180 is
    // above 80 and 120, while a grey of (120, 120, 120) does not.
    auto greenShare = [](const QImage& image) {
        int green = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 128 && c.green() > c.red() + 60 && c.green() > c.blue() + 60)
                    ++green;
            }
        return green;
    };
    for (const auto& [selected, grey] : pairs) {
        const QImage a(u(selected));
        const QImage b(u(grey));
        // Asking for more than 10 pixels keeps a few stray ones from passing as a green icon,
        // while the grey one may not have a single such pixel.
        EXPECT_GT(greenShare(a), 10) << selected;
        // A file that failed to load would also count 0 here; loading is checked by the test
        // above, whose list includes these paths.
        EXPECT_EQ(greenShare(b), 0) << grey;
    }
    for (const char* name : { "shouye", "chong", "shezhi" }) {
        // The joined string is a temporary, but it lives until the whole statement ends, so the
        // pointer from c_str() stays valid during the call.
        const QImage a(runtimeImage((std::string(name) + ".png").c_str()));
        const QImage b(runtimeImage((std::string(name) + "_gray.png").c_str()));
        EXPECT_GT(greenShare(a), 10) << name;
        EXPECT_EQ(greenShare(b), 0) << name;
    }
}
