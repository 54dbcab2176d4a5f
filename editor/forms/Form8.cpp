#include "editor/forms/Form8.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

Form8::Form8(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormCommonUi)
{
    setObjectName(QStringLiteral("Form8"));
    mUi->setupUi(this);
    mUi->lb_text1->hide(); // no row of its own yet
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, false);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);
}

Form8::~Form8()
{
    delete mUi;
    mUi = nullptr;
}
