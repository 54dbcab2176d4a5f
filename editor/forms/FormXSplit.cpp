#include "editor/forms/FormXSplit.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

FormXSplit::FormXSplit(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormCommonUi)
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
