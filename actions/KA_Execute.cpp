#include "actions/KA_Execute.h"

KA_Execute::KA_Execute(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

bool KA_Execute::canRunInRoutine() const
{
    return true;
}
