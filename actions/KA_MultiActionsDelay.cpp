#include "actions/KA_MultiActionsDelay.h"

KA_MultiActionsDelay::KA_MultiActionsDelay(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

bool KA_MultiActionsDelay::canRunInRoutine() const
{
    return true;
}
