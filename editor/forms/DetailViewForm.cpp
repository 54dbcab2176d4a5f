/*
 * Holds no logic of its own: a slot called by a common widget goes on to the detailview function
 * of the same name, with the form as first argument, so that function can work on whichever form
 * was used. The one exception emits the signal for changed content.
 */
#include "editor/forms/DetailViewForm.h"

#include "editor/DetailView.h"

void DetailViewForm::emitFormUpdateContent(const KTXAction* action)
{
    emit FormUpdateContentSignal(action);
}

void DetailViewForm::onDragEnterIcon(SelectableClickLabel* clb, QDragEnterEvent* e)
{
    detailview::onDragEnterIcon(this, clb, e);
}

void DetailViewForm::onDragLeaveIcon(SelectableClickLabel* clb, QDragLeaveEvent* e)
{
    detailview::onDragLeaveIcon(this, clb, e);
}

void DetailViewForm::onDropIntoIcon(SelectableClickLabel* clb, QDropEvent* e)
{
    detailview::onDropIntoIcon(this, clb, e);
}

void DetailViewForm::onDoubleClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onDoubleClickIcon(this, clb, e);
}

void DetailViewForm::onClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickIcon(this, clb, e);
}

void DetailViewForm::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickFeatureButton(this, clb, e);
}

void DetailViewForm::onClickRefreshButton()
{
    detailview::onClickRefreshButton(this);
}

void DetailViewForm::onClickDeleteButton()
{
    detailview::onClickDeleteButton(this);
}

void DetailViewForm::onTitleTextChanged()
{
    detailview::onTitleTextChanged(this);
}

void DetailViewForm::onClickAlignButton()
{
    // sender() is the clicked alignment button only while a signal runs this slot; called
    // directly, it is null.
    detailview::onClickAlignButton(this, sender(), mAlignTopButton, mAlignMiddleButton, mAlignBottomButton);
}
