// The organise page (stack index 0) of the main window's form.
#include "forms/main_window_form.h"

#include "forms/form_sheets.h"
#include "foundation/translation_manager.h"

#include <QFont>

namespace zev {

using namespace form;

namespace {

// Bold and italic are set explicitly so that they are not inherited from a parent widget. The size
// is left unset and comes from the parent or a style sheet. Where the family is not installed, Qt
// picks a substitute.
QFont agencyFont()
{
    QFont font;
    font.setFamilies({ QStringLiteral("Agency FB") });
    font.setBold(false);
    font.setItalic(false);
    return font;
}

// The containers passed in have a fixed height, so the margins must be zero. In one 24 high,
// margins of 9 above and below would leave 6 for the radio buttons.
QHBoxLayout* rowIn(QWidget* container, const char* layoutName, int spacing)
{
    auto* row = makeLayout<QHBoxLayout>(container, layoutName);
    row->setSpacing(spacing);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

// No button group or auto-exclusive flag is set, so the criteria toggle independently and several
// can be on at once.
QPushButton* criterionButton(QWidget* parent, const char* name, bool checked)
{
    auto* button = make<QPushButton>(parent, name);
    // Must come before setChecked, which has no effect on a button that is not checkable.
    button->setCheckable(true);
    button->setChecked(checked);
    return button;
}

} // namespace

// Builds the page from top to bottom. The step bar, options and results helpers only store their
// widget in a member, and this method then places it. The numbers in the comments are item
// positions in verticalLayout_7, so an item inserted in between shifts those after it.
void Ui_MainWindow::setupOrganisePage()
{
    // Has to exist before setupOrganiseStepBar runs, which uses it as parent. It has no parent
    // itself until it is put into a container.
    page = make<QWidget>(nullptr, "page");
    verticalLayout_7 = makeLayout<QVBoxLayout>(page, "verticalLayout_7");
    // The -1 leaves the bottom margin at the style's default, while the other three sides are
    // fixed.
    verticalLayout_7->setContentsMargins(50, 30, 55, -1);

    // 0. heading: three labels read as one line, the middle word in the accent green
    horizontalLayout_3 = makeLayout<QHBoxLayout>("horizontalLayout_3");
    // Together with the equal spacer after frame_6 this keeps the heading centred at any window
    // width.
    horizontalLayout_3->addItem(expandingHSpacer());
    frame_6 = make<QFrame>(page, "frame_6");
    frame_6->setFrameShape(QFrame::StyledPanel);
    frame_6->setFrameShadow(QFrame::Raised);
    // A sheet without a selector also applies to child widgets, so all three labels get 40px here
    // and their own sheets need to add no more than a colour.
    frame_6->setStyleSheet(QStringLiteral("font-size:40px;"));
    horizontalLayout_4 = makeLayout<QHBoxLayout>(frame_6, "horizontalLayout_4");
    // Any spacing or margin here would open gaps between the three parts of the heading.
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    label_15 = make<QLabel>(frame_6, "label_15");
    QFont plain;
    plain.setBold(false);
    plain.setItalic(false);
    label_15->setFont(plain);
    label_15->setStyleSheet(QString());
    horizontalLayout_4->addWidget(label_15);
    label_3 = make<QLabel>(frame_6, "label_3");
    label_3->setStyleSheet(QStringLiteral("color: rgb(25, 175, 57);"));
    label_3->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    horizontalLayout_4->addWidget(label_3);
    label_4 = make<QLabel>(frame_6, "label_4");
    label_4->setStyleSheet(QString());
    horizontalLayout_4->addWidget(label_4);
    horizontalLayout_3->addWidget(frame_6);
    horizontalLayout_3->addItem(expandingHSpacer());
    verticalLayout_7->addLayout(horizontalLayout_3);

    // 1. slogan
    label_5 = make<QLabel>(page, "label_5");
    // The margin of 10 on each side takes 20 of these 40, which leaves 20 for the 16px text.
    label_5->setMinimumSize(QSize(0, 40));
    label_5->setFont(agencyFont());
    label_5->setStyleSheet(QStringLiteral("font-size:16px;color:#B7B7B7;"));
    label_5->setAlignment(Qt::AlignCenter);
    label_5->setMargin(10);
    verticalLayout_7->addWidget(label_5);

    // 2. step bar
    setupOrganiseStepBar();
    // frame_10 is assigned by the helper called just above, so the two lines cannot be swapped.
    verticalLayout_7->addWidget(frame_10);

    // 3.
    verticalLayout_7->addItem(expandingHSpacer(40, 30));

    // 4. section title and panel
    verticalLayout_4 = makeLayout<QVBoxLayout>("verticalLayout_4");
    verticalLayout_4->setSpacing(16);
    horizontalLayout_5 = makeLayout<QHBoxLayout>("horizontalLayout_5");
    label_6 = make<QLabel>(page, "label_6");
    label_6->setStyleSheet(QStringLiteral("color:#EBEBEB;font-size:20px;"));
    horizontalLayout_5->addWidget(label_6);
    label_7 = make<QLabel>(page, "label_7");
    label_7->setMinimumSize(QSize(0, 22));
    label_7->setStyleSheet(QStringLiteral("font-size:16px;color:#B7B7B7;"));
    label_7->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    horizontalLayout_5->addWidget(label_7);
    // Takes up the free width so that title and description stay together at the left.
    horizontalLayout_5->addItem(expandingHSpacer());
    verticalLayout_4->addLayout(horizontalLayout_5);

    frame_5 = make<QFrame>(page, "frame_5");
    frame_5->setMinimumSize(QSize(1000, 252));
    frame_5->setFrameShape(QFrame::StyledPanel);
    frame_5->setFrameShadow(QFrame::Raised);
    frame_5->setStyleSheet(panelFrameStyle(QStringLiteral("frame_5")));
    verticalLayout_6 = makeLayout<QVBoxLayout>(frame_5, "verticalLayout_6");
    verticalLayout_6->setSpacing(0);
    verticalLayout_6->setContentsMargins(0, 0, 0, 0);
    // Page indexes follow the order of the addWidget calls below: page_3 is 0, page_11 is 1,
    // page_10 is 2 and page_4 is 3. Code that switches by index depends on this order.
    stackedWidget_2 = make<QStackedWidget>(frame_5, "stackedWidget_2");
    stackedWidget_2->setMinimumSize(QSize(0, 400));
    QFont yaHei;
    yaHei.setFamilies({ QStringLiteral("Microsoft YaHei UI") });
    // Widgets inside the stack inherit this small size unless they set their own, so a new label
    // without a font-size comes out tiny.
    yaHei.setPointSize(6);
    stackedWidget_2->setFont(yaHei);

    // sub-page 0: drop area
    page_3 = make<QWidget>(nullptr, "page_3");
    page_3->setMinimumSize(QSize(0, 400));
    verticalLayout_5 = makeLayout<QVBoxLayout>(page_3, "verticalLayout_5");
    verticalLayout_5->setSpacing(10);
    // The matching spacer at the end of this layout balances this one and keeps icon and hint row
    // in the middle of the height.
    verticalLayout_5->addItem(expandingVSpacer(20, 50));
    horizontalLayout_7 = makeLayout<QHBoxLayout>("horizontalLayout_7");
    horizontalLayout_7->addItem(expandingHSpacer());
    label_10 = make<QLabel>(page_3, "label_10");
    // An empty label has next to no size of its own, so the picture needs these limits: the width
    // is fixed at 60, the height may vary from 50 to 60.
    label_10->setMinimumSize(QSize(60, 50));
    label_10->setMaximumSize(QSize(60, 60));
    label_10->setStyleSheet(imageSheet(QStringLiteral(":/imgs/盒.png")));
    label_10->setAlignment(Qt::AlignCenter);
    horizontalLayout_7->addWidget(label_10);
    horizontalLayout_7->addItem(expandingHSpacer());
    verticalLayout_5->addLayout(horizontalLayout_7);
    horizontalLayout_6 = makeLayout<QHBoxLayout>("horizontalLayout_6");
    horizontalLayout_6->addItem(expandingHSpacer());
    label_8 = make<QLabel>(page_3, "label_8");
    label_8->setStyleSheet(kDropAreaHintStyle);
    horizontalLayout_6->addWidget(label_8);
    btn_folder = make<QPushButton>(page_3, "btn_folder");
    btn_folder->setMinimumSize(QSize(100, 25));
    btn_folder->setStyleSheet(kDropAreaButtonStyle);
    horizontalLayout_6->addWidget(btn_folder);
    label_9 = make<QLabel>(page_3, "label_9");
    label_9->setStyleSheet(kDropAreaHintStyle);
    horizontalLayout_6->addWidget(label_9);
    horizontalLayout_6->addItem(expandingHSpacer());
    verticalLayout_5->addLayout(horizontalLayout_6);
    verticalLayout_5->addItem(expandingVSpacer(20, 50));
    stackedWidget_2->addWidget(page_3);

    // sub-page 1: source tree at a fixed place
    page_11 = make<QWidget>(nullptr, "page_11");
    treeWidget_2 = make<QTreeWidget>(page_11, "treeWidget_2");
    // The tree takes ownership of the header item. Its text is read once, at build time, and
    // retranslateUi does not set it again.
    auto* sourceHeader = new QTreeWidgetItem();
    sourceHeader->setText(0, zev::tr(QStringLiteral("file_list")));
    treeWidget_2->setHeaderItem(sourceHeader);
    // No layout manages this page, so the tree keeps its size when the window grows. At 991 by 391
    // it fits the frame's minimum width of 1000 and the stack's minimum height of 400.
    treeWidget_2->setGeometry(QRect(0, 0, 991, 391));
    stackedWidget_2->addWidget(page_11);

    // sub-page 2: options
    setupOrganiseOptions();
    // page_10 exists only once setupOrganiseOptions has run, and adding it here gives it index 2.
    stackedWidget_2->addWidget(page_10);

    // sub-page 3: results
    setupOrganiseResults();
    stackedWidget_2->addWidget(page_4);

    verticalLayout_6->addWidget(stackedWidget_2);
    verticalLayout_4->addWidget(frame_5);
    verticalLayout_7->addLayout(verticalLayout_4);

    // 5.
    verticalLayout_7->addItem(expandingHSpacer(40, 20));

    // 6. action buttons
    horizontalLayout_8 = makeLayout<QHBoxLayout>("horizontalLayout_8");
    horizontalLayout_8->setSpacing(12);
    // Sets 20 above the buttons and leaves the other three sides at their default.
    horizontalLayout_8->setContentsMargins(-1, 20, -1, -1);
    btn_cancel = make<QPushButton>(page, "btn_cancel");
    btn_cancel->setStyleSheet(kOutlinedButtonStyle);
    horizontalLayout_8->addWidget(btn_cancel);
    btn_file = make<QPushButton>(page, "btn_file");
    btn_file->setStyleSheet(kAccentButtonStyle);
    horizontalLayout_8->addWidget(btn_file);
    btn_generate_summary = make<QPushButton>(page, "btn_generate_summary");
    // Extra bottom padding on hover nudges the caption upwards, which gives the button its
    // feedback.
    btn_generate_summary->setStyleSheet(QStringLiteral(
        "QPushButton{width:120px;height:32px;font-size:16px;color:#EBEBEB;background:#4A90E2;border-radius:4px;}\n"
        "QPushButton:hover{padding-bottom:3px;}"));
    horizontalLayout_8->addWidget(btn_generate_summary);
    // Without a spacer at the end the three buttons would spread over the whole row.
    horizontalLayout_8->addItem(expandingHSpacer());
    verticalLayout_7->addLayout(horizontalLayout_8);

    // 7.
    verticalLayout_7->addItem(expandingVSpacer(20, 30));
}

// Puts three small stacks side by side, one per step. In each, the first page added has the active
// look and the second the inactive one, so a step changes its look by switching its stack and no
// widget is restyled. A stack shows its first page until told otherwise.
void Ui_MainWindow::setupOrganiseStepBar()
{
    frame_10 = make<QFrame>(page, "frame_10");
    frame_10->setMinimumSize(QSize(0, 50));
    frame_10->setMaximumSize(QSize(kUnbounded, 60));
    frame_10->setFrameShape(QFrame::StyledPanel);
    frame_10->setFrameShadow(QFrame::Raised);
    frame_10->setStyleSheet(stepBarFrameStyle(QStringLiteral("frame_10")));
    horizontalLayout_28 = makeLayout<QHBoxLayout>(frame_10, "horizontalLayout_28");
    horizontalLayout_28->setSpacing(0);
    horizontalLayout_28->setContentsMargins(0, 0, 0, 0);

    // Steps 1 and 2 share these two pictures; step 3 is the last and has no arrow.
    const char* activeArrow = ":/imgs/icon_arrow(1).png";
    const char* inactiveArrow = ":/imgs/icon_arrow(2).png";

    stackedWidget_step1_2 = make<QStackedWidget>(frame_10, "stackedWidget_step1_2");
    // The values are matched by position, so their order matters: names of page and layout, two
    // numbers, icon name and picture, caption name, active flag, then the arrow's name, picture
    // and number.
    StepPage s = addStepPage(stackedWidget_step1_2,
        { "page_14", "horizontalLayout_29", 40, 20, "label_41", ":/imgs/编组 3.png", "label_42", true, "label_43",
            activeArrow, 8 });
    // Copies the created widgets into the form's members. This must happen before the next
    // addStepPage result overwrites s, or retranslateUi would reach these labels through unset
    // pointers.
    page_14 = s.page, horizontalLayout_29 = s.layout, label_41 = s.icon, label_42 = s.caption, label_43 = s.arrow;
    s = addStepPage(stackedWidget_step1_2,
        { "page_15", "horizontalLayout_30", 90, 15, "label_44", ":/imgs/编组 3(1).png", "label_45", false, "label_46",
            inactiveArrow, 0 });
    page_15 = s.page, horizontalLayout_30 = s.layout, label_44 = s.icon, label_45 = s.caption, label_46 = s.arrow;
    horizontalLayout_28->addWidget(stackedWidget_step1_2);

    stackedWidget_step2_2 = make<QStackedWidget>(frame_10, "stackedWidget_step2_2");
    s = addStepPage(stackedWidget_step2_2,
        { "page_16", "horizontalLayout_31", 40, 20, "label_47", ":/imgs/编组 5.png", "label_48", true, "label_49",
            activeArrow, 8 });
    page_16 = s.page, horizontalLayout_31 = s.layout, label_47 = s.icon, label_48 = s.caption, label_49 = s.arrow;
    s = addStepPage(stackedWidget_step2_2,
        { "page_17", "horizontalLayout_32", 41, 20, "label_50", ":/imgs/编组 5(1).png", "label_51", false, "label_52",
            inactiveArrow, 0 });
    page_17 = s.page, horizontalLayout_32 = s.layout, label_50 = s.icon, label_51 = s.caption, label_52 = s.arrow;
    horizontalLayout_28->addWidget(stackedWidget_step2_2);

    stackedWidget_step3_2 = make<QStackedWidget>(frame_10, "stackedWidget_step3_2");
    // Null for both the arrow's name and picture marks a step without an arrow, so s.arrow is not
    // read for either page of this stack.
    s = addStepPage(stackedWidget_step3_2,
        { "page_18", "horizontalLayout_33", 40, 20, "label_53", ":/imgs/编组 6.png", "label_54", true, nullptr,
            nullptr, 0 });
    page_18 = s.page, horizontalLayout_33 = s.layout, label_53 = s.icon, label_54 = s.caption;
    s = addStepPage(stackedWidget_step3_2,
        { "page_19", "horizontalLayout_34", 41, 20, "label_55", ":/imgs/编组 6(1).png", "label_56", false, nullptr,
            nullptr, 0 });
    page_19 = s.page, horizontalLayout_34 = s.layout, label_55 = s.icon, label_56 = s.caption;
    horizontalLayout_28->addWidget(stackedWidget_step3_2);
}

// Places its controls at fixed coordinates, in rows starting at about y 20, 65, 115 and 165, so
// moving or widening one means checking its neighbours by hand. For example, label_35 ends at x
// 160 and its radio buttons start at 170.
void Ui_MainWindow::setupOrganiseOptions()
{
    page_10 = make<QWidget>(nullptr, "page_10");
    page_10->setStyleSheet(optionsPageStyle(QStringLiteral("page_10")));

    label_31 = make<QLabel>(page_10, "label_31");
    label_31->setGeometry(QRect(40, 20, 100, 24));
    // This label and its radio buttons lie in the same row as label_35 and the copy or move
    // choice, so showing both sets at once would draw them over each other.
    label_31->hide();
    layoutWidget1 = make<QWidget>(page_10, "layoutWidget1");
    layoutWidget1->setGeometry(QRect(150, 20, 260, 24));
    horizontalLayout_21 = rowIn(layoutWidget1, "horizontalLayout_21", 30);
    radioButton_2 = make<QRadioButton>(layoutWidget1, "radioButton_2");
    // The choice keeps a valid default although its container is hidden below: code reading it
    // gets visual analysis.
    radioButton_2->setChecked(true);
    horizontalLayout_21->addWidget(radioButton_2);
    radioButton = make<QRadioButton>(layoutWidget1, "radioButton");
    horizontalLayout_21->addWidget(radioButton);
    layoutWidget1->hide();

    label_35 = make<QLabel>(page_10, "label_35");
    label_35->setGeometry(QRect(40, 20, 120, 24));
    // Radio buttons with the same parent exclude one another, so each choice needs its own
    // container. Placed directly on page_10, picking copy or move would clear the picture mode.
    layoutWidget2 = make<QWidget>(page_10, "layoutWidget2");
    layoutWidget2->setGeometry(QRect(170, 20, 180, 24));
    horizontalLayout_36 = rowIn(layoutWidget2, "horizontalLayout_36", 30);
    radioButton_3 = make<QRadioButton>(layoutWidget2, "radioButton_3");
    radioButton_3->setChecked(true);
    horizontalLayout_36->addWidget(radioButton_3);
    radioButton_4 = make<QRadioButton>(layoutWidget2, "radioButton_4");
    horizontalLayout_36->addWidget(radioButton_4);

    checkBox = make<QCheckBox>(page_10, "checkBox");
    checkBox->setGeometry(QRect(40, 65, 180, 24));
    checkBox_folder_classify = make<QCheckBox>(page_10, "checkBox_folder_classify");
    checkBox_folder_classify->setGeometry(QRect(240, 65, 180, 24));
    // Hidden because it overlaps the duplicate check box: it spans x 240 to 420, and
    // checkBox_dedup spans 250 to 400.
    checkBox_folder_classify->hide();
    checkBox_dedup = make<QCheckBox>(page_10, "checkBox_dedup");
    checkBox_dedup->setGeometry(QRect(250, 65, 150, 24));

    label_63 = make<QLabel>(page_10, "label_63");
    label_63->setGeometry(QRect(450, 65, 80, 24));
    layoutWidget = make<QWidget>(page_10, "layoutWidget");
    // Starts 5 higher than its label because it is 12 taller, which puts both on nearly the same
    // centre line. Four gaps of 8 leave 388 of the 420 for five buttons, about 77 each.
    layoutWidget->setGeometry(QRect(540, 60, 420, 36));
    horizontalLayout_20 = rowIn(layoutWidget, "horizontalLayout_20", 8);
    pushButton_2 = criterionButton(layoutWidget, "pushButton_2", true);
    horizontalLayout_20->addWidget(pushButton_2);
    pushButton_3 = criterionButton(layoutWidget, "pushButton_3", false);
    horizontalLayout_20->addWidget(pushButton_3);
    pushButton_6 = criterionButton(layoutWidget, "pushButton_6", false);
    horizontalLayout_20->addWidget(pushButton_6);
    pushButton_7 = criterionButton(layoutWidget, "pushButton_7", false);
    horizontalLayout_20->addWidget(pushButton_7);
    pushButton_8 = criterionButton(layoutWidget, "pushButton_8", false);
    horizontalLayout_20->addWidget(pushButton_8);

    label_32 = make<QLabel>(page_10, "label_32");
    label_32->setGeometry(QRect(40, 115, 80, 24));
    splitter = make<QSplitter>(page_10, "splitter");
    // The width of 520 equals the two maximum widths inside, 420 for the field and 100 for the
    // button. The minimums add up to 470, and the splitter handle takes its space from that slack.
    splitter->setGeometry(QRect(130, 110, 520, 36));
    splitter->setMaximumSize(QSize(550, 40));
    splitter->setOrientation(Qt::Horizontal);
    lineEdit = make<QLineEdit>(splitter, "lineEdit");
    lineEdit->setMinimumSize(QSize(380, 32));
    lineEdit->setMaximumSize(QSize(420, 36));
    lineEdit->setFont(agencyFont());
    splitter->addWidget(lineEdit);
    pushButton = make<QPushButton>(splitter, "pushButton");
    pushButton->setMinimumSize(QSize(90, 36));
    pushButton->setMaximumSize(QSize(100, 36));
    splitter->addWidget(pushButton);

    layoutWidget3 = make<QWidget>(page_10, "layoutWidget3");
    layoutWidget3->setGeometry(QRect(40, 165, 960, 290));
    // Inside this block a layout does the placing: the label keeps its natural height and the
    // editor takes the rest.
    verticalLayout_15 = makeLayout<QVBoxLayout>(layoutWidget3, "verticalLayout_15");
    verticalLayout_15->setSpacing(8);
    verticalLayout_15->setContentsMargins(0, 0, 0, 0);
    label_34 = make<QLabel>(layoutWidget3, "label_34");
    verticalLayout_15->addWidget(label_34);
    plainTextEdit = make<QPlainTextEdit>(layoutWidget3, "plainTextEdit");
    verticalLayout_15->addWidget(plainTextEdit);

    // Created hidden and shown by nothing; the language switch still re-texts the duplicate choice.
    label_img_mode_bottom = make<QLabel>(page_10, "label_img_mode_bottom");
    label_img_mode_bottom->hide();
    layoutWidget_img_bottom = make<QWidget>(page_10, "layoutWidget_img_bottom");
    layout_img_bottom = makeLayout<QHBoxLayout>(layoutWidget_img_bottom, "layout_img_bottom");
    // These hidden rows are given no geometry, so they would need a position before they could be
    // shown.
    layout_img_bottom->setContentsMargins(0, 0, 0, 0);
    radioButton_visual = make<QRadioButton>(layoutWidget_img_bottom, "radioButton_visual");
    radioButton_visual->setChecked(true);
    layout_img_bottom->addWidget(radioButton_visual);
    radioButton_ocr = make<QRadioButton>(layoutWidget_img_bottom, "radioButton_ocr");
    layout_img_bottom->addWidget(radioButton_ocr);
    layoutWidget_img_bottom->hide();

    label_dedup = make<QLabel>(page_10, "label_dedup");
    label_dedup->hide();
    layoutWidget_dedup = make<QWidget>(page_10, "layoutWidget_dedup");
    horizontalLayout_dedup = makeLayout<QHBoxLayout>(layoutWidget_dedup, "horizontalLayout_dedup");
    horizontalLayout_dedup->setContentsMargins(0, 0, 0, 0);
    radioButton_dedup_no = make<QRadioButton>(layoutWidget_dedup, "radioButton_dedup_no");
    // Not removing duplicates is the default of this pair.
    radioButton_dedup_no->setChecked(true);
    horizontalLayout_dedup->addWidget(radioButton_dedup_no);
    radioButton_dedup_yes = make<QRadioButton>(layoutWidget_dedup, "radioButton_dedup_yes");
    horizontalLayout_dedup->addWidget(radioButton_dedup_yes);
    layoutWidget_dedup->hide();

    // Each raise puts a widget above its siblings, so the last call wins: label_35 ends on top,
    // then label_32, then the splitter.
    splitter->raise();
    label_32->raise();
    label_35->raise();
}

// Fills the page with two fixed blocks: tree, progress bar and status line down to y 405, then the
// text box from 416 to 637. Like page_10, page_4 is only stored here and added to the stack by the
// caller.
void Ui_MainWindow::setupOrganiseResults()
{
    page_4 = make<QWidget>(nullptr, "page_4");
    page_4->setMinimumSize(QSize(0, 500));

    layoutWidget4 = make<QWidget>(page_4, "layoutWidget4");
    layoutWidget4->setGeometry(QRect(0, 4, 1011, 401));
    verticalLayout_10 = makeLayout<QVBoxLayout>(layoutWidget4, "verticalLayout_10");
    verticalLayout_10->setContentsMargins(0, 0, 0, 0);
    treeWidget = make<QTreeWidget>(layoutWidget4, "treeWidget");
    // A separate item with the same text as the source tree's header, since each tree owns and
    // deletes its own.
    auto* resultHeader = new QTreeWidgetItem();
    resultHeader->setText(0, zev::tr(QStringLiteral("file_list")));
    treeWidget->setHeaderItem(resultHeader);
    treeWidget->setMinimumSize(QSize(0, 250));
    treeWidget->setAutoScrollMargin(16);
    verticalLayout_10->addWidget(treeWidget);
    progressBar = make<QProgressBar>(layoutWidget4, "progressBar");
    // Matches the 6px height in the sheet below. A bar this thin has no room for the percentage,
    // so the sheet makes its text fully transparent.
    progressBar->setMaximumSize(QSize(kUnbounded, 6));
    progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{border:none;border-radius:3px;background-color:#101110;height:6px;color:rgba(0,0,0,0);}\n"
        "QProgressBar::chunk{border:none;background-color:#19af39;border-top-right-radius:3px;"
        "border-bottom-right-radius:3px;}"));
    // With the default range of 0 to 100 this fills one hundredth, about 10 of some 1011 pixels,
    // so a trace of green shows before work starts.
    progressBar->setValue(1);
    verticalLayout_10->addWidget(progressBar);
    label_file_process_text = make<QLabel>(layoutWidget4, "label_file_process_text");
    label_file_process_text->setMinimumSize(QSize(0, 40));
    label_file_process_text->setStyleSheet(kStatusStripStyle);
    verticalLayout_10->addWidget(label_file_process_text);

    plainTextEdit_2 = make<QPlainTextEdit>(page_4, "plainTextEdit_2");
    plainTextEdit_2->setGeometry(QRect(0, 416, 1011, 221));
    plainTextEdit_2->setStyleSheet(QStringLiteral(
        "padding:8px;width:1000px;height:282px;background:rgba(216,216,216,0.04);border-radius:8px;"
        "border:1px solid rgba(151,151,151,0.3);color:#EBEBEB;"));

    // Lies inside the text box, at x 920 to 995 and y 450 to 473. It is created after
    // plainTextEdit_2 and therefore stacks above it; in the reverse order the box would cover it.
    pushButton_9 = make<QPushButton>(page_4, "pushButton_9");
    pushButton_9->setGeometry(QRect(920, 450, 75, 23));
    pushButton_9->setStyleSheet(
        QStringLiteral("width:60px;height:32px;background:#19AF39;border-radius:4px;color:#fff;"));
}

} // namespace zev
