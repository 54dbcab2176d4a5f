#include "editor/forms/Form6.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

Form6::Form6(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : PropertyInspectorBase(profile, position, action, parent), mUi(new FormCommonUi)
{
    setObjectName(QStringLiteral("Form6"));
    mUi->setupUi(this);
    mUi->lb_text1->hide(); // no row of its own yet
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, false);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);
}

Form6::~Form6()
{
    delete mUi;
    mUi = nullptr;
}

void Form6::emitFormUpdateContent(const KTXAction* action)
{
    emit FormUpdateContentSignal(action);
}

void Form6::onDragEnterIcon(SelectableClickLabel* clb, QDragEnterEvent* e)
{
    detailview::onDragEnterIcon(this, clb, e);
}

void Form6::onDragLeaveIcon(SelectableClickLabel* clb, QDragLeaveEvent* e)
{
    detailview::onDragLeaveIcon(this, clb, e);
}

void Form6::onDropIntoIcon(SelectableClickLabel* clb, QDropEvent* e)
{
    detailview::onDropIntoIcon(this, clb, e);
}

void Form6::onDoubleClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onDoubleClickIcon(this, clb, e);
}

void Form6::onClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickIcon(this, clb, e);
}

void Form6::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickFeatureButton(this, clb, e);
}

void Form6::onClickRefreshButton()
{
    detailview::onClickRefreshButton(this);
}

void Form6::onClickDeleteButton()
{
    detailview::onClickDeleteButton(this);
}

void Form6::onTitleTextChanged()
{
    detailview::onTitleTextChanged(this);
}

void Form6::onClickAlignButton()
{
    detailview::onClickAlignButton(this, sender(), mAlignTopButton, mAlignMiddleButton, mAlignBottomButton);
}
