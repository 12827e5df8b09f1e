// The rename page (stack index 1) of the main window's form.
#include "forms/main_window_form.h"

#include "forms/form_sheets.h"

namespace zev {

using namespace form;

namespace {

// A hidden pair of radio buttons in a container of its own (so the pair is exclusive only within it).
QWidget* hiddenRadioPair(QWidget* parent, const char* containerName, QHBoxLayout*& layout, const char* layoutName,
    QRadioButton*& first, const char* firstName, QRadioButton*& second, const char* secondName)
{
    // One call fills four members of the form: the container is returned, the layout and both
    // buttons come back through the reference arguments.
    auto* container = make<QWidget>(parent, containerName);
    layout = makeLayout<QHBoxLayout>(container, layoutName);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    first = make<QRadioButton>(container, firstName);
    // Radio buttons with the same parent are exclusive by default, so the pair starts with exactly
    // one choice, and the first name passed is the default.
    first->setChecked(true);
    layout->addWidget(first);
    second = make<QRadioButton>(container, secondName);
    layout->addWidget(second);
    // Hides both buttons with their container. The hide is explicit, so showing the page later
    // does not bring them back, yet their checked state can still be read and set.
    container->hide();
    return container;
}

} // namespace

// Fills verticalLayout_11 from top to bottom; the numbers in the comments below are item positions
// in that layout. The page has no parent and is not put into a stack here, so that is left to the
// caller.
void Ui_MainWindow::setupRenamePage()
{
    page_2 = make<QWidget>(nullptr, "page_2");
    verticalLayout_11 = makeLayout<QVBoxLayout>(page_2, "verticalLayout_11");
    // The -1 leaves the bottom margin to the widget style.
    verticalLayout_11->setContentsMargins(55, 30, 55, -1);

    // 0. step bar: three step stacks at fixed places inside the frame
    frame_7 = make<QFrame>(page_2, "frame_7");
    // The frame gets no layout, so the stacks in it stay at the coordinates given below whatever
    // the window width. Vertically they take 9 to 51 of the 60 pixels, which leaves 9 above and
    // below.
    fixHeight(frame_7, 60);
    frame_7->setFrameShape(QFrame::StyledPanel);
    frame_7->setFrameShadow(QFrame::Raised);
    frame_7->setStyleSheet(stepBarFrameStyle(QStringLiteral("frame_7")));

    const char* activeArrow = ":/imgs/icon_arrow(1).png";
    const char* inactiveArrow = ":/imgs/icon_arrow(2).png";

    stackedWidget_step1 = make<QStackedWidget>(frame_7, "stackedWidget_step1");
    stackedWidget_step1->setGeometry(QRect(9, 9, 331, 42));
    // The braces fill the argument by position. For each step the active look is built first and
    // the inactive one second; keep that order, since pages of a stack are picked by index.
    StepPage s = addStepPage(stackedWidget_step1,
        { "page_6", "horizontalLayout_16", 40, 20, "label_19", ":/imgs/编组 3.png", "label_20", true, "label_21",
            activeArrow, 0 });
    // Copies the created pointers into the form's members. This has to happen before the next
    // addStepPage call, because s is reused and would lose them.
    page_6 = s.page, horizontalLayout_16 = s.layout, label_19 = s.icon, label_20 = s.caption, label_21 = s.arrow;
    s = addStepPage(stackedWidget_step1,
        { "page_7", "horizontalLayout_17", 90, 15, "label_23", ":/imgs/编组 3(1).png", "label_22", false, "label_24",
            inactiveArrow, 0 });
    // Label numbers do not follow roles: here the icon is label_23 and the caption label_22, while
    // on page_6 the icon has the lower number.
    page_7 = s.page, horizontalLayout_17 = s.layout, label_23 = s.icon, label_22 = s.caption, label_24 = s.arrow;

    stackedWidget_step2 = make<QStackedWidget>(frame_7, "stackedWidget_step2");
    // The stacks leave gaps of 6: the first ends at 9 + 331 = 340, this one runs from 346 to 693,
    // and the third starts at 699. A new width means moving the stacks to the right of it.
    stackedWidget_step2->setGeometry(QRect(346, 9, 347, 42));
    s = addStepPage(stackedWidget_step2,
        { "page_20", "horizontalLayout_22", 40, 20, "label_57", ":/imgs/编组 5.png", "label_58", true, "label_59",
            activeArrow, 0 });
    page_20 = s.page, horizontalLayout_22 = s.layout, label_57 = s.icon, label_58 = s.caption, label_59 = s.arrow;
    s = addStepPage(stackedWidget_step2,
        { "page_21", "horizontalLayout_35", 90, 15, "label_60", ":/imgs/编组 5(1).png", "label_61", false, "label_62",
            inactiveArrow, 0 });
    page_21 = s.page, horizontalLayout_35 = s.layout, label_60 = s.icon, label_61 = s.caption, label_62 = s.arrow;

    stackedWidget_step3 = make<QStackedWidget>(frame_7, "stackedWidget_step3");
    stackedWidget_step3->setGeometry(QRect(699, 9, 302, 42));
    s = addStepPage(stackedWidget_step3,
        { "page_8", "horizontalLayout_18", 40, 20, "label_25", ":/imgs/编组 6.png", "label_26", true, "label_27",
            activeArrow, 0 });
    page_8 = s.page, horizontalLayout_18 = s.layout, label_25 = s.icon, label_26 = s.caption, label_27 = s.arrow;
    s = addStepPage(stackedWidget_step3,
        { "page_9", "horizontalLayout_19", 41, 20, "label_28", ":/imgs/编组 6(1).png", "label_29", false, "label_30",
            inactiveArrow, 0 });
    page_9 = s.page, horizontalLayout_19 = s.layout, label_28 = s.icon, label_29 = s.caption, label_30 = s.arrow;
    verticalLayout_11->addWidget(frame_7);

    // 1. gap
    label_33 = make<QLabel>(page_2, "label_33");
    fixHeight(label_33, 35);
    verticalLayout_11->addWidget(label_33);

    // 2. section title
    horizontalLayout_24 = makeLayout<QHBoxLayout>("horizontalLayout_24");
    label_page2_title1 = make<QLabel>(page_2, "label_page2_title1");
    label_page2_title1->setStyleSheet(QStringLiteral("color:#EBEBEB;font-size:20px;"));
    horizontalLayout_24->addWidget(label_page2_title1);
    label_page2_title2 = make<QLabel>(page_2, "label_page2_title2");
    label_page2_title2->setMinimumSize(QSize(0, 22));
    label_page2_title2->setStyleSheet(QStringLiteral("font-size:16px;color:#B7B7B7;"));
    label_page2_title2->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    horizontalLayout_24->addWidget(label_page2_title2);
    horizontalLayout_24->addItem(expandingHSpacer());
    verticalLayout_11->addLayout(horizontalLayout_24);

    // 3. gap
    label_18 = make<QLabel>(page_2, "label_18");
    fixHeight(label_18, 16);
    verticalLayout_11->addWidget(label_18);

    // 4. panel with the three sub-pages
    frame_8 = make<QFrame>(page_2, "frame_8");
    frame_8->setMinimumSize(QSize(1000, 282));
    // Expanding lets the panel take the height that the fixed rows leave over, with 282 as the
    // lower limit.
    frame_8->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    frame_8->setFrameShape(QFrame::StyledPanel);
    frame_8->setFrameShadow(QFrame::Raised);
    frame_8->setStyleSheet(panelFrameStyle(QStringLiteral("frame_8")));
    verticalLayout_9 = makeLayout<QVBoxLayout>(frame_8, "verticalLayout_9");
    verticalLayout_9->setSpacing(0);
    verticalLayout_9->setContentsMargins(0, 3, 0, 0);
    // The order of the addWidget calls sets the indexes: page_12 is 0, page_13 is 1, page_22 is 2.
    // The stack opens on the first page it receives. The pages are created without a parent and
    // pass to the stack when added.
    stackedWidget_page2 = make<QStackedWidget>(frame_8, "stackedWidget_page2");

    page_12 = make<QWidget>(nullptr, "page_12");
    verticalLayout_13 = makeLayout<QVBoxLayout>(page_12, "verticalLayout_13");
    verticalLayout_13->setSpacing(10);
    // This spacer and the one below the button row, 70 and 69 high, share the spare height, which
    // keeps the icon and the hint near the middle of the panel.
    verticalLayout_13->addItem(expandingVSpacer(20, 70));
    horizontalLayout_25 = makeLayout<QHBoxLayout>("horizontalLayout_25");
    horizontalLayout_25->addItem(expandingHSpacer());
    label_37 = make<QLabel>(page_12, "label_37");
    fixSize(label_37, 60, 60);
    label_37->setStyleSheet(imageSheet(QStringLiteral(":/imgs/盒.png")));
    label_37->setAlignment(Qt::AlignCenter);
    horizontalLayout_25->addWidget(label_37);
    horizontalLayout_25->addItem(expandingHSpacer());
    verticalLayout_13->addLayout(horizontalLayout_25);
    horizontalLayout_26 = makeLayout<QHBoxLayout>("horizontalLayout_26");
    horizontalLayout_26->addItem(expandingHSpacer());
    label_38 = make<QLabel>(page_12, "label_38");
    label_38->setStyleSheet(kDropAreaHintStyle);
    horizontalLayout_26->addWidget(label_38);
    btn_folderpage2 = make<QPushButton>(page_12, "btn_folderpage2");
    btn_folderpage2->setMinimumSize(QSize(100, 25));
    btn_folderpage2->setStyleSheet(kDropAreaButtonStyle);
    horizontalLayout_26->addWidget(btn_folderpage2);
    label_39 = make<QLabel>(page_12, "label_39");
    label_39->setStyleSheet(kDropAreaHintStyle);
    horizontalLayout_26->addWidget(label_39);
    horizontalLayout_26->addItem(expandingHSpacer());
    verticalLayout_13->addLayout(horizontalLayout_26);
    verticalLayout_13->addItem(expandingVSpacer(20, 69));
    stackedWidget_page2->addWidget(page_12);

    page_13 = make<QWidget>(nullptr, "page_13");
    verticalLayout_12 = makeLayout<QVBoxLayout>(page_13, "verticalLayout_12");
    verticalLayout_12->setSpacing(0);
    verticalLayout_12->setContentsMargins(0, 0, 0, 0);
    listWidget_page2 = make<QListWidget>(page_13, "listWidget_page2");
    verticalLayout_12->addWidget(listWidget_page2);
    label_file_num_2 = make<QLabel>(page_13, "label_file_num_2");
    label_file_num_2->setMinimumSize(QSize(0, 40));
    label_file_num_2->setStyleSheet(kStatusStripStyle);
    verticalLayout_12->addWidget(label_file_num_2);
    stackedWidget_page2->addWidget(page_13);

    // Must run before the addWidget call below, because it is what creates page_22.
    setupRenameCriteria();
    stackedWidget_page2->addWidget(page_22);
    verticalLayout_9->addWidget(stackedWidget_page2);
    verticalLayout_11->addWidget(frame_8);

    // 5.
    verticalLayout_11->addItem(expandingHSpacer(1007, 24));

    // 6. action buttons
    horizontalLayout_23 = makeLayout<QHBoxLayout>("horizontalLayout_23");
    horizontalLayout_23->setSpacing(12);
    btn_clear = make<QPushButton>(page_2, "btn_clear");
    btn_clear->setStyleSheet(kOutlinedButtonStyle);
    horizontalLayout_23->addWidget(btn_clear);
    btn_next = make<QPushButton>(page_2, "btn_next");
    btn_next->setStyleSheet(QStringLiteral(
        "QPushButton{width:80px;height:32px;font-size:16px;color:#EBEBEB;background:#1a5d25;border-radius:4px;}\n"
        "QPushButton:hover{}"));
    horizontalLayout_23->addWidget(btn_next);
    horizontalLayout_23->addItem(expandingHSpacer());
    verticalLayout_11->addLayout(horizontalLayout_23);

    // 7.
    verticalLayout_11->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
}

// The page has no layout, so its visible parts are placed by coordinates: title from 12 to 36,
// criteria row from 42 to 78, lower block from 90 to 340. An added part needs free space between
// these, or the ones below it have to move.
void Ui_MainWindow::setupRenameCriteria()
{
    page_22 = make<QWidget>(nullptr, "page_22");
    // The #page_22 rule is appended last, so it wins over rules of equal weight in the shared
    // sheet.
    page_22->setStyleSheet(optionsPageStyle(QStringLiteral("page_22"))
        + QStringLiteral("\n#page_22{background-color:#0D0E0D;border:none;}"));

    // The hidden controls are still created, so their members are valid pointers. They get no
    // geometry; anyone who shows them has to place them first.
    label_img_classify_mode = make<QLabel>(page_22, "label_img_classify_mode");
    label_img_classify_mode->hide();
    widget_img_classify = hiddenRadioPair(page_22, "widget_img_classify", horizontalLayout_img_classify,
        "horizontalLayout_img_classify", radio_recognizable_file, "radio_recognizable_file", radio_image_file,
        "radio_image_file");
    label_file_move_mode = make<QLabel>(page_22, "label_file_move_mode");
    label_file_move_mode->hide();
    widget_file_move = hiddenRadioPair(page_22, "widget_file_move", horizontalLayout_file_move,
        "horizontalLayout_file_move", radio_copy_mode, "radio_copy_mode", radio_move_mode, "radio_move_mode");
    label_folder_classify_p22 = make<QLabel>(page_22, "label_folder_classify_p22");
    label_folder_classify_p22->hide();
    widget_folder_classify = hiddenRadioPair(page_22, "widget_folder_classify", horizontalLayout_folder_classify,
        "horizontalLayout_folder_classify", radio_folder_yes, "radio_folder_yes", radio_folder_no, "radio_folder_no");

    label_64 = make<QLabel>(page_22, "label_64");
    label_64->setGeometry(QRect(11, 12, 150, 24));
    layoutWidget_2 = make<QWidget>(page_22, "layoutWidget_2");
    layoutWidget_2->setGeometry(QRect(11, 42, 500, 36));
    horizontalLayout_37 = makeLayout<QHBoxLayout>(layoutWidget_2, "horizontalLayout_37");
    horizontalLayout_37->setSpacing(8);
    horizontalLayout_37->setContentsMargins(0, 0, 0, 0);
    // Holds the addresses of the members so that the loop can store the new buttons in them. The
    // arrays run in parallel: at i = 2 the button named pushButton_12 goes into pushButton_12. A
    // sixth button needs an entry in both arrays and a higher loop limit.
    QPushButton** criteria[] = { &pushButton_10, &pushButton_11, &pushButton_12, &pushButton_13, &pushButton_14 };
    const char* criteriaNames[] = { "pushButton_10", "pushButton_11", "pushButton_12", "pushButton_13", "pushButton_14" };
    for (int i = 0; i < 5; ++i) {
        QPushButton* button = make<QPushButton>(layoutWidget_2, criteriaNames[i]);
        // Push buttons are not exclusive by default, so checking one leaves the others as they
        // are; code that wants a single choice has to uncheck the rest.
        button->setCheckable(true);
        button->setChecked(i == 0);
        horizontalLayout_37->addWidget(button);
        *criteria[i] = button;
    }

    label_save_path_p22 = make<QLabel>(page_22, "label_save_path_p22");
    label_save_path_p22->hide();
    // Though hidden, the field can still hold and return a text.
    lineEdit_path_p22 = make<QLineEdit>(page_22, "lineEdit_path_p22");
    lineEdit_path_p22->hide();
    btn_select_path_p22 = make<QPushButton>(page_22, "btn_select_path_p22");
    btn_select_path_p22->hide();

    widget = make<QWidget>(page_22, "widget");
    widget->setGeometry(QRect(11, 90, 991, 250));
    verticalLayout_16 = makeLayout<QVBoxLayout>(widget, "verticalLayout_16");
    verticalLayout_16->setContentsMargins(0, 0, 0, 0);
    label_65 = make<QLabel>(widget, "label_65");
    verticalLayout_16->addWidget(label_65);
    plainTextEdit_3 = make<QPlainTextEdit>(widget, "plainTextEdit_3");
    verticalLayout_16->addWidget(plainTextEdit_3);
}

} // namespace zev
