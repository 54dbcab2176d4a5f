// Paints the rows of the action catalogue list (ActionListModel): a category
// row in bold on black with its disclosure triangle, an action row with its
// icon and name, and nothing for the action rows of a folded category, whose
// height is 0.
//
// GUI thread only.
#pragma once

#include <QStyledItemDelegate>

class ListViewDelegate : public QStyledItemDelegate
{
public:
    ListViewDelegate() = default;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // 228 wide; 30 high for a category, 32 for an action, 0 when folded.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
