#include "actions/integrations/KA_Mixer.h"

KA_Mixer::KA_Mixer(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

bool KA_Mixer::canRunInRoutine() const
{
    const std::string uuid = GetUUID();
    return uuid == "com.korvain.tessalypad.mixer.message" || uuid == "com.korvain.tessalypad.mixer.clear";
}
