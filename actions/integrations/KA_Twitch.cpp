#include "actions/integrations/KA_Twitch.h"

KA_Twitch::KA_Twitch(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

bool KA_Twitch::canRunInRoutine() const
{
    return GetUUID() == "com.korvain.tessalypad.twitch.chatmessage";
}
