#include "editor/forms/FormXSplit.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

FormXSplit::FormXSplit(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : PropertyInspectorBase(profile, position, action, parent), mUi(new FormCommonUi)
{
    setObjectName(QStringLiteral("FormXSplit"));
    mUi->setupUi(this);
    mUi->lb_text1->hide(); // no row of its own yet
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, false);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);
}

FormXSplit::~FormXSplit()
{
    delete mUi;
    mUi = nullptr;
}

void FormXSplit::emitFormUpdateContent(const KTXAction* action)
{
    emit FormUpdateContentSignal(action);
}

void FormXSplit::onDragEnterIcon(SelectableClickLabel* clb, QDragEnterEvent* e)
{
    detailview::onDragEnterIcon(this, clb, e);
}

void FormXSplit::onDragLeaveIcon(SelectableClickLabel* clb, QDragLeaveEvent* e)
{
    detailview::onDragLeaveIcon(this, clb, e);
}

void FormXSplit::onDropIntoIcon(SelectableClickLabel* clb, QDropEvent* e)
{
    detailview::onDropIntoIcon(this, clb, e);
}

void FormXSplit::onDoubleClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onDoubleClickIcon(this, clb, e);
}

void FormXSplit::onClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickIcon(this, clb, e);
}

void FormXSplit::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickFeatureButton(this, clb, e);
}

void FormXSplit::onClickRefreshButton()
{
    detailview::onClickRefreshButton(this);
}

void FormXSplit::onClickDeleteButton()
{
    detailview::onClickDeleteButton(this);
}

void FormXSplit::onTitleTextChanged()
{
    detailview::onTitleTextChanged(this);
}

void FormXSplit::onClickAlignButton()
{
    detailview::onClickAlignButton(this, sender(), mAlignTopButton, mAlignMiddleButton, mAlignBottomButton);
}
