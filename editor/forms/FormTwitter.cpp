#include "editor/forms/FormTwitter.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

FormTwitter::FormTwitter(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : PropertyInspectorBase(profile, position, action, parent), mUi(new FormCommonUi)
{
    setObjectName(QStringLiteral("FormTwitter"));
    mUi->setupUi(this);
    mUi->lb_text1->hide(); // no row of its own yet
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, false);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);
}

FormTwitter::~FormTwitter()
{
    delete mUi;
    mUi = nullptr;
}

void FormTwitter::emitFormUpdateContent(const KTXAction* action)
{
    emit FormUpdateContentSignal(action);
}

void FormTwitter::onDragEnterIcon(SelectableClickLabel* clb, QDragEnterEvent* e)
{
    detailview::onDragEnterIcon(this, clb, e);
}

void FormTwitter::onDragLeaveIcon(SelectableClickLabel* clb, QDragLeaveEvent* e)
{
    detailview::onDragLeaveIcon(this, clb, e);
}

void FormTwitter::onDropIntoIcon(SelectableClickLabel* clb, QDropEvent* e)
{
    detailview::onDropIntoIcon(this, clb, e);
}

void FormTwitter::onDoubleClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onDoubleClickIcon(this, clb, e);
}

void FormTwitter::onClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickIcon(this, clb, e);
}

void FormTwitter::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickFeatureButton(this, clb, e);
}

void FormTwitter::onClickRefreshButton()
{
    detailview::onClickRefreshButton(this);
}

void FormTwitter::onClickDeleteButton()
{
    detailview::onClickDeleteButton(this);
}

void FormTwitter::onTitleTextChanged()
{
    detailview::onTitleTextChanged(this);
}

void FormTwitter::onClickAlignButton()
{
    detailview::onClickAlignButton(this, sender(), mAlignTopButton, mAlignMiddleButton, mAlignBottomButton);
}
