// A property form wired to the shared detail-view functions: the slots that
// detailview::setupCommonUi connects the common widgets to (icon, state
// dots, refresh and delete buttons, title and its alignment), and the
// FormUpdateContentSignal the key grid redraws a key on. Every form derives
// from it and adds its own rows.
//
// GUI thread only.
#pragma once

#include "editor/PropertyInspectorBase.h"

class ClickLabel;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMouseEvent;
class SelectableClickLabel;

class DetailViewForm : public PropertyInspectorBase
{
    Q_OBJECT

public:
    using PropertyInspectorBase::PropertyInspectorBase;

    void emitFormUpdateContent(const KTXAction* action) override;

signals:
    void FormUpdateContentSignal(const KTXAction* item);

protected slots:
    void onDragEnterIcon(SelectableClickLabel* clb, QDragEnterEvent* e);
    void onDragLeaveIcon(SelectableClickLabel* clb, QDragLeaveEvent* e);
    void onDropIntoIcon(SelectableClickLabel* clb, QDropEvent* e);
    void onDoubleClickIcon(SelectableClickLabel* clb, QMouseEvent* e);
    void onClickIcon(SelectableClickLabel* clb, QMouseEvent* e);
    void onClickFeatureButton(ClickLabel* clb, QMouseEvent* e);
    void onClickRefreshButton();
    void onClickDeleteButton();
    void onTitleTextChanged();
    void onClickAlignButton();
};
