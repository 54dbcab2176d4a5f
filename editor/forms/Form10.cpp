#include "editor/forms/Form10.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

Form10::Form10(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : PropertyInspectorBase(profile, position, action, parent), mUi(new FormCommonUi)
{
    setObjectName(QStringLiteral("Form10"));
    mUi->setupUi(this);
    mUi->lb_text1->hide(); // no row of its own yet
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, false);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);
}

Form10::~Form10()
{
    delete mUi;
    mUi = nullptr;
}

void Form10::emitFormUpdateContent(const KTXAction* action)
{
    emit FormUpdateContentSignal(action);
}

void Form10::onDragEnterIcon(SelectableClickLabel* clb, QDragEnterEvent* e)
{
    detailview::onDragEnterIcon(this, clb, e);
}

void Form10::onDragLeaveIcon(SelectableClickLabel* clb, QDragLeaveEvent* e)
{
    detailview::onDragLeaveIcon(this, clb, e);
}

void Form10::onDropIntoIcon(SelectableClickLabel* clb, QDropEvent* e)
{
    detailview::onDropIntoIcon(this, clb, e);
}

void Form10::onDoubleClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onDoubleClickIcon(this, clb, e);
}

void Form10::onClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickIcon(this, clb, e);
}

void Form10::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickFeatureButton(this, clb, e);
}

void Form10::onClickRefreshButton()
{
    detailview::onClickRefreshButton(this);
}

void Form10::onClickDeleteButton()
{
    detailview::onClickDeleteButton(this);
}

void Form10::onTitleTextChanged()
{
    detailview::onTitleTextChanged(this);
}

void Form10::onClickAlignButton()
{
    detailview::onClickAlignButton(this, sender(), mAlignTopButton, mAlignMiddleButton, mAlignBottomButton);
}
