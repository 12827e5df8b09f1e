#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

namespace zev::ui2 {

// The small completion box's form (443 x 268): a background frame with a success image, a text line and the
// "取消" / "去查看" buttons. A pure layout object; `btn_cancel` closes the window. GUI thread only.
class Ui_MainWindow {
public:
    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);

    QWidget* centralwidget = nullptr;
    QFrame* frame = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* imageRow = nullptr;
    QLabel* label = nullptr;
    QHBoxLayout* textRow = nullptr;
    QLabel* label_text = nullptr;
    QHBoxLayout* buttonRow = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_view = nullptr;
};

} // namespace zev::ui2
