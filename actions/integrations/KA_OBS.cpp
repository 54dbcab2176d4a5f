#include "actions/integrations/KA_OBS.h"

KA_OBS::KA_OBS(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

void KA_OBS::prepareForDisplay(KTXBridgeMask& mask)
{
    mask |= kKTXBridgeOBS;
}
