// The settings (index 2), search (index 3) and text-extraction (index 4) pages of the main window's form.
#include "forms/main_window_form.h"

#include "forms/form_sheets.h"
#include "foundation/translation_manager.h"

namespace zev {

using namespace form;

namespace {

const QString kCaptionSheet = QStringLiteral("font-size:18px;color:#B7B7B7;");

// One settings row: caption, a field 420 wide, an expanding spacer.
template <typename Field>
QHBoxLayout* settingsRow(QWidget* page, const char* layoutName, QLabel*& caption, const char* captionName,
    Field*& field, const char* fieldName)
{
    // The row has no parent yet; the caller must add it to the page's layout. The caption and the
    // field come back through the reference arguments, and the type of the field member passed in
    // decides which widget is created.
    auto* row = makeLayout<QHBoxLayout>(layoutName);
    caption = make<QLabel>(page, captionName);
    // The common minimum width lines up the fields of different rows. A caption that needs more
    // than 115 pushes the field of its own row to the right.
    caption->setMinimumSize(QSize(115, 0));
    caption->setStyleSheet(kCaptionSheet);
    row->addWidget(caption);
    field = make<Field>(page, fieldName);
    fixWidth(field, 420);
    row->addWidget(field);
    row->addItem(expandingHSpacer());
    return row;
}

QLabel* styledLabel(QWidget* parent, const char* name, const char* sheet)
{
    // The label is created without text. The sheet is a plain UTF-8 string and must not be
    // null-terminated early or left unterminated, since fromUtf8 reads up to the terminator.
    auto* label = make<QLabel>(parent, name);
    label->setStyleSheet(QString::fromUtf8(sheet));
    return label;
}

QHBoxLayout* titleRow(QWidget* page, const char* layoutName, QLabel*& title, const char* titleName,
    QLabel*& subtitle, const char* subtitleName)
{
    // Like settingsRow, this returns a row without a parent and hands the two labels back by
    // reference. The spacer at the end keeps both at the left.
    auto* row = makeLayout<QHBoxLayout>(layoutName);
    title = styledLabel(page, titleName, "font-size:28px;color:#19AF39;");
    row->addWidget(title);
    subtitle = styledLabel(page, subtitleName, "font-size:16px;color:#B7B7B7;");
    row->addWidget(subtitle);
    row->addItem(expandingHSpacer());
    return row;
}

QString progressSheet(int px)
{
    // The first arg fills the three %1 places with the corner radius, the second fills %2 with the
    // height. For px = 8 that gives a radius of 4 and a height of 8; an odd px rounds the radius
    // down, so 7 gives 3. The text colour has alpha 0, which hides the percentage drawn on the
    // bar.
    return QStringLiteral(
        "QProgressBar{border:none;border-radius:%1px;background-color:#101110;height:%2px;color:rgba(0,0,0,0);}\n"
        "QProgressBar::chunk{border:none;background-color:#19af39;border-top-right-radius:%1px;"
        "border-bottom-right-radius:%1px;}")
        .arg(px / 2)
        .arg(px);
}

// Covers just the list's own box. Callers append their ::item rules, so this part has to remain a
// complete rule of its own.
const QString kDarkListSheet = QStringLiteral(
    "QListWidget{background-color:#0D0E0D;border:1px solid rgba(151,151,151,0.2);border-radius:8px;}\n");

// The height in the sheet excludes the border: 36 plus 1 above and 1 below gives 38, the minimum
// height passed for the buttons that use it. The :disabled rule matters from the start, since
// those buttons are created switched off.
const QString kExtractOutlinedSheet = QStringLiteral(
    "QPushButton{height:36px;font-size:16px;color:#EBEBEB;border-radius:6px;border:1px solid #A5A5A5;}\n"
    "QPushButton:hover{padding-bottom:2px;}\n"
    "QPushButton:disabled{color:#5C5C5C;border-color:#3B3C3B;}");

// Here 28 plus the two border pixels gives the 30 passed as minimum height. There is no :disabled
// rule, so a button with this sheet needs one before it is switched off, or it will not look
// different.
const QString kSmallOutlinedSheet = QStringLiteral(
    "QPushButton{height:28px;font-size:14px;color:#EBEBEB;border-radius:4px;border:1px solid #A5A5A5;}\n"
    "QPushButton:hover{padding-bottom:2px;}");

QPushButton* sizedButton(QWidget* parent, const char* name, int minWidth, int minHeight, const QString& sheet)
{
    // Sets a minimum and no maximum, so a longer caption can still widen the button.
    auto* button = make<QPushButton>(parent, name);
    button->setMinimumSize(QSize(minWidth, minHeight));
    button->setStyleSheet(sheet);
    return button;
}

} // namespace

// Stacks the rows in the order they are created; a row becomes part of the page when addLayout
// takes it, so a new setting needs both the settingsRow call and the addLayout call. Apart from
// the test path and thread count rows, captions are left empty here.
void Ui_MainWindow::setupSettingsPage()
{
    page_5 = make<QWidget>(nullptr, "page_5");
    verticalLayout_8 = makeLayout<QVBoxLayout>(page_5, "verticalLayout_8");
    verticalLayout_8->setSpacing(20);
    // The left and top margins move the form inwards; the two -1 values leave the right and bottom
    // margins to the widget style.
    verticalLayout_8->setContentsMargins(293, 98, -1, -1);

    horizontalLayout_10 = settingsRow(page_5, "horizontalLayout_10", label_12, "label_12", lineEdit_api_server,
        "lineEdit_api_server");
    verticalLayout_8->addLayout(horizontalLayout_10);
    horizontalLayout_11
        = settingsRow(page_5, "horizontalLayout_11", label_13, "label_13", lineEdit_api_key, "lineEdit_api_key");
    // Masks what is shown on screen; text() still returns the real characters.
    lineEdit_api_key->setEchoMode(QLineEdit::Password);
    verticalLayout_8->addLayout(horizontalLayout_11);
    horizontalLayout_12
        = settingsRow(page_5, "horizontalLayout_12", label_14, "label_14", lineEdit_model, "lineEdit_model");
    verticalLayout_8->addLayout(horizontalLayout_12);
    horizontalLayout_27
        = settingsRow(page_5, "horizontalLayout_27", label_40, "label_40", comboBox_model, "comboBox_model");
    verticalLayout_8->addLayout(horizontalLayout_27);
    horizontalLayout_13 = settingsRow(page_5, "horizontalLayout_13", label_16, "label_16", comboBox, "comboBox");
    verticalLayout_8->addLayout(horizontalLayout_13);
    hbox_layout_test_path = settingsRow(page_5, "hbox_layout_test_path", label_test_path, "label_test_path",
        lineEdit_test_path, "lineEdit_test_path");
    // The caption comes from the tesseract_path entry, so despite its name lineEdit_test_path is
    // the field for that path. The translation is looked up once, when this function runs; after a
    // change of language the caption has to be set again.
    label_test_path->setText(zev::tr(QStringLiteral("tesseract_path")));
    verticalLayout_8->addLayout(hbox_layout_test_path);
    hbox_layout_thread_count = settingsRow(page_5, "hbox_layout_thread_count", label_thread_count,
        "label_thread_count", lineEdit_thread_count, "lineEdit_thread_count");
    label_thread_count->setText(zev::tr(QStringLiteral("thread_count")));
    // The placeholder shows while the field is empty, so with the 10 set below it appears once the
    // user clears the field. The value is kept as text, and code that reads it has to convert it
    // and handle an empty field.
    lineEdit_thread_count->setPlaceholderText(zev::tr(QStringLiteral("thread_count_placeholder")));
    lineEdit_thread_count->setText(QStringLiteral("10"));
    verticalLayout_8->addLayout(hbox_layout_thread_count);

    line = make<QFrame>(page_5, "line");
    line->setMaximumSize(QSize(kUnbounded, 0));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout_8->addWidget(line);

    horizontalLayout_15 = makeLayout<QHBoxLayout>("horizontalLayout_15");
    horizontalLayout_15->setSpacing(12);
    btn_save = make<QPushButton>(page_5, "btn_save");
    // Minimum and maximum height are both 32, which fixes the height, while the width may grow
    // from 130.
    btn_save->setMinimumSize(QSize(130, 32));
    btn_save->setMaximumSize(QSize(kUnbounded, 32));
    btn_save->setStyleSheet(QStringLiteral(
        "QPushButton{width:80px;height:32px;border-radius:4px;font-size:16px;color:#EBEBEB;"
        "background-color:#1a5d25;}\n"
        "QPushButton:hover{padding-bottom:3px;}"));
    horizontalLayout_15->addWidget(btn_save);
    horizontalLayout_15->addItem(expandingHSpacer());
    verticalLayout_8->addLayout(horizontalLayout_15);

    // Takes the height left under the button, so the rows keep together at the top instead of
    // spreading over the page.
    verticalLayout_8->addItem(expandingVSpacer(20, 318));
}

// The title and the index state label stay in the outer layout, above a stack with one page per
// state: 0 to choose a folder, 1 while a scan runs, 2 to search. Switching the state changes the
// stack and leaves the upper part alone. The order of the addWidget calls sets these numbers.
void Ui_MainWindow::setupSearchPage()
{
    page_search = make<QWidget>(nullptr, "page_search");
    verticalLayout_search = makeLayout<QVBoxLayout>(page_search, "verticalLayout_search");
    verticalLayout_search->setSpacing(16);
    verticalLayout_search->setContentsMargins(50, 30, 55, 20);
    hbox_search_title = titleRow(page_search, "hbox_search_title", label_search_title, "label_search_title",
        label_search_subtitle, "label_search_subtitle");
    verticalLayout_search->addLayout(hbox_search_title);
    label_search_index_state = styledLabel(page_search, "label_search_index_state", "font-size:14px;color:#19AF39;");
    label_search_index_state->setWordWrap(true);
    // A hidden widget takes no room in a layout, so the stack moves up until the label is shown.
    // Word wrap makes a long message grow downwards instead of widening the window.
    label_search_index_state->hide();
    verticalLayout_search->addWidget(label_search_index_state);

    stackedWidget_search = make<QStackedWidget>(page_search, "stackedWidget_search");

    // 0: choose a folder to scan
    page_search_select = make<QWidget>(nullptr, "page_search_select");
    // The page has no parent until the stack takes it at the end of the block; the other two pages
    // work the same way.
    vbox_search_select = makeLayout<QVBoxLayout>(page_search_select, "vbox_search_select");
    vbox_search_select->setSpacing(16);
    frame_search_select = make<QFrame>(page_search_select, "frame_search_select");
    frame_search_select->setFrameShape(QFrame::StyledPanel);
    frame_search_select->setFrameShadow(QFrame::Plain);
    frame_search_select->setMinimumSize(QSize(0, 300));
    frame_search_select->setStyleSheet(panelFrameStyle(QStringLiteral("frame_search_select")));
    vbox_search_select_inner = makeLayout<QVBoxLayout>(frame_search_select, "vbox_search_select_inner");
    vbox_search_select_inner->setSpacing(12);
    // Paired with an equal spacer below the button row, so the icon and the hint line stay in the
    // vertical middle of the frame.
    vbox_search_select_inner->addItem(expandingVSpacer(20, 60));
    hbox_search_icon = makeLayout<QHBoxLayout>("hbox_search_icon");
    hbox_search_icon->addItem(expandingHSpacer());
    label_search_icon = make<QLabel>(frame_search_select, "label_search_icon");
    // The width is fixed at 60, while the height may shrink to 50 when the frame is short of
    // space.
    label_search_icon->setMinimumSize(QSize(60, 50));
    label_search_icon->setMaximumSize(QSize(60, 60));
    label_search_icon->setStyleSheet(imageSheet(QStringLiteral(":/imgs/盒.png")));
    label_search_icon->setAlignment(Qt::AlignCenter);
    hbox_search_icon->addWidget(label_search_icon);
    hbox_search_icon->addItem(expandingHSpacer());
    vbox_search_select_inner->addLayout(hbox_search_icon);
    hbox_search_btn = makeLayout<QHBoxLayout>("hbox_search_btn");
    // The button stands between two hint labels, and the spacers at both ends keep the three
    // together in the middle.
    hbox_search_btn->addItem(expandingHSpacer());
    label_search_hint = styledLabel(frame_search_select, "label_search_hint", "font-size:18px;color:#5C5C5C;");
    hbox_search_btn->addWidget(label_search_hint);
    // Off when the store cannot be written: dim, as other buttons that are off.
    btn_search_select_dir = sizedButton(frame_search_select, "btn_search_select_dir", 120, 25,
        kDropAreaButtonStyle + QStringLiteral("QPushButton:disabled{color:#5C5C5C;background:transparent;border-color:#3B3C3B;}"));
    hbox_search_btn->addWidget(btn_search_select_dir);
    label_search_hint2 = styledLabel(frame_search_select, "label_search_hint2", "font-size:18px;color:#5C5C5C;");
    hbox_search_btn->addWidget(label_search_hint2);
    hbox_search_btn->addItem(expandingHSpacer());
    vbox_search_select_inner->addLayout(hbox_search_btn);
    vbox_search_select_inner->addItem(expandingVSpacer(20, 60));
    vbox_search_select->addWidget(frame_search_select);
    stackedWidget_search->addWidget(page_search_select);

    // 1: a scan runs
    page_search_scanning = make<QWidget>(nullptr, "page_search_scanning");
    vbox_search_scanning = makeLayout<QVBoxLayout>(page_search_scanning, "vbox_search_scanning");
    vbox_search_scanning->setSpacing(16);
    label_scan_dir_info = styledLabel(page_search_scanning, "label_scan_dir_info", "font-size:16px;color:#B7B7B7;");
    vbox_search_scanning->addWidget(label_scan_dir_info);
    progressBar_search = make<QProgressBar>(page_search_scanning, "progressBar_search");
    // Keep this height equal to the number given to progressSheet below, or the rounded ends no
    // longer fit the bar.
    progressBar_search->setMaximumSize(QSize(kUnbounded, 8));
    // A new progress bar has no valid value yet; 0 gives it a defined start. The range stays at
    // Qt's default of 0 to 100 here.
    progressBar_search->setValue(0);
    progressBar_search->setStyleSheet(progressSheet(8));
    vbox_search_scanning->addWidget(progressBar_search);
    label_scan_progress_text
        = styledLabel(page_search_scanning, "label_scan_progress_text", "font-size:14px;color:#19AF39;");
    vbox_search_scanning->addWidget(label_scan_progress_text);
    label_scan_current_file
        = styledLabel(page_search_scanning, "label_scan_current_file", "font-size:13px;color:#5C5C5C;");
    label_scan_current_file->setWordWrap(true);
    vbox_search_scanning->addWidget(label_scan_current_file);
    // Absorbs the spare height, so the file label above can wrap to more lines while the cancel
    // button stays near the bottom.
    vbox_search_scanning->addItem(expandingVSpacer(20, 40));
    hbox_scan_btns = makeLayout<QHBoxLayout>("hbox_scan_btns");
    btn_cancel_scan = make<QPushButton>(page_search_scanning, "btn_cancel_scan");
    btn_cancel_scan->setStyleSheet(kOutlinedButtonStyle);
    hbox_scan_btns->addWidget(btn_cancel_scan);
    hbox_scan_btns->addItem(expandingHSpacer());
    vbox_search_scanning->addLayout(hbox_scan_btns);
    stackedWidget_search->addWidget(page_search_scanning);

    // 2: search the index
    page_search_results = make<QWidget>(nullptr, "page_search_results");
    vbox_search_results = makeLayout<QVBoxLayout>(page_search_results, "vbox_search_results");
    vbox_search_results->setSpacing(12);
    hbox_search_bar = makeLayout<QHBoxLayout>("hbox_search_bar");
    hbox_search_bar->setSpacing(10);
    lineEdit_search = make<QLineEdit>(page_search_results, "lineEdit_search");
    // Equal minimum and maximum heights fix the field at 40, the height of the two buttons beside
    // it. The width runs from 500 to 700, and beyond that the spacer at the end of the bar takes
    // the rest.
    lineEdit_search->setMinimumSize(QSize(500, 40));
    lineEdit_search->setMaximumSize(QSize(700, 40));
    lineEdit_search->setStyleSheet(QStringLiteral("padding-left:12px;font-size:16px;color:#EBEBEB;background:#1B1C1B;"
                                                  "border-radius:6px;border:1px solid #3B3C3B;"));
    hbox_search_bar->addWidget(lineEdit_search);
    // This sheet has no border, so its 38 alone would fall short of the button next to it, which
    // reaches 38 + 2 = 40 with its border. The minimum height of 40 brings both to the same size.
    btn_do_search = sizedButton(page_search_results, "btn_do_search", 80, 40,
        QStringLiteral("QPushButton{height:38px;font-size:16px;color:#EBEBEB;background:#19AF39;border-radius:6px;}\n"
                       "QPushButton:hover{padding-bottom:2px;}"));
    hbox_search_bar->addWidget(btn_do_search);
    btn_rescan = sizedButton(page_search_results, "btn_rescan", 100, 40,
        QStringLiteral("QPushButton{height:38px;font-size:16px;color:#EBEBEB;border-radius:6px;"
                       "border:1px solid #A5A5A5;}\n"
                       "QPushButton:hover{padding-bottom:2px;}\n"
                       "QPushButton:disabled{color:#5C5C5C;border-color:#3B3C3B;}"));
    hbox_search_bar->addWidget(btn_rescan);
    hbox_search_bar->addItem(expandingHSpacer());
    vbox_search_results->addLayout(hbox_search_bar);
    label_search_status = styledLabel(page_search_results, "label_search_status", "font-size:14px;color:#5C5C5C;");
    vbox_search_results->addWidget(label_search_status);
    listWidget_search_results = make<QListWidget>(page_search_results, "listWidget_search_results");
    // The :selected rule stands after :hover, and of two rules with equal weight the later one
    // applies, so a selected entry keeps its look under the mouse. An entry is at least 50 + 2 *
    // 10 = 70 high with its padding.
    listWidget_search_results->setStyleSheet(kDarkListSheet
        + QStringLiteral("QListWidget::item{background-color:#151615;color:#ffffff;border:transparent;"
                         "padding:10px 16px;min-height:50px;}\n"
                         "QListWidget::item:hover{background-color:#1a1b1a;}\n"
                         "QListWidget::item:selected{background-color:#1a2e1e;border-left:3px solid #19AF39;}"));
    vbox_search_results->addWidget(listWidget_search_results);
    stackedWidget_search->addWidget(page_search_results);

    // Has to follow the addWidget calls, because an index without a page is ignored.
    stackedWidget_search->setCurrentIndex(0);
    verticalLayout_search->addWidget(stackedWidget_search);
}

// Built like the search page, with the title above a stack of two states: 0 before there are
// files, 1 with the file list, the action buttons and the text. Other code fills the widgets and
// switches the index.
void Ui_MainWindow::setupExtractPage()
{
    page_extract = make<QWidget>(nullptr, "page_extract");
    verticalLayout_extract = makeLayout<QVBoxLayout>(page_extract, "verticalLayout_extract");
    verticalLayout_extract->setSpacing(12);
    verticalLayout_extract->setContentsMargins(50, 30, 55, 20);
    hbox_extract_title = titleRow(page_extract, "hbox_extract_title", label_extract_title, "label_extract_title",
        label_extract_subtitle, "label_extract_subtitle");
    verticalLayout_extract->addLayout(hbox_extract_title);

    stackedWidget_extract = make<QStackedWidget>(page_extract, "stackedWidget_extract");

    // 0: no files yet
    page_extract_drop = make<QWidget>(nullptr, "page_extract_drop");
    vbox_extract_drop = makeLayout<QVBoxLayout>(page_extract_drop, "vbox_extract_drop");
    vbox_extract_drop->setSpacing(16);
    frame_extract_drop = make<QFrame>(page_extract_drop, "frame_extract_drop");
    // Qt draws no frame of its own here; the dashed border comes from the sheet below.
    frame_extract_drop->setFrameShape(QFrame::NoFrame);
    frame_extract_drop->setMinimumSize(QSize(0, 300));
    // The #frame_extract_drop part keeps the rule to this frame. Sheets also apply to child
    // widgets and QLabel is a QFrame, so a plain QFrame rule would draw the dashed border around
    // the labels too. It must match the object name.
    frame_extract_drop->setStyleSheet(
        QStringLiteral("QFrame#frame_extract_drop{background:rgba(216,216,216,0.04);border-radius:8px;"
                       "border:1px dashed rgba(151,151,151,0.3);}"));
    vbox_extract_drop_inner = makeLayout<QVBoxLayout>(frame_extract_drop, "vbox_extract_drop_inner");
    // No spacers are needed here: an aligned layout keeps its contents at their preferred size in
    // the middle of the frame instead of stretching them.
    vbox_extract_drop_inner->setAlignment(Qt::AlignCenter);
    label_extract_drop_icon
        = styledLabel(frame_extract_drop, "label_extract_drop_icon", "font-size:48px;color:#5C5C5C;border:none;");
    label_extract_drop_icon->setAlignment(Qt::AlignCenter);
    vbox_extract_drop_inner->addWidget(label_extract_drop_icon);
    label_extract_drop_hint
        = styledLabel(frame_extract_drop, "label_extract_drop_hint", "font-size:16px;color:#929292;border:none;");
    label_extract_drop_hint->setAlignment(Qt::AlignCenter);
    vbox_extract_drop_inner->addWidget(label_extract_drop_hint);
    hbox_extract_drop_btns = makeLayout<QHBoxLayout>("hbox_extract_drop_btns");
    hbox_extract_drop_btns->setAlignment(Qt::AlignCenter);
    btn_extract_select_files = sizedButton(frame_extract_drop, "btn_extract_select_files", 120, 36,
        QStringLiteral("QPushButton{background:rgba(25,175,57,0.08);border-radius:4px;font-weight:400;height:18px;"
                       "font-size:16px;color:#19AF39;font-style:normal;border:none;}\n"
                       "QPushButton:hover{background:rgba(25,175,57,0.15);}"));
    hbox_extract_drop_btns->addWidget(btn_extract_select_files);
    vbox_extract_drop_inner->addLayout(hbox_extract_drop_btns);
    label_extract_supported
        = styledLabel(frame_extract_drop, "label_extract_supported", "font-size:13px;color:#5C5C5C;border:none;");
    label_extract_supported->setAlignment(Qt::AlignCenter);
    vbox_extract_drop_inner->addWidget(label_extract_supported);
    vbox_extract_drop->addWidget(frame_extract_drop);
    stackedWidget_extract->addWidget(page_extract_drop);

    // 1: file list, extraction and text
    page_extract_result = make<QWidget>(nullptr, "page_extract_result");
    vbox_extract_result = makeLayout<QVBoxLayout>(page_extract_result, "vbox_extract_result");
    vbox_extract_result->setSpacing(10);
    hbox_extract_file_header = makeLayout<QHBoxLayout>("hbox_extract_file_header");
    label_extract_file_count
        = styledLabel(page_extract_result, "label_extract_file_count", "font-size:14px;color:#B7B7B7;");
    hbox_extract_file_header->addWidget(label_extract_file_count);
    // Standing between the count and the buttons, the spacer holds the count at the left edge and
    // the buttons at the right.
    hbox_extract_file_header->addItem(expandingHSpacer());
    btn_extract_add_more = sizedButton(page_extract_result, "btn_extract_add_more", 80, 30, kSmallOutlinedSheet);
    hbox_extract_file_header->addWidget(btn_extract_add_more);
    btn_extract_clear = sizedButton(page_extract_result, "btn_extract_clear", 60, 30, kSmallOutlinedSheet);
    hbox_extract_file_header->addWidget(btn_extract_clear);
    vbox_extract_result->addLayout(hbox_extract_file_header);

    listWidget_extract_files = make<QListWidget>(page_extract_result, "listWidget_extract_files");
    // Caps the list so that the text area below gets the rest of the height. With entries of 28 +
    // 2 * 4 = 36, three take 108 and a fourth is partly visible, so longer lists scroll.
    listWidget_extract_files->setMaximumSize(QSize(kUnbounded, 120));
    listWidget_extract_files->setStyleSheet(kDarkListSheet
        + QStringLiteral("QListWidget::item{background-color:#151615;color:#ffffff;border:transparent;"
                         "padding:4px 8px;height:28px;}\n"
                         "QListWidget::item:hover{background-color:#111211;}"));
    vbox_extract_result->addWidget(listWidget_extract_files);

    hbox_extract_actions = makeLayout<QHBoxLayout>("hbox_extract_actions");
    hbox_extract_actions->setSpacing(12);
    btn_extract_start = sizedButton(page_extract_result, "btn_extract_start", 120, 38,
        QStringLiteral("QPushButton{height:36px;font-size:16px;color:#EBEBEB;background:#19AF39;border-radius:6px;}\n"
                       "QPushButton:hover{padding-bottom:2px;}"));
    hbox_extract_actions->addWidget(btn_extract_start);
    btn_extract_export = sizedButton(page_extract_result, "btn_extract_export", 120, 38, kExtractOutlinedSheet);
    // Export and copy start switched off because there is no text yet. Nothing in this function
    // switches them on, so the code that delivers text has to do it.
    btn_extract_export->setEnabled(false);
    hbox_extract_actions->addWidget(btn_extract_export);
    btn_extract_copy = sizedButton(page_extract_result, "btn_extract_copy", 120, 38, kExtractOutlinedSheet);
    btn_extract_copy->setEnabled(false);
    hbox_extract_actions->addWidget(btn_extract_copy);
    // Pushes the progress label to the right edge and gives way as its text grows, so the buttons
    // do not shift.
    hbox_extract_actions->addItem(expandingHSpacer());
    label_extract_progress = styledLabel(page_extract_result, "label_extract_progress", "font-size:14px;color:#19AF39;");
    hbox_extract_actions->addWidget(label_extract_progress);
    vbox_extract_result->addLayout(hbox_extract_actions);

    plainTextEdit_extract = make<QPlainTextEdit>(page_extract_result, "plainTextEdit_extract");
    // Stops typing by the user, while text can still be selected, and code can still set it.
    plainTextEdit_extract->setReadOnly(true);
    plainTextEdit_extract->setStyleSheet(
        QStringLiteral("QPlainTextEdit{background-color:#0D0E0D;color:#EBEBEB;font-size:14px;"
                       "border:1px solid rgba(151,151,151,0.2);border-radius:8px;padding:12px;}"));
    vbox_extract_result->addWidget(plainTextEdit_extract);
    stackedWidget_extract->addWidget(page_extract_result);

    // Set after both pages are in the stack, so that the index is valid and the page opens on the
    // empty state.
    stackedWidget_extract->setCurrentIndex(0);
    verticalLayout_extract->addWidget(stackedWidget_extract);
}

} // namespace zev
