#include "editor/forms/Form7.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

Form7::Form7(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : PropertyInspectorBase(profile, position, action, parent), mUi(new FormCommonUi)
{
    setObjectName(QStringLiteral("Form7"));
    mUi->setupUi(this);
    mUi->lb_text1->hide(); // no row of its own yet
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, false);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);
}

Form7::~Form7()
{
    delete mUi;
    mUi = nullptr;
}

void Form7::emitFormUpdateContent(const KTXAction* action)
{
    emit FormUpdateContentSignal(action);
}

void Form7::onDragEnterIcon(SelectableClickLabel* clb, QDragEnterEvent* e)
{
    detailview::onDragEnterIcon(this, clb, e);
}

void Form7::onDragLeaveIcon(SelectableClickLabel* clb, QDragLeaveEvent* e)
{
    detailview::onDragLeaveIcon(this, clb, e);
}

void Form7::onDropIntoIcon(SelectableClickLabel* clb, QDropEvent* e)
{
    detailview::onDropIntoIcon(this, clb, e);
}

void Form7::onDoubleClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onDoubleClickIcon(this, clb, e);
}

void Form7::onClickIcon(SelectableClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickIcon(this, clb, e);
}

void Form7::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    detailview::onClickFeatureButton(this, clb, e);
}

void Form7::onClickRefreshButton()
{
    detailview::onClickRefreshButton(this);
}

void Form7::onClickDeleteButton()
{
    detailview::onClickDeleteButton(this);
}

void Form7::onTitleTextChanged()
{
    detailview::onTitleTextChanged(this);
}

void Form7::onClickAlignButton()
{
    detailview::onClickAlignButton(this, sender(), mAlignTopButton, mAlignMiddleButton, mAlignBottomButton);
}
