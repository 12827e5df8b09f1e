#pragma once

#include <QStyledItemDelegate>

namespace zev {

// Item delegate for a combo box's pop-up list: the standard size hint with its height replaced.
class ComboBoxDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ComboBoxDelegate(int height, QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_height;
};

} // namespace zev
