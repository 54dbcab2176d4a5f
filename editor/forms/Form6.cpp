#include "editor/forms/Form6.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

Form6::Form6(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormCommonUi)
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
