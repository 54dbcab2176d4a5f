#include "actions/integrations/KA_StreamlabsOBS.h"

KA_StreamlabsOBS::KA_StreamlabsOBS(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

void KA_StreamlabsOBS::prepareForDisplay(KTXBridgeMask& mask)
{
    mask |= kKTXBridgeStreamlabsOBS;
}
