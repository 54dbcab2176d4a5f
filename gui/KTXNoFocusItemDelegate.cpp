/*
 * Takes the focus flag out of the style option after the base has filled it in.
 */
#include "gui/KTXNoFocusItemDelegate.h"

void KTXNoFocusItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
}
