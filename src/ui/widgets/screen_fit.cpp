#include "screen_fit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace zev {

QRect fittedGeometry(const QSize& wanted, const QRect& available, const QRect& anchor)
{
    const QSize size = wanted.boundedTo(available.size()).expandedTo(QSize(0, 0));
    const QRect centre = anchor.isValid() ? anchor : available;
    const int x = centre.x() + (centre.width() - size.width()) / 2;
    const int y = centre.y() + (centre.height() - size.height()) / 2;
    // The size is at most the area's, so the lower bound never exceeds the upper one.
    return QRect(QPoint(std::clamp(x, available.left(), available.left() + available.width() - size.width()),
                        std::clamp(y, available.top(), available.top() + available.height() - size.height())),
                 size);
}

void fitIntoArea(QWidget* topLevel, const QRect& available, const QRect& anchor)
{
    if (!topLevel || !available.isValid())
        return;
    const QMargins frame = topLevel->windowHandle() ? topLevel->windowHandle()->frameMargins() : QMargins();
    const QRect inner = available.marginsRemoved(frame);
    // A minimum that does not fit comes down to what the contents need (no more than the area): a window
    // manager can then shrink a framed window until its frame fits too.
    const QSize need = topLevel->layout() ? topLevel->layout()->totalMinimumSize() : QSize(0, 0);
    QSize minimum = topLevel->minimumSize();
    if (minimum.width() > inner.width())
        minimum.setWidth(std::min(need.width(), inner.width()));
    if (minimum.height() > inner.height())
        minimum.setHeight(std::min(need.height(), inner.height()));
    topLevel->setMinimumSize(minimum);
    topLevel->setMaximumSize(topLevel->maximumSize().boundedTo(inner.size()));
    const QRect placed = fittedGeometry(topLevel->size(), inner, anchor);
    topLevel->resize(placed.size());
    // A top-level widget's position is its frame's.
    topLevel->move(placed.topLeft() - QPoint(frame.left(), frame.top()));
}

void fitIntoScreen(QWidget* topLevel, const QWidget* anchor)
{
    if (!topLevel)
        return;
    QScreen* screen = anchor ? anchor->screen() : topLevel->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QWidget* anchorWindow = anchor ? anchor->window() : nullptr;
    const QRect anchorRect = anchorWindow && anchorWindow->isVisible() ? anchorWindow->frameGeometry() : QRect();
    fitIntoArea(topLevel, screen->availableGeometry(), anchorRect);
}

} // namespace zev
