/*
 * Assembles the main window's widget tree: a navigation column on the left, and on the right a
 * title bar above a scrollable stack of five pages. setupUi drives the work in a fixed order,
 * because each builder uses parents that an earlier step stored in the form's fields, and setupUi
 * then places the frame or page that the builder leaves behind. Texts are set once the tree is
 * complete, and the start pages are chosen last. Appearance comes from cascading style sheets,
 * where a sheet set on an inner widget overrides those of the widgets around it.
 */
#include "forms/main_window_form.h"

#include "forms/form_sheets.h"
#include "foundation/translation_manager.h"

#include <QIcon>
#include <QScrollBar>
#include <QMetaObject>

namespace zev {

using namespace form;

namespace {

// QLabel derives from QFrame, so the first rule removes the border of labels as well as of the
// frames made by makeFrame. It is set on the window and reaches all the form's widgets unless an
// inner sheet says otherwise.
const QString kWindowSheet = QStringLiteral(
    "QFrame{border:none;}\n"
    "QCheckBox::indicator:checked{image:url(:/imgs/xuanzhong.png);width:15px;height:15px;}\n"
    "QCheckBox::indicator:unchecked{image:url(:/imgs/weixuanzhong.png);width:15px;height:15px;}");

// Set on frame_2, so the plain QPushButton rules style the whole column without touching the
// buttons of the pages.
const QString kNavigationSheet = QStringLiteral(
    "#frame_2{background-color: rgb(28, 29, 28);}\n"
    "QPushButton{text-align:left;padding-left:50px;width:216px;height:44px;background-color:rgba(0,0,0,0);"
    "color:#EBEBEB;border-radius:8px;font-size:20px;}\n"
    "QPushButton:hover{background-color: rgb(18, 20, 18);border-radius:8px;}");

// Goes on a single button and overrides only the background and the radius; the padding, text
// colour and font size still come from kNavigationSheet.
const QString kSelectedNavigationButton =
    QStringLiteral("QPushButton{background-color: rgb(18, 20, 18);border-radius:8px;}");

// The "*" rule makes each widget in the stack white on transparent, which lets the dark frame show
// through. The type rules after it are more specific and win over it, and a sheet set on a page or
// widget inside the stack wins over both.
const QString kPageStackSheet = QStringLiteral(
    "*{color: rgb(255, 255, 255);background-color:rgba(0,0,0,0);}\n"
    "QLineEdit{padding-left:10px;width:420px;height:40px;font-size:14px;color:#B7B7B7;background:#1B1C1B;"
    "border-radius:4px;border:1px solid #3B3C3B;}\n"
    "QComboBox{width:420px;height:40px;color:#B7B7B7;font-size:18px;padding-left:10px;background:#1B1C1B;"
    "border-radius:4px;border:1px solid #3B3C3B;}\n"
    "QPushButton:pressed{padding-left:3px;padding-top:3px;}\n"
    "QListWidget::item{background-color:#151615;color:#ffffff;border:transparent;padding:8px;height:65px;"
    "padding-left:16px;}\n"
    "QListWidget::item:hover{padding-left:16px;background-color:#111211;}\n"
    "QListWidget::item:selected{padding-left:16px;border-left:5px solid #111211;}\n"
    "QScrollBar:vertical{margin:0px 0px 0px 0px;background-color:#242524;border:0px;width:12px;}\n"
    "QScrollBar::handle:vertical{background-color:#585858;border-radius:6px;width:12px;}\n"
    "QScrollBar::handle:vertical:hover{background-color:rgba(88, 88, 88, 80);}\n"
    "QScrollBar::sub-line:vertical{subcontrol-position:top;subcontrol-origin:margin;background-color:#242524;"
    "border:1px solid #242524;height:16px;}\n"
    "QScrollBar::add-line:vertical{subcontrol-position:bottom;subcontrol-origin:margin;background-color:#242524;"
    "border:1px solid #242524;height:16px;}\n"
    "QScrollBar::sub-page:vertical, QScrollBar::add-page:vertical{background-color:#242524;}\n"
    "QComboBox::drop-down{subcontrol-origin:padding;subcontrol-position:right;border:none;width:20px;height:20px;}\n"
    "QComboBox::down-arrow{image:url(\":/imgs/编组.png\");width:20px;height:20px;padding-right:16px;}\n"
    "QComboBox QAbstractItemView{color:#BFBFBF;height:40px;outline:1px solid #1b1c1b;background-color:#1b1c1b;"
    "selection-background-color:rgba(0,0,0,0);selection-color:#19AF39;padding-left:10px;}");

// The page stack's scroll area: transparent over the window body; its bars in the page stack's colours.
const QString kPageScrollAreaSheet = QStringLiteral("#scrollArea_pages{background:transparent;border:none;}");
// The scroll area's own bars lie outside stackedWidget, so kPageStackSheet does not reach them and
// they need this separate sheet. The zero-sized add-line and sub-line rules take away the arrow
// buttons, and the 40-pixel minimum keeps the handle easy to grab on long pages.
const QString kPageScrollBarSheet = QStringLiteral(
    "QScrollBar{background-color:#242524;border:0px;margin:0px;}\n"
    "QScrollBar:vertical{width:12px;}\n"
    "QScrollBar:horizontal{height:12px;}\n"
    "QScrollBar::handle{background-color:#585858;border-radius:6px;}\n"
    "QScrollBar::handle:vertical{min-height:40px;}\n"
    "QScrollBar::handle:horizontal{min-width:40px;}\n"
    "QScrollBar::handle:hover{background-color:rgba(88, 88, 88, 80);}\n"
    "QScrollBar::add-line, QScrollBar::sub-line{width:0px;height:0px;border:none;background:none;}\n"
    "QScrollBar::add-page, QScrollBar::sub-page{background-color:#242524;}");

const QString kTitleBarButtonSheet = QStringLiteral("background-color:rgba(0,0,0,0);border:none;");

const QString kContactButtonSheet = QStringLiteral(
    "QPushButton{color:#19af39;font-size:14px;background-color:rgba(0,0,0,0);border:none;padding-left:0px;"
    "text-align:center;height:25px;}\n"
    "QPushButton:hover{background-color:rgba(0,0,0,0);}");

// The new frame is not yet in any layout; the caller has to add it to one.
QFrame* makeFrame(QWidget* parent, const char* name)
{
    auto* frame = make<QFrame>(parent, name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

// An empty `sheet` leaves the button with the look it inherits from kNavigationSheet.
QPushButton* makeNavigationButton(QWidget* parent, const char* name, const char* icon, const QString& sheet)
{
    auto* button = make<QPushButton>(parent, name);
    button->setStyleSheet(sheet);
    button->setIcon(QIcon(QString::fromUtf8(icon)));
    return button;
}

} // namespace

void Ui_MainWindow::setupUi(QMainWindow* MainWindow)
{
    // 1. the window body
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(1400, 900);
    // Equal minimum and maximum lock the window at 1400x900. Code that wants a smaller window must
    // lower the minimum first, since Qt clamps a resize to these limits.
    MainWindow->setMinimumSize(QSize(1400, 900));
    MainWindow->setMaximumSize(QSize(1400, 900));
    MainWindow->setStyleSheet(kWindowSheet);

    // 2. central widget and the outer frame
    centralwidget = make<QWidget>(MainWindow, "centralwidget");
    verticalLayout = makeLayout<QVBoxLayout>(centralwidget, "verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    frame = makeFrame(centralwidget, "frame");
    frame->setStyleSheet(QStringLiteral("#frame{background-color: rgb(14, 14, 14);}"));
    horizontalLayout = makeLayout<QHBoxLayout>(frame, "horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    // 3. navigation column
    setupNavigationColumn();
    // The builder has just created frame_2; before that the field is null. Adding it ahead of
    // frame_3 puts the column on the left.
    horizontalLayout->addWidget(frame_2);

    // 4. content column: title bar, then the page stack with its pages in index order
    frame_3 = makeFrame(frame, "frame_3");
    verticalLayout_3 = makeLayout<QVBoxLayout>(frame_3, "verticalLayout_3");
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    // Uses frame_3 as the parent, so it cannot move above the line that creates that frame.
    setupTitleBar();
    verticalLayout_3->addWidget(frame_4);

    stackedWidget = make<QStackedWidget>(frame_3, "stackedWidget");
    stackedWidget->setStyleSheet(kPageStackSheet);
    // Each builder must run before the addWidget that reads its page pointer, because the pointers
    // start as null. The order of these calls fixes the indexes: page is 0, page_2 is 1, page_5 is
    // 2, page_search is 3 and page_extract is 4. Reordering them changes what each setCurrentIndex
    // call on this stack shows.
    setupOrganisePage();
    stackedWidget->addWidget(page);
    setupRenamePage();
    stackedWidget->addWidget(page_2);
    setupSettingsPage();
    stackedWidget->addWidget(page_5);
    setupSearchPage();
    stackedWidget->addWidget(page_search);
    setupExtractPage();
    stackedWidget->addWidget(page_extract);
    // The pages are laid out for a 1400x900 window. The page stack stands in a scroll area so that, in a window
    // shrunk to a smaller screen, every page keeps that layout and its buttons are reached by scrolling; at
    // 1400x900 the stack fills the area and no scroll bar shows.
    scrollArea_pages = make<QScrollArea>(frame_3, "scrollArea_pages");
    scrollArea_pages->setFrameShape(QFrame::NoFrame);
    // Lets the stack follow the viewport's size but not go below its own minimum; the bars appear
    // at the point where the viewport becomes smaller than that minimum.
    scrollArea_pages->setWidgetResizable(true);
    scrollArea_pages->setStyleSheet(kPageScrollAreaSheet);
    scrollArea_pages->viewport()->setAutoFillBackground(false);
    scrollArea_pages->horizontalScrollBar()->setStyleSheet(kPageScrollBarSheet);
    scrollArea_pages->verticalScrollBar()->setStyleSheet(kPageScrollBarSheet);
    // Moves the stack from frame_3 to the area's viewport, so from here on the area owns it and
    // the column's layout must receive the area, not the stack.
    scrollArea_pages->setWidget(stackedWidget);
    verticalLayout_3->addWidget(scrollArea_pages);
    horizontalLayout->addWidget(frame_3);
    verticalLayout->addWidget(frame);

    // 5.
    MainWindow->setCentralWidget(centralwidget);

    // 6.
    retranslateUi(MainWindow);

    // 7. the two title-bar connections, the form's only behaviour
    QObject::connect(pushButton_5, &QPushButton::clicked, MainWindow, &QWidget::hide);
    // close sends a close event, which the window class can handle or refuse; hide on the other
    // button sends none and leaves the window to be shown again by other code.
    QObject::connect(pushButton_4, &QPushButton::clicked, MainWindow, &QWidget::close);

    // 8. start pages
    stackedWidget->setCurrentIndex(0);
    // The nested stacks must already hold their pages, since QStackedWidget ignores an index that
    // has no page. Steps two and three of a bar do not start alike: the organise page opens with
    // 0, 0, 1 and the rename page with 0, 1, 1.
    stackedWidget_step1_2->setCurrentIndex(0);
    stackedWidget_step2_2->setCurrentIndex(0);
    stackedWidget_step3_2->setCurrentIndex(1);
    stackedWidget_2->setCurrentIndex(0);
    stackedWidget_step1->setCurrentIndex(0);
    stackedWidget_step2->setCurrentIndex(1);
    stackedWidget_step3->setCurrentIndex(1);
    // Opens on the third page added, so the rename page needs at least three pages in this stack
    // by now.
    stackedWidget_page2->setCurrentIndex(2);

    // 9. the window declares no on_<object>_<signal> slot, so this connects nothing
    QMetaObject::connectSlotsByName(MainWindow);
}

void Ui_MainWindow::setupNavigationColumn()
{
    frame_2 = makeFrame(frame, "frame_2");
    // 280 wide; as tall as the window (900 at most), so that it shrinks with a window fitted to a smaller screen.
    frame_2->setFixedWidth(280);
    frame_2->setMaximumHeight(900);
    frame_2->setStyleSheet(kNavigationSheet);
    verticalLayout_2 = makeLayout<QVBoxLayout>(frame_2, "verticalLayout_2");
    verticalLayout_2->setSpacing(20);
    // The side margins leave 280 - 16 - 16 = 248 pixels of width for the column's contents.
    verticalLayout_2->setContentsMargins(16, 33, 16, 40);

    label = make<QLabel>(frame_2, "label");
    fixHeight(label, 30);
    label->setStyleSheet(imageSheet(QStringLiteral(":/imgs/logo1.png")));
    label->setAlignment(Qt::AlignCenter);
    verticalLayout_2->addWidget(label);

    label_2 = make<QLabel>(frame_2, "label_2");
    fixHeight(label_2, 50);
    verticalLayout_2->addWidget(label_2);

    // Only btn1 starts with the selected look, to match stackedWidget's start index 0. A different
    // start page would need the sheet and the non-gray icon moved to another button.
    btn1 = makeNavigationButton(frame_2, "btn1", ":/imgs/shouye.png", kSelectedNavigationButton);
    verticalLayout_2->addWidget(btn1);
    btn2 = makeNavigationButton(frame_2, "btn2", ":/imgs/chong_gray.png", QString());
    verticalLayout_2->addWidget(btn2);
    btn_search = makeNavigationButton(frame_2, "btn_search", ":/imgs/shouye_gray.png", QString());
    verticalLayout_2->addWidget(btn_search);
    btn_extract = makeNavigationButton(frame_2, "btn_extract", ":/imgs/shouye_gray.png", QString());
    verticalLayout_2->addWidget(btn_extract);
    btn3 = makeNavigationButton(frame_2, "btn3", ":/imgs/shezhi_gray.png", QString());
    verticalLayout_2->addWidget(btn3);

    // Takes up the spare height so that frame_9 stays at the bottom. The 452 is a preference, and
    // the spacer gives way first when the window is shorter.
    verticalSpacer = new QSpacerItem(20, 452, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_2->addItem(verticalSpacer);

    frame_9 = makeFrame(frame_2, "frame_9");
    fixHeight(frame_9, 40);
    verticalLayout_14 = makeLayout<QVBoxLayout>(frame_9, "verticalLayout_14");
    verticalLayout_14->setSpacing(0);
    verticalLayout_14->setContentsMargins(0, 0, 0, 0);
    label_36 = make<QLabel>(frame_9, "label_36");
    label_36->setStyleSheet(QStringLiteral("font-size:14px;color:#B7B7B7;"));
    label_36->setAlignment(Qt::AlignCenter);
    verticalLayout_14->addWidget(label_36);
    btn_web_2 = make<QPushButton>(frame_9, "btn_web_2");
    // The sheet sets the size but no underline, so the underline has to come from the font.
    QFont contactFont;
    contactFont.setBold(false);
    contactFont.setItalic(false);
    contactFont.setUnderline(true);
    btn_web_2->setFont(contactFont);
    btn_web_2->setStyleSheet(kContactButtonSheet);
    verticalLayout_14->addWidget(btn_web_2);
    verticalLayout_2->addWidget(frame_9);
}

void Ui_MainWindow::setupTitleBar()
{
    frame_4 = makeFrame(frame_3, "frame_4");
    horizontalLayout_2 = makeLayout<QHBoxLayout>(frame_4, "horizontalLayout_2");
    horizontalLayout_2->setSpacing(28);
    // Pushes the two buttons to the right edge; it can shrink below 1003 in a narrower window.
    horizontalLayout_2->addItem(expandingHSpacer(1003, 20));
    pushButton_5 = make<QPushButton>(frame_4, "pushButton_5");
    pushButton_5->setStyleSheet(kTitleBarButtonSheet);
    pushButton_5->setIcon(QIcon(QStringLiteral(":/imgs/small.png")));
    horizontalLayout_2->addWidget(pushButton_5);
    pushButton_4 = make<QPushButton>(frame_4, "pushButton_4");
    pushButton_4->setStyleSheet(kTitleBarButtonSheet);
    pushButton_4->setIcon(QIcon(QStringLiteral(":/imgs/guanbi.png")));
    horizontalLayout_2->addWidget(pushButton_4);
}

} // namespace zev
