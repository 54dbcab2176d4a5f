// A folder key ("profile.openchild") or the back-to-parent key of a folder ("profile.backtoparent").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

class KA_SwitchProfile : public KTXSettingsKeepingAction
{
public:
    KA_SwitchProfile(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
