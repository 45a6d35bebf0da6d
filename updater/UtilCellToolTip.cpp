#include "UtilCellToolTip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

// The room the style leaves for the text: the text rectangle less the
// margin it keeps on both sides (QCommonStyle's, which the common styles
// inherit).
bool UtilCellToolTip::IsTextCut(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty())
        return false;
    const QWidget* pWidget = opt.widget;
    const QStyle* pStyle = pWidget ? pWidget->style() : QApplication::style();
    const QRect rectText = pStyle->subElementRect(QStyle::SE_ItemViewItemText, &opt, pWidget);
    const int iMargin = pStyle->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, pWidget) + 1;
    return opt.fontMetrics.horizontalAdvance(opt.text) > rectText.width() - 2 * iMargin;
}

// A cell's own tooltip, if it has one, wins; otherwise a cut text is shown
// whole while the pointer stays on the cell.
bool UtilCellToolTip::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && index.isValid() && !index.data(Qt::ToolTipRole).isValid() &&
        IsTextCut(option, index)) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view,
                           view->visualRect(index));
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
