#pragma once

#include <QStyledItemDelegate>

// Draws cells as usual; a cell whose text its column cuts shows the whole
// text as its tooltip, so rows that differ only at the end stay apart
// without widening any column.
class UtilCellToolTip : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // True when the cell's text needs more room than the style gives it.
    bool IsTextCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
