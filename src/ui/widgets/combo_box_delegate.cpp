/*
 * Keeps the width the standard delegate works out for an item and gives every item the same fixed
 * height.
 */
#include "widgets/combo_box_delegate.h"

namespace zev {

ComboBoxDelegate::ComboBoxDelegate(int height, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_height(height)
{
}

QSize ComboBoxDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(m_height);
    return size;
}

} // namespace zev
