/*
 * Produces style sheet strings and performs small layout steps for the form's pages. The sheet
 * functions splice an object name or a resource path into fixed rules, and the size helpers pin
 * one or both dimensions through the minimum and maximum size. addStepPage combines these pieces
 * into one page of a step stack and returns its widgets in a StepPage, so that the caller can keep
 * the pointers. Nothing here holds state between calls; new widgets and spacers pass to the stack
 * or layout they are added to.
 */
#include "forms/form_sheets.h"

#include <QHBoxLayout>
#include <QStackedWidget>

namespace zev::form {

QString panelFrameStyle(const QString& objectName)
{
    // The id selector confines the border and background to the named frame, so the name must
    // equal the widget's objectName or the rule matches nothing.
    return QStringLiteral("#%1{background:rgba(216,216,216,0.04);border-radius:8px;border:1px solid rgba(151,151,151,0.3);}")
        .arg(objectName);
}

QString stepBarFrameStyle(const QString& objectName)
{
    return QStringLiteral("#%1{width:1000px;height:54px;background:#141514;border-radius:5px;}").arg(objectName);
}

QString optionsPageStyle(const QString& pageName)
{
    // The trailing space makes a descendant selector: "page_10" gives "#page_10 ", and the first
    // rule becomes "#page_10 QPushButton{...}". Without the space the name and the type would run
    // together and the rule would miss the page's buttons.
    const QString p = QLatin1Char('#') + pageName + QLatin1Char(' ');
    return p + QStringLiteral("QPushButton{width:60px;height:32px;border-radius:4px;border:1px solid #A5A5A5;color:#fff;}\n")
        + p + QStringLiteral("QPushButton:checked{width:60px;height:32px;background:#19AF39;border-radius:4px;color:#fff;}\n")
        + p
        + QStringLiteral("QLabel{width:189px;height:22px;font-family:AlibabaPuHuiTi;font-weight:400;font-size:14px;"
                         "color:gray;text-align:left;font-style:normal;}\n")
        + p
        + QStringLiteral("QPlainTextEdit{padding:8px;width:1000px;height:282px;background:rgba(216,216,216,0.04);"
                         "border-radius:8px;border:1px solid rgba(151,151,151,0.3);color:#EBEBEB;font-size:13px;}\n")
        + p + QStringLiteral("QRadioButton{font-size:14px;color:#EBEBEB;spacing:8px;}\n")
        + p + QStringLiteral("QRadioButton::indicator{width:18px;height:18px;}\n")
        + p
        + QStringLiteral("QRadioButton::indicator:unchecked{border:2px solid #606060;border-radius:9px;"
                         "background-color:transparent;}\n")
        + p
        + QStringLiteral("QRadioButton::indicator:checked{border:2px solid #19AF39;border-radius:9px;"
                         "background-color:#19AF39;}\n")
        + p + QStringLiteral("QCheckBox{font-size:14px;color:#EBEBEB;spacing:8px;}");
}

QString imageSheet(const QString& resourcePath)
{
    return QStringLiteral("image: url(\"%1\");").arg(resourcePath);
}

void fixHeight(QWidget* widget, int height)
{
    // Equal minimum and maximum heights pin the height, while the width may range from 0 to
    // kUnbounded. Width limits set earlier are overwritten.
    widget->setMinimumSize(QSize(0, height));
    widget->setMaximumSize(QSize(kUnbounded, height));
}

void fixSize(QWidget* widget, int width, int height)
{
    widget->setMinimumSize(QSize(width, height));
    widget->setMaximumSize(QSize(width, height));
}

void fixWidth(QWidget* widget, int width)
{
    widget->setMinimumSize(QSize(width, 0));
    widget->setMaximumSize(QSize(width, kUnbounded));
}

QSpacerItem* expandingHSpacer(int width, int height)
{
    // The width is only a preferred size, since the spacer grows and shrinks sideways. The caller
    // must add it to a layout, which then owns it.
    return new QSpacerItem(width, height, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QSpacerItem* expandingVSpacer(int width, int height)
{
    return new QSpacerItem(width, height, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

StepPage addStepPage(QStackedWidget* stack, const StepPageSpec& pageSpec)
{
    StepPage step;
    // Starts without a parent; stack->addWidget at the end adopts it.
    step.page = make<QWidget>(nullptr, pageSpec.page);
    step.layout = makeLayout<QHBoxLayout>(step.page, pageSpec.layout);
    // A margin of -1 leaves the top and bottom to the widget style's default.
    step.layout->setContentsMargins(16, -1, 0, -1);

    step.icon = make<QLabel>(step.page, pageSpec.icon);
    step.icon->setMinimumSize(QSize(25, 25));
    step.icon->setMaximumSize(QSize(kUnbounded, 25));
    step.icon->setStyleSheet(imageSheet(QString::fromUtf8(pageSpec.iconImage)));
    step.icon->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    step.caption = make<QLabel>(step.page, pageSpec.caption);
    fixHeight(step.caption, 25);
    step.caption->setStyleSheet(pageSpec.active ? kActiveStepCaption : kInactiveStepCaption);

    step.layout->addItem(new QSpacerItem(pageSpec.spacerWidth, pageSpec.spacerHeight, QSizePolicy::Expanding, QSizePolicy::Minimum));
    step.layout->addWidget(step.icon);
    step.layout->addWidget(step.caption);
    step.layout->addItem(new QSpacerItem(pageSpec.spacerWidth, pageSpec.spacerHeight, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (pageSpec.arrow) {
        step.arrow = make<QLabel>(step.page, pageSpec.arrow);
        fixHeight(step.arrow, 25);
        // Has to follow fixHeight, which resets the minimum width to 0. With arrowMinWidth 40 the
        // minimum becomes 40x25; with 0 the label may shrink freely.
        if (pageSpec.arrowMinWidth > 0)
            step.arrow->setMinimumSize(QSize(pageSpec.arrowMinWidth, 25));
        step.arrow->setStyleSheet(imageSheet(QString::fromUtf8(pageSpec.arrowImage)));
        step.layout->addWidget(step.arrow);
    }
    // The page's index in the stack is its order of addition, so the order of calls decides which
    // index shows which state. For a spec with no arrow, step.arrow is returned as null.
    stack->addWidget(step.page);
    return step;
}

} // namespace zev::form
