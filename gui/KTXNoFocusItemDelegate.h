// The item delegate of the preferences dialog's tables: draws items as the
// styled delegate does, but never the focus rectangle of the current item.
// GUI thread only.
#pragma once

#include <QStyledItemDelegate>

class KTXNoFocusItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base's option, with QStyle::State_HasFocus cleared.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
