/*
 * Gives the main window's widgets their shared place: one public pointer for each part of the
 * tree, plus the private builders that fill them in. The pointers are the only link between the
 * builders, as one stores a parent that a later one reads, so they are valid only after setupUi
 * has run in its given order. They own nothing and dangle once the window has deleted its
 * children. Object names matter beyond lookup, because style sheets select widgets by names such
 * as #frame_2 and #scrollArea_pages, so renaming a widget means changing the sheet too.
 */
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace zev {

// The main window's form: the 1400x900 body (a smaller screen's window shrinks it, see MyWindow2), the dark theme, the navigation column, the title bar and
// the five-page stack with every page's widget tree. A pure layout object: setupUi builds the tree once on
// the window (which owns every widget through Qt parents) and retranslateUi gives the start texts. Member
// names are the widgets' object names; the window class derives from this form, so they are its members.
// GUI thread only.
class Ui_MainWindow {
public:
    // Works in this order: window size and sheet, navigation column, title bar, pages, scroll
    // area, texts, the two title-bar connections, start pages. A second call would build another
    // tree and redirect the pointers to it, leaving code that had connected to the first widgets
    // attached to the wrong ones.
    void setupUi(QMainWindow* MainWindow);
    // setupUi calls it after the central widget is installed and before it selects the start
    // pages. The widget pointers are null until then, so it must not be called on a form that has
    // not been set up.
    void retranslateUi(QMainWindow* MainWindow);

    // --- window body, navigation column, title bar
    QWidget* centralwidget = nullptr;
    // Holds nothing but `frame`, with no margins or spacing, so that the frame covers the whole
    // window.
    QVBoxLayout* verticalLayout = nullptr;
    // Paints the near-black background that the transparent pages and scroll area let through.
    QFrame* frame = nullptr;
    // Two entries in this order: frame_2 on the left, frame_3 on the right.
    QHBoxLayout* horizontalLayout = nullptr;
    // Keeps a fixed width of 280 while its height follows the window, so only frame_3 gives up
    // width when the window narrows.
    QFrame* frame_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    // Shows its picture through the style sheet's image property, so pixmap() does not return it.
    QLabel* label = nullptr;
    QLabel* label_2 = nullptr;
    // The form connects none of the five navigation buttons; switching pages and moving the
    // selected look from one button to another is left to the window class.
    QPushButton* btn1 = nullptr;
    QPushButton* btn2 = nullptr;
    QPushButton* btn_search = nullptr;
    QPushButton* btn_extract = nullptr;
    QPushButton* btn3 = nullptr;
    // Not a QObject: it has no object name, findChild cannot find it, and verticalLayout_2 owns it
    // in place of a parent widget.
    QSpacerItem* verticalSpacer = nullptr;
    // Fixed at 40 pixels high for both label_36 and btn_web_2, so a larger font in either needs a
    // larger frame.
    QFrame* frame_9 = nullptr;
    QVBoxLayout* verticalLayout_14 = nullptr;
    QLabel* label_36 = nullptr;
    QPushButton* btn_web_2 = nullptr;
    // Must exist before setupTitleBar runs and before the stack and the scroll area are made,
    // since all of them use it as parent.
    QFrame* frame_3 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QFrame* frame_4 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    // Hides the window without a close event, so cleanup placed in a close handler does not run on
    // this path.
    QPushButton* pushButton_5 = nullptr;
    // Goes through QWidget::close, so the window's close handler decides whether the window really
    // goes away.
    QPushButton* pushButton_4 = nullptr;
    QScrollArea* scrollArea_pages = nullptr; // holds stackedWidget; scrolls only in a window below 1400x900
    // Page indexes follow the order of insertion, not the page names or the button column: page_5
    // is at index 2 and page_search at index 3, while btn_search is the third button. Passing a
    // page pointer to setCurrentWidget avoids depending on these numbers.
    QStackedWidget* stackedWidget = nullptr;
    // `page`, `frame`, `label`, `line` and `widget` become members of the window class that
    // derives from this form. A local variable or parameter with the same name hides the member
    // there without an error.
    QWidget* page = nullptr;
    QWidget* page_2 = nullptr;
    QWidget* page_5 = nullptr;
    QWidget* page_search = nullptr;
    QWidget* page_extract = nullptr;

    // --- organise page (page)
    QVBoxLayout* verticalLayout_7 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QFrame* frame_6 = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_15 = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_5 = nullptr;
    QFrame* frame_10 = nullptr;
    QHBoxLayout* horizontalLayout_28 = nullptr;
    // The three step stacks ending in _2 belong to the organise page; the same names without the
    // suffix are the rename page's. Mixing them up compiles, but changes the step bar of the other
    // page.
    QStackedWidget* stackedWidget_step1_2 = nullptr;
    QWidget* page_14 = nullptr;
    QHBoxLayout* horizontalLayout_29 = nullptr;
    QLabel* label_41 = nullptr;
    QLabel* label_42 = nullptr;
    QLabel* label_43 = nullptr;
    QWidget* page_15 = nullptr;
    QHBoxLayout* horizontalLayout_30 = nullptr;
    QLabel* label_44 = nullptr;
    QLabel* label_45 = nullptr;
    QLabel* label_46 = nullptr;
    QStackedWidget* stackedWidget_step2_2 = nullptr;
    QWidget* page_16 = nullptr;
    QHBoxLayout* horizontalLayout_31 = nullptr;
    QLabel* label_47 = nullptr;
    QLabel* label_48 = nullptr;
    QLabel* label_49 = nullptr;
    QWidget* page_17 = nullptr;
    QHBoxLayout* horizontalLayout_32 = nullptr;
    QLabel* label_50 = nullptr;
    QLabel* label_51 = nullptr;
    QLabel* label_52 = nullptr;
    // Starts at index 1, while the two stacks before it start at 0. Its pages have two labels
    // each, where those of the other two steps have three.
    QStackedWidget* stackedWidget_step3_2 = nullptr;
    QWidget* page_18 = nullptr;
    QHBoxLayout* horizontalLayout_33 = nullptr;
    QLabel* label_53 = nullptr;
    QLabel* label_54 = nullptr;
    QWidget* page_19 = nullptr;
    QHBoxLayout* horizontalLayout_34 = nullptr;
    QLabel* label_55 = nullptr;
    QLabel* label_56 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLabel* label_6 = nullptr;
    QLabel* label_7 = nullptr;
    QFrame* frame_5 = nullptr;
    QVBoxLayout* verticalLayout_6 = nullptr;
    // Switches the body of the organise page and starts at index 0. The step bar has stacks of its
    // own that do not follow this one, so code that changes the page must update the bar too.
    QStackedWidget* stackedWidget_2 = nullptr;
    QWidget* page_3 = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QLabel* label_10 = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QLabel* label_8 = nullptr;
    QPushButton* btn_folder = nullptr;
    QLabel* label_9 = nullptr;
    QWidget* page_11 = nullptr;
    QTreeWidget* treeWidget_2 = nullptr;
    QWidget* page_10 = nullptr;
    QLabel* label_31 = nullptr;
    // Qt treats radio buttons with the same parent widget as one exclusive group. Placing two
    // pairs under one parent would allow only one of the four buttons to be checked, so each
    // choice needs its own holder or a QButtonGroup.
    QWidget* layoutWidget1 = nullptr;
    QHBoxLayout* horizontalLayout_21 = nullptr;
    QRadioButton* radioButton_2 = nullptr;
    QRadioButton* radioButton = nullptr;
    QLabel* label_35 = nullptr;
    QWidget* layoutWidget2 = nullptr;
    QHBoxLayout* horizontalLayout_36 = nullptr;
    QRadioButton* radioButton_3 = nullptr;
    QRadioButton* radioButton_4 = nullptr;
    QCheckBox* checkBox = nullptr;
    QCheckBox* checkBox_folder_classify = nullptr;
    QCheckBox* checkBox_dedup = nullptr;
    QLabel* label_63 = nullptr;
    QWidget* layoutWidget = nullptr;
    QHBoxLayout* horizontalLayout_20 = nullptr;
    QPushButton* pushButton_2 = nullptr;
    QPushButton* pushButton_3 = nullptr;
    QPushButton* pushButton_6 = nullptr;
    QPushButton* pushButton_7 = nullptr;
    QPushButton* pushButton_8 = nullptr;
    QLabel* label_32 = nullptr;
    QSplitter* splitter = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPushButton* pushButton = nullptr;
    QWidget* layoutWidget3 = nullptr;
    QVBoxLayout* verticalLayout_15 = nullptr;
    QLabel* label_34 = nullptr;
    // The plain editors are numbered across pages: this one and plainTextEdit_2 belong to the
    // organise page, plainTextEdit_3 to the rename page.
    QPlainTextEdit* plainTextEdit = nullptr;
    QLabel* label_img_mode_bottom = nullptr;
    QWidget* layoutWidget_img_bottom = nullptr;
    QHBoxLayout* layout_img_bottom = nullptr;
    QRadioButton* radioButton_visual = nullptr;
    QRadioButton* radioButton_ocr = nullptr;
    QLabel* label_dedup = nullptr;
    QWidget* layoutWidget_dedup = nullptr;
    QHBoxLayout* horizontalLayout_dedup = nullptr;
    QRadioButton* radioButton_dedup_no = nullptr;
    QRadioButton* radioButton_dedup_yes = nullptr;
    QWidget* page_4 = nullptr;
    QWidget* layoutWidget4 = nullptr;
    QVBoxLayout* verticalLayout_10 = nullptr;
    QTreeWidget* treeWidget = nullptr;
    // Serves the organise page only; the search page has its own bar in progressBar_search.
    QProgressBar* progressBar = nullptr;
    QLabel* label_file_process_text = nullptr;
    QPlainTextEdit* plainTextEdit_2 = nullptr;
    QPushButton* pushButton_9 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    // Unlike the button of the same name in the completion box, this one is not connected to close
    // by the form.
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_file = nullptr;
    QPushButton* btn_generate_summary = nullptr;

    // --- rename page (page_2)
    QVBoxLayout* verticalLayout_11 = nullptr;
    QFrame* frame_7 = nullptr;
    // Step stack of the rename page, starting at index 0; the stacks for steps two and three both
    // start at 1.
    QStackedWidget* stackedWidget_step1 = nullptr;
    QWidget* page_6 = nullptr;
    QHBoxLayout* horizontalLayout_16 = nullptr;
    QLabel* label_19 = nullptr;
    QLabel* label_20 = nullptr;
    QLabel* label_21 = nullptr;
    QWidget* page_7 = nullptr;
    QHBoxLayout* horizontalLayout_17 = nullptr;
    QLabel* label_23 = nullptr;
    QLabel* label_22 = nullptr;
    QLabel* label_24 = nullptr;
    QStackedWidget* stackedWidget_step2 = nullptr;
    QWidget* page_20 = nullptr;
    QHBoxLayout* horizontalLayout_22 = nullptr;
    QLabel* label_57 = nullptr;
    QLabel* label_58 = nullptr;
    QLabel* label_59 = nullptr;
    QWidget* page_21 = nullptr;
    QHBoxLayout* horizontalLayout_35 = nullptr;
    QLabel* label_60 = nullptr;
    QLabel* label_61 = nullptr;
    QLabel* label_62 = nullptr;
    QStackedWidget* stackedWidget_step3 = nullptr;
    QWidget* page_8 = nullptr;
    QHBoxLayout* horizontalLayout_18 = nullptr;
    QLabel* label_25 = nullptr;
    QLabel* label_26 = nullptr;
    QLabel* label_27 = nullptr;
    QWidget* page_9 = nullptr;
    QHBoxLayout* horizontalLayout_19 = nullptr;
    QLabel* label_28 = nullptr;
    QLabel* label_29 = nullptr;
    QLabel* label_30 = nullptr;
    QLabel* label_33 = nullptr;
    QHBoxLayout* horizontalLayout_24 = nullptr;
    QLabel* label_page2_title1 = nullptr;
    QLabel* label_page2_title2 = nullptr;
    QLabel* label_18 = nullptr;
    QFrame* frame_8 = nullptr;
    QVBoxLayout* verticalLayout_9 = nullptr;
    // The only stack that starts at index 2. Its pages must therefore all be inserted before
    // setupUi picks the start pages, or the request is ignored and the first page stays visible.
    QStackedWidget* stackedWidget_page2 = nullptr;
    QWidget* page_12 = nullptr;
    QVBoxLayout* verticalLayout_13 = nullptr;
    QHBoxLayout* horizontalLayout_25 = nullptr;
    QLabel* label_37 = nullptr;
    QHBoxLayout* horizontalLayout_26 = nullptr;
    QLabel* label_38 = nullptr;
    QPushButton* btn_folderpage2 = nullptr;
    QLabel* label_39 = nullptr;
    QWidget* page_13 = nullptr;
    QVBoxLayout* verticalLayout_12 = nullptr;
    QListWidget* listWidget_page2 = nullptr;
    QLabel* label_file_num_2 = nullptr;
    QWidget* page_22 = nullptr;
    QLabel* label_img_classify_mode = nullptr;
    // A holder for one radio choice; the file-move and folder choices below have holders of their
    // own, which lets one button be checked in each.
    QWidget* widget_img_classify = nullptr;
    QHBoxLayout* horizontalLayout_img_classify = nullptr;
    QRadioButton* radio_recognizable_file = nullptr;
    QRadioButton* radio_image_file = nullptr;
    QLabel* label_file_move_mode = nullptr;
    QWidget* widget_file_move = nullptr;
    QHBoxLayout* horizontalLayout_file_move = nullptr;
    QRadioButton* radio_copy_mode = nullptr;
    QRadioButton* radio_move_mode = nullptr;
    QLabel* label_folder_classify_p22 = nullptr;
    QWidget* widget_folder_classify = nullptr;
    QHBoxLayout* horizontalLayout_folder_classify = nullptr;
    QRadioButton* radio_folder_yes = nullptr;
    QRadioButton* radio_folder_no = nullptr;
    QLabel* label_64 = nullptr;
    QWidget* layoutWidget_2 = nullptr;
    QHBoxLayout* horizontalLayout_37 = nullptr;
    QPushButton* pushButton_10 = nullptr;
    QPushButton* pushButton_11 = nullptr;
    QPushButton* pushButton_12 = nullptr;
    QPushButton* pushButton_13 = nullptr;
    QPushButton* pushButton_14 = nullptr;
    QLabel* label_save_path_p22 = nullptr;
    QLineEdit* lineEdit_path_p22 = nullptr;
    QPushButton* btn_select_path_p22 = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_16 = nullptr;
    QLabel* label_65 = nullptr;
    QPlainTextEdit* plainTextEdit_3 = nullptr;
    QHBoxLayout* horizontalLayout_23 = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_next = nullptr;

    // --- settings page (page_5)
    QVBoxLayout* verticalLayout_8 = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QLabel* label_12 = nullptr;
    QLineEdit* lineEdit_api_server = nullptr;
    QHBoxLayout* horizontalLayout_11 = nullptr;
    QLabel* label_13 = nullptr;
    QLineEdit* lineEdit_api_key = nullptr;
    QHBoxLayout* horizontalLayout_12 = nullptr;
    QLabel* label_14 = nullptr;
    // Separate from comboBox_model below, and the form does nothing to keep the two in step.
    QLineEdit* lineEdit_model = nullptr;
    QHBoxLayout* horizontalLayout_27 = nullptr;
    QLabel* label_40 = nullptr;
    QComboBox* comboBox_model = nullptr;
    QHBoxLayout* horizontalLayout_13 = nullptr;
    QLabel* label_16 = nullptr;
    QComboBox* comboBox = nullptr;
    QHBoxLayout* hbox_layout_test_path = nullptr;
    QLabel* label_test_path = nullptr;
    QLineEdit* lineEdit_test_path = nullptr;
    QHBoxLayout* hbox_layout_thread_count = nullptr;
    QLabel* label_thread_count = nullptr;
    // Delivers text, so a reader must convert it to a number and deal with empty or non-numeric
    // input.
    QLineEdit* lineEdit_thread_count = nullptr;
    QFrame* line = nullptr;
    QHBoxLayout* horizontalLayout_15 = nullptr;
    QPushButton* btn_save = nullptr;

    // --- search page (page_search)
    QVBoxLayout* verticalLayout_search = nullptr;
    QHBoxLayout* hbox_search_title = nullptr;
    QLabel* label_search_title = nullptr;
    QLabel* label_search_subtitle = nullptr;
    // Under the title while the index of an older store is being prepared (hidden otherwise).
    QLabel* label_search_index_state = nullptr;
    // setupUi sets no start index for this stack or for stackedWidget_extract. A QStackedWidget
    // shows the first page added to it until told otherwise, so insertion order matters here too.
    QStackedWidget* stackedWidget_search = nullptr;
    QWidget* page_search_select = nullptr;
    QVBoxLayout* vbox_search_select = nullptr;
    QFrame* frame_search_select = nullptr;
    QVBoxLayout* vbox_search_select_inner = nullptr;
    QHBoxLayout* hbox_search_icon = nullptr;
    QLabel* label_search_icon = nullptr;
    QHBoxLayout* hbox_search_btn = nullptr;
    QLabel* label_search_hint = nullptr;
    QPushButton* btn_search_select_dir = nullptr;
    QLabel* label_search_hint2 = nullptr;
    QWidget* page_search_scanning = nullptr;
    QVBoxLayout* vbox_search_scanning = nullptr;
    QLabel* label_scan_dir_info = nullptr;
    QProgressBar* progressBar_search = nullptr;
    QLabel* label_scan_progress_text = nullptr;
    QLabel* label_scan_current_file = nullptr;
    QHBoxLayout* hbox_scan_btns = nullptr;
    QPushButton* btn_cancel_scan = nullptr;
    QWidget* page_search_results = nullptr;
    QVBoxLayout* vbox_search_results = nullptr;
    QHBoxLayout* hbox_search_bar = nullptr;
    QLineEdit* lineEdit_search = nullptr;
    QPushButton* btn_do_search = nullptr;
    QPushButton* btn_rescan = nullptr;
    QLabel* label_search_status = nullptr;
    // Takes its 65-pixel rows and its hover and selection colours from the QListWidget rules in
    // the page stack's sheet, as do the other lists in the stack unless they carry a sheet of
    // their own.
    QListWidget* listWidget_search_results = nullptr;

    // --- text-extraction page (page_extract)
    QVBoxLayout* verticalLayout_extract = nullptr;
    QHBoxLayout* hbox_extract_title = nullptr;
    QLabel* label_extract_title = nullptr;
    QLabel* label_extract_subtitle = nullptr;
    // Independent of the outer stack: leaving the extraction page and coming back does not reset
    // which inner page is current.
    QStackedWidget* stackedWidget_extract = nullptr;
    QWidget* page_extract_drop = nullptr;
    QVBoxLayout* vbox_extract_drop = nullptr;
    QFrame* frame_extract_drop = nullptr;
    QVBoxLayout* vbox_extract_drop_inner = nullptr;
    QLabel* label_extract_drop_icon = nullptr;
    QLabel* label_extract_drop_hint = nullptr;
    QHBoxLayout* hbox_extract_drop_btns = nullptr;
    QPushButton* btn_extract_select_files = nullptr;
    QLabel* label_extract_supported = nullptr;
    QWidget* page_extract_result = nullptr;
    QVBoxLayout* vbox_extract_result = nullptr;
    QHBoxLayout* hbox_extract_file_header = nullptr;
    QLabel* label_extract_file_count = nullptr;
    QPushButton* btn_extract_add_more = nullptr;
    QPushButton* btn_extract_clear = nullptr;
    QListWidget* listWidget_extract_files = nullptr;
    QHBoxLayout* hbox_extract_actions = nullptr;
    QPushButton* btn_extract_start = nullptr;
    QPushButton* btn_extract_export = nullptr;
    QPushButton* btn_extract_copy = nullptr;
    QLabel* label_extract_progress = nullptr;
    // Lies outside the options sub-pages, so the editor rules from optionsPageStyle, which are
    // tied to a page name, do not style it.
    QPlainTextEdit* plainTextEdit_extract = nullptr;

private:
    // Needs `frame` as parent and leaves frame_2 filled but in no layout; setupUi adds it to
    // horizontalLayout.
    void setupNavigationColumn();
    // Needs frame_3 and leaves frame_4 for setupUi to place. It creates both buttons that setupUi
    // connects later, so those connections cannot come earlier.
    void setupTitleBar();
    // By the time it returns, `page` must be set for the addWidget that follows, and the page's
    // four nested stacks must exist for the start indexes.
    void setupOrganisePage();
    // setupUi does not call this step itself, nor the options, results and criteria steps; it
    // calls only the one builder for each page.
    void setupOrganiseStepBar();
    void setupOrganiseOptions();
    void setupOrganiseResults();
    // Has to leave page_2 set, with two pages in each of the second and third step stacks and
    // three in stackedWidget_page2, because setupUi selects indexes 1, 1 and 2 there.
    void setupRenamePage();
    void setupRenameCriteria();
    // Its page is inserted third, so the settings stand at index 2, ahead of search and
    // extraction.
    void setupSettingsPage();
    void setupSearchPage();
    // Builds the last page inserted; a new page added after it gets index 5 and leaves the
    // existing indexes unchanged.
    void setupExtractPage();
    // Private like the builders, so even the derived window class has to go through retranslateUi
    // to refresh texts.
    void retranslateOrganisePage();
    void retranslateRenamePage();
    void retranslateSettingsSearchExtract();
};

} // namespace zev
