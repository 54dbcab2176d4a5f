#include "actions/integrations/KA_RekordoVue.h"

KA_RekordoVue::KA_RekordoVue(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

void KA_RekordoVue::prepareForDisplay(KTXBridgeMask& mask)
{
    mask |= kKTXBridgeRekordoVue;
}
