#include "caption_fitter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace zev {

namespace {

// What a cut caption remembers: its whole text, the text it shows, and the tooltip it had of its own.
const char* const kFullText = "zevCaptionFullText";
const char* const kShownText = "zevCaptionShownText";
const char* const kOwnToolTip = "zevCaptionOwnToolTip";
// What a widget widened in its layout had of its own, given back once its text needs no more.
const char* const kOwnMinWidth = "zevCaptionOwnMinWidth";
const char* const kOwnMaxWidth = "zevCaptionOwnMaxWidth";
// The limits the fitter gave it last: other limits found there were set by the window since.
const char* const kGivenMinWidth = "zevCaptionGivenMinWidth";
const char* const kGivenMaxWidth = "zevCaptionGivenMaxWidth";

constexpr int kPasses = 6;

bool isCaption(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->wordWrap() || !label->pixmap().isNull())
            return false;
        const Qt::TextFormat format = label->textFormat();
        return format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label->text()));
    }
    return qobject_cast<const QPushButton*>(widget) || qobject_cast<const QCheckBox*>(widget)
        || qobject_cast<const QRadioButton*>(widget);
}

QString captionText(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return {};
}

void setCaptionText(QWidget* widget, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(text);
}

int textWidth(const QFontMetrics& metrics, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// The width the widget's style leaves for the text, or -1 when it cannot tell.
int roomForText(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        int room = label->contentsRect().width() - 2 * label->margin();
        if (label->indent() > 0)
            room -= label->indent();
        return room;
    }
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (!button)
        return -1;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(button))
        element = QStyle::SE_RadioButtonContents;
    else if (const auto* push = qobject_cast<const QPushButton*>(button); push && push->isFlat())
        option.features |= QStyleOptionButton::Flat;
    int room = button->style()->subElementRect(element, &option, button).width();
    if (element == QStyle::SE_PushButtonContents && !button->icon().isNull())
        room -= button->iconSize().width() + 4;
    return room;
}

// The text's width less the room for it: negative when there is room to spare.
int excessOf(const QWidget* widget, const QString& text)
{
    if (text.isEmpty() || !isCaption(widget))
        return 0;
    widget->ensurePolished(); // a style sheet's font counts
    const int room = roomForText(widget);
    if (room < 0)
        return 0;
    return textWidth(widget->fontMetrics(), text) - room;
}

int overflowOf(const QWidget* widget, const QString& text)
{
    return std::max(0, excessOf(widget, text));
}

// The caption's whole text: the one it shows, unless the fitter cut it and nobody set another since.
QString fullTextOf(const QWidget* widget)
{
    const QString shown = captionText(widget);
    const QVariant stored = widget->property(kFullText);
    if (stored.isValid() && widget->property(kShownText).toString() == shown)
        return stored.toString();
    return shown;
}

// A label keeps the size it worked out last, its minimum width included, until its text or font changes: a
// label whose minimum width went down would keep the wider size and stand apart from its neighbour.
void refreshSizeOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setIndent(label->indent()); // drops the label's worked-out size, changes nothing else
}

bool layoutHolds(const QLayout* layout, const QWidget* widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget)
            return true;
        if (item->layout() && layoutHolds(item->layout(), widget))
            return true;
    }
    return false;
}

bool managedByLayout(const QWidget* widget)
{
    const QWidget* parent = widget->parentWidget();
    return parent && parent->layout() && layoutHolds(parent->layout(), widget);
}

// Rows of lists and trees are data, not captions; other windows (dialogs) fit themselves.
bool belongsToFit(const QWidget* widget, const QWidget* root)
{
    if (widget->window() != root->window())
        return false;
    for (const QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractItemView*>(up))
            return false;
    }
    return true;
}

// Sets the width limits of a widget widened in its layout and notes them as the fitter's.
void giveWidthLimits(QWidget* widget, int minimum, int maximum)
{
    widget->setMinimumWidth(minimum);
    widget->setMaximumWidth(maximum);
    widget->setProperty(kGivenMinWidth, widget->minimumWidth());
    widget->setProperty(kGivenMaxWidth, widget->maximumWidth());
}

void forgetOwnWidth(QWidget* widget)
{
    for (const char* name : {kOwnMinWidth, kOwnMaxWidth, kGivenMinWidth, kGivenMaxWidth})
        widget->setProperty(name, QVariant());
}

// The window set width limits of its own (a fixed size for a step's button) after the fitter had widened
// the widget: those are its own limits now, and the ones noted before are stale. Giving those back would
// undo the window's size, down to the width of the text.
void adoptWindowsWidthLimits(QWidget* widget)
{
    if (!widget->property(kOwnMinWidth).isValid())
        return;
    if (widget->minimumWidth() != widget->property(kGivenMinWidth).toInt()
        || widget->maximumWidth() != widget->property(kGivenMaxWidth).toInt())
        forgetOwnWidth(widget);
}

// Puts back the whole text and the widget's own tooltip after a cut.
void forgetCut(QWidget* widget, bool restoreText)
{
    if (!widget->property(kFullText).isValid())
        return;
    const QString full = widget->property(kFullText).toString();
    widget->setToolTip(widget->property(kOwnToolTip).toString());
    widget->setProperty(kFullText, QVariant());
    widget->setProperty(kShownText, QVariant());
    widget->setProperty(kOwnToolTip, QVariant());
    if (restoreText)
        setCaptionText(widget, full);
}

bool cutToFit(QWidget* widget, const QString& full)
{
    const int room = std::max(0, roomForText(widget));
    const QFontMetrics metrics = widget->fontMetrics();
    QStringList lines = full.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, room);
    const QString cut = lines.join(QLatin1Char('\n'));
    if (cut == captionText(widget) && widget->property(kFullText).toString() == full)
        return false;
    if (!widget->property(kFullText).isValid())
        widget->setProperty(kOwnToolTip, widget->toolTip());
    widget->setProperty(kFullText, full);
    widget->setProperty(kShownText, cut);
    widget->setToolTip(full);
    setCaptionText(widget, cut);
    return true;
}

} // namespace

int caption_overflow(const QWidget* widget)
{
    return widget ? overflowOf(widget, captionText(widget)) : 0;
}

CaptionFitter::CaptionFitter(QWidget* root)
    : QObject(root)
    , m_root(root)
{
    qApp->installEventFilter(this);
}

CaptionFitter::~CaptionFitter()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void CaptionFitter::add_row(const QList<QWidget*>& widgets, int gap)
{
    Row row;
    row.gap = gap;
    for (QWidget* widget : widgets) {
        if (widget)
            row.widgets.append({ widget, widget->geometry() });
    }
    m_rows.append(row);
}

bool CaptionFitter::in_row(const QWidget* widget) const
{
    for (const Row& row : m_rows) {
        for (const Placed& placed : row.widgets) {
            if (placed.widget == widget)
                return true;
        }
    }
    return false;
}

bool CaptionFitter::fit_rows()
{
    bool changed = false;
    for (const Row& row : std::as_const(m_rows)) {
        int nextLeft = row.widgets.isEmpty() ? 0 : row.widgets.first().placed.x();
        for (const Placed& placed : row.widgets) {
            QWidget* widget = placed.widget;
            if (!widget || widget->isHidden())
                continue;
            int wanted = placed.placed.width();
            if (isCaption(widget)) // back to the placed width once a text needs no more
                wanted = std::max(wanted, widget->width() + excessOf(widget, fullTextOf(widget)));
            else
                wanted = std::max(wanted, widget->minimumSizeHint().width());
            wanted = std::min(wanted, widget->maximumWidth());
            const int left = std::max(placed.placed.x(), nextLeft);
            // The row ends at its parent's edge; a caption cut there shows its ellipsis.
            if (const QWidget* parent = widget->parentWidget())
                wanted = std::max(std::min(wanted, parent->width() - left), std::min(placed.placed.width(), wanted));
            const QRect geometry(left, placed.placed.y(), wanted, placed.placed.height());
            if (widget->geometry() != geometry) {
                widget->setGeometry(geometry);
                changed = true;
            }
            nextLeft = left + wanted + row.gap;
        }
    }
    return changed;
}

bool CaptionFitter::fit_widget(QWidget* widget)
{
    const QString shown = captionText(widget);
    if (widget->property(kFullText).isValid() && widget->property(kShownText).toString() != shown)
        forgetCut(widget, false); // the window set a new text: that one is whole
    adoptWindowsWidthLimits(widget);
    const QString full = fullTextOf(widget);
    const int excess = excessOf(widget, full);
    const int overflow = std::max(0, excess);
    if (overflow <= 0) {
        bool changed = false;
        if (widget->property(kFullText).isValid()) {
            forgetCut(widget, true);
            changed = true;
        }
        if (widget->property(kOwnMinWidth).isValid())
            changed = narrow_back(widget, widget->width() + excess) || changed;
        return changed;
    }
    if (!in_row(widget)) {
        const int wanted = widget->width() + overflow;
        if (managedByLayout(widget)) {
            // A width fixed for the look of one language gives way: the layout decides whether there is room.
            if (wanted > widget->minimumWidth()) {
                if (!widget->property(kOwnMinWidth).isValid()) {
                    widget->setProperty(kOwnMinWidth, widget->minimumWidth());
                    widget->setProperty(kOwnMaxWidth, widget->maximumWidth());
                }
                giveWidthLimits(widget, wanted, std::max(wanted, widget->maximumWidth()));
                return true;
            }
        } else if (const QWidget* parent = widget->parentWidget(); parent && wanted <= widget->maximumWidth()) {
            QRect grown = widget->geometry();
            grown.setWidth(wanted);
            bool free = parent->rect().contains(grown);
            for (const QObject* child : parent->children()) {
                const auto* sibling = qobject_cast<const QWidget*>(child);
                if (free && sibling && sibling != widget && !sibling->isHidden() && !sibling->isWindow()
                    && sibling->geometry().intersects(grown) && !sibling->geometry().intersects(widget->geometry()))
                    free = false;
            }
            if (free) {
                widget->setGeometry(grown);
                return true;
            }
        }
    }
    return cutToFit(widget, full);
}

bool CaptionFitter::narrow_back(QWidget* widget, int needed)
{
    const int ownMin = widget->property(kOwnMinWidth).toInt();
    const int ownMax = widget->property(kOwnMaxWidth).toInt();
    const int minimum = std::max(ownMin, needed);
    if (minimum >= widget->minimumWidth())
        return false;
    giveWidthLimits(widget, minimum, std::max(minimum, ownMax));
    if (minimum == ownMin) {
        widget->setMaximumWidth(ownMax);
        forgetOwnWidth(widget);
    }
    refreshSizeOf(widget);
    return true;
}

void CaptionFitter::set_own_minimum_width(QWidget* widget, int width)
{
    if (!widget)
        return;
    if (widget->property(kOwnMaxWidth).isValid())
        widget->setMaximumWidth(widget->property(kOwnMaxWidth).toInt());
    forgetOwnWidth(widget);
    widget->setMinimumWidth(width);
    refreshSizeOf(widget);
}

void CaptionFitter::fit_now()
{
    if (!m_root || m_fitting)
        return;
    m_fitting = true;
    for (int pass = 0; pass < kPasses; ++pass) {
        bool changed = fit_rows();
        const QList<QWidget*> widgets = m_root->findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            if (widget->isVisible() && isCaption(widget) && belongsToFit(widget, m_root))
                changed = fit_widget(widget) || changed;
        }
        if (!changed)
            break;
        // Let the layouts take the new minimum widths before the next look.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    m_fitting = false;
}

bool CaptionFitter::eventFilter(QObject* watched, QEvent* event)
{
    if (m_fitting || !m_root)
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::LayoutRequest && type != QEvent::Show && type != QEvent::Resize)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (widget == m_root || m_root->isAncestorOf(widget)))
        schedule();
    return false;
}

void CaptionFitter::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        fit_now();
    });
}

} // namespace zev
