#pragma once

#include <QLabel>
#include <QLayout>
#include <QSize>
#include <QSpacerItem>
#include <QString>
#include <QWidget>

class QStackedWidget;
class QHBoxLayout;

// Style sheets and small building steps shared by the pages of the main window's form.
namespace zev::form {

inline constexpr int kUnbounded = 16777215; // QWIDGETSIZE_MAX

// Named sheets of the dark theme.
inline const QString kOutlinedButtonStyle = QStringLiteral(
    "QPushButton{width:80px;height:32px;border-radius:4px;font-size:16px;color:#EBEBEB;border:1px solid #A5A5A5;}\n"
    "QPushButton:hover{padding-bottom:3px;}");
inline const QString kAccentButtonStyle = QStringLiteral(
    "QPushButton{width:80px;height:32px;font-size:16px;color:#EBEBEB;background:#19AF39;border-radius:4px;}\n"
    "QPushButton:hover{padding-bottom:3px;}");
inline const QString kDropAreaButtonStyle = QStringLiteral(
    "QPushButton{background:rgba(25,175,57,0.08);border-radius:4px;border:1px solid rgba(25,175,57,0.12);"
    "font-weight:400;height:18px;font-size:16px;color:#19AF39;font-style:normal;}");
inline const QString kDropAreaHintStyle = QStringLiteral("font-size:18px;color:#5C5C5C;");
inline const QString kActiveStepCaption = QStringLiteral("color:#19AF39;font-size:16px;");
inline const QString kInactiveStepCaption = QStringLiteral("color:#929292;font-size:16px;");
inline const QString kStatusStripStyle = QStringLiteral(
    "background:#212221;border-radius:0px 0px 8px 8px;color:#19AF39;padding-left:16px;"
    "border-bottom-left-radius:10px;border-bottom-right-radius:10px;");

// Sheets that name the frame they are set on.
QString panelFrameStyle(const QString& objectName);
QString stepBarFrameStyle(const QString& objectName);
// The options sub-page rules, each selector prefixed with "#<pageName> ".
QString optionsPageStyle(const QString& pageName);

QString imageSheet(const QString& resourcePath); // "image: url(...)" for an image label

// Size helpers: "height fixed at N", "fixed WxH", a width fixed at N.
void fixHeight(QWidget* widget, int height);
void fixSize(QWidget* widget, int width, int height);
void fixWidth(QWidget* widget, int width);

QSpacerItem* expandingHSpacer(int width = 40, int height = 20);
QSpacerItem* expandingVSpacer(int width = 20, int height = 40);

// A widget with object name `name` under `parent`.
template <typename W>
W* make(QWidget* parent, const char* name)
{
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

template <typename L>
L* makeLayout(QWidget* parent, const char* name)
{
    auto* l = new L(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

template <typename L>
L* makeLayout(const char* name)
{
    auto* l = new L();
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// One page of a step stack: an expanding spacer, the step icon, the caption, an expanding spacer and the
// optional arrow.
struct StepPageSpec {
    const char* page;
    const char* layout;
    int spacerWidth;
    int spacerHeight;
    const char* icon;
    const char* iconImage;
    const char* caption;
    bool active;
    const char* arrow; // nullptr: no arrow
    const char* arrowImage;
    int arrowMinWidth;
};

struct StepPage {
    QWidget* page = nullptr;
    QHBoxLayout* layout = nullptr;
    QLabel* icon = nullptr;
    QLabel* caption = nullptr;
    QLabel* arrow = nullptr;
};

StepPage addStepPage(QStackedWidget* stack, const StepPageSpec& pageSpec);

} // namespace zev::form
