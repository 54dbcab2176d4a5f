#include "editor/forms/Form10.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

Form10::Form10(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormCommonUi)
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
