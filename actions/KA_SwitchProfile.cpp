#include "actions/KA_SwitchProfile.h"

KA_SwitchProfile::KA_SwitchProfile(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
