#include "editor/forms/Form7.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

Form7::Form7(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormCommonUi)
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
