/*
 * Builds the widget tree of a small fixed-size result box on a window supplied by the caller, then
 * fills in its texts. setupUi works from the outside in, storing each widget in a field of the
 * form, and finishes by calling retranslateUi, which writes through those fields and so depends on
 * them being set. The window owns the tree through Qt parents, so the form deletes nothing. Only
 * btn_cancel is connected here; a click on btn_view does nothing until the form's user connects
 * it.
 */
#include "ui/forms/completion_box_form.h"

#include <QCoreApplication>

namespace zev::ui2 {

void Ui_MainWindow::setupUi(QMainWindow* MainWindow)
{
    // A name the caller has already given the window is kept.
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(443, 268);
    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    // centralwidget has no layout, so the frame stays at its top left corner; 443 - 425 and 268 -
    // 250 leave 18 pixels free at the right and at the bottom.
    frame = new QFrame(centralwidget);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFixedSize(425, 250);
    // The #frame selector keeps the picture on this one widget; a sheet without a selector would
    // also apply to the labels and buttons inside it.
    frame->setStyleSheet(QStringLiteral("#frame{border-image: url(:/box/bg.png); border: none;}"));
    verticalLayout = new QVBoxLayout(frame);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 9, 9);
    verticalLayout->setSpacing(9);

    // Made without a parent; addLayout below hands the row to verticalLayout. The stretch on each
    // side centres the label.
    imageRow = new QHBoxLayout;
    imageRow->addStretch();
    label = new QLabel(frame);
    label->setObjectName(QStringLiteral("label"));
    // The picture comes from the style sheet, not from a pixmap, and the label's text is empty, so
    // this minimum is what reserves room for it.
    label->setMinimumSize(106, 96);
    label->setStyleSheet(QStringLiteral("image: url(:/box/chenggong.png);"));
    imageRow->addWidget(label);
    imageRow->addStretch();
    verticalLayout->addLayout(imageRow);

    textRow = new QHBoxLayout;
    textRow->addStretch();
    label_text = new QLabel(frame);
    label_text->setObjectName(QStringLiteral("label_text"));
    label_text->setStyleSheet(QStringLiteral("color:#333333;font-size:20px;"));
    label_text->setAlignment(Qt::AlignCenter);
    textRow->addWidget(label_text);
    textRow->addStretch();
    verticalLayout->addLayout(textRow);

    // This spacer and its twin below the buttons share the spare height, which holds the button
    // row between the text and the bottom edge.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    btn_cancel = new QPushButton(frame);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    btn_cancel->setFixedSize(80, 32);
    btn_cancel->setStyleSheet(QStringLiteral(
        "QPushButton{border-radius:4px;font-size:16px;color:#686868;border:1px solid #A5A5A5;}"
        "QPushButton:hover{padding-bottom:3px;}"));
    buttonRow->addWidget(btn_cancel);
    buttonRow->addItem(new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    btn_view = new QPushButton(frame);
    btn_view->setObjectName(QStringLiteral("btn_view"));
    btn_view->setFixedSize(80, 32);
    btn_view->setStyleSheet(QStringLiteral(
        "QPushButton{font-size:16px;color:#EBEBEB;background:#19AF39;border-radius:4px;}"
        "QPushButton:hover{padding-bottom:3px;}"));
    buttonRow->addWidget(btn_view);
    buttonRow->addStretch(1);
    verticalLayout->addLayout(buttonRow);

    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    MainWindow->setCentralWidget(centralwidget);
    // Must stay after the last widget is created, because it dereferences both labels and both
    // buttons.
    retranslateUi(MainWindow);
    QObject::connect(btn_cancel, &QPushButton::clicked, MainWindow, &QWidget::close);
}

void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow)
{
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "ZevorurUD文件归档工具"));
    label->setText(QString());
    label_text->setText(QCoreApplication::translate("MainWindow", "整理成功"));
    btn_cancel->setText(QCoreApplication::translate("MainWindow", "取消"));
    btn_view->setText(QCoreApplication::translate("MainWindow", "去查看"));
}

} // namespace zev::ui2
