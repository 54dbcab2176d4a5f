// The profile rotation key ("profile.rotate"): shows the next profile of the device, or the one it names.
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

class KA_RotateProfiles : public KTXSettingsKeepingAction
{
public:
    KA_RotateProfiles(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
