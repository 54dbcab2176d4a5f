#include "editor/forms/FormTwitter.h"

#include "actions/KTXAction.h"
#include "editor/DetailView.h"

#include <QLabel>

FormTwitter::FormTwitter(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormCommonUi)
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
