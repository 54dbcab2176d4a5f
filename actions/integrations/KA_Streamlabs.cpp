#include "actions/integrations/KA_Streamlabs.h"

KA_Streamlabs::KA_Streamlabs(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
