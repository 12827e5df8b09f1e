#pragma once

#include <QRect>

class QWidget;

namespace zev {

// Where a top-level window of `wanted` size goes in a screen's available area (the screen without its panels
// and docks): its size bounded by the area, centred on `anchor` (the window it belongs to) when that is valid,
// else on the area, and pushed back inside the area where centring would put an edge outside it.
QRect fittedGeometry(const QSize& wanted, const QRect& available, const QRect& anchor = {});

// Fits a top-level widget into `available`: a minimum size that exceeds the area comes down to what its layout
// needs (at most the area), a maximum to the area; then it is resized and moved as fittedGeometry says. A frame the window system has already reported (a shown
// window) is kept inside the area too; before the first show none is known. GUI thread only.
void fitIntoArea(QWidget* topLevel, const QRect& available, const QRect& anchor = {});

// fitIntoArea on the available area of the screen the widget opens on: the screen of `anchor` when given (the
// widget is then centred on the anchor's window while that is visible), else the widget's own screen. Call it
// before showing the widget.
void fitIntoScreen(QWidget* topLevel, const QWidget* anchor = nullptr);

} // namespace zev
