#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace zev {

// How many pixels a caption's text needs beyond the room its widget gives it (0 when it fits). Captions are
// labels with plain one-line or multi-line text, push buttons, check boxes and radio buttons; any other
// widget, an empty text, a word-wrapped or rich-text label and a label showing a picture answer 0.
int caption_overflow(const QWidget* widget);

// Keeps every caption under a root widget whole in both languages, whatever text the window sets:
// - a widget managed by a layout gets the minimum width its text needs (a fixed width gives way), so the
//   layout gives it room where it has some; its own limits come back once a shorter text needs no more
//   (limits the window sets on it meanwhile are its own from then on);
// - a registered row of absolutely placed widgets is laid out again from left to right, each widget at its
//   placed width or wider when its text needs it, the widgets after it moved along;
// - any other absolutely placed widget grows to the right when nothing stands there;
// - a caption that still does not fit is cut with an ellipsis at its end and shows its whole text as its
//   tooltip (its own tooltip comes back once the text fits again).
// It watches for layout requests and shows below the root and fits again on the next turn of the event
// loop. GUI thread only.
class CaptionFitter final : public QObject {
    Q_OBJECT
public:
    explicit CaptionFitter(QWidget* root);
    ~CaptionFitter() override;

    // A row of absolutely placed widgets (left to right, `gap` pixels apart at least); their positions now
    // are the ones the row starts from. Hidden widgets take no room.
    void add_row(const QList<QWidget*>& widgets, int gap);

    // Fits every visible caption now.
    void fit_now();

    // The window gives `widget` a minimum width of its own (a column of captions): it replaces whatever
    // width the fitter gave the widget, and the fitter widens from there only when a text needs more.
    static void set_own_minimum_width(QWidget* widget, int width);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placed {
        QPointer<QWidget> widget;
        QRect placed;
    };
    struct Row {
        QList<Placed> widgets;
        int gap = 0;
    };

    bool fit_rows();
    bool fit_widget(QWidget* widget);
    // Gives a widened widget back as much of its own width limits as its text allows.
    bool narrow_back(QWidget* widget, int needed);
    bool in_row(const QWidget* widget) const;
    void schedule();

    QPointer<QWidget> m_root;
    QList<Row> m_rows;
    bool m_scheduled = false;
    bool m_fitting = false;
};

} // namespace zev
