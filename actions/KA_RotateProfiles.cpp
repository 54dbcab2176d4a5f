#include "actions/KA_RotateProfiles.h"

KA_RotateProfiles::KA_RotateProfiles(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
