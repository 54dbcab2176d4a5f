#include "actions/integrations/KA_LiveChat.h"

KA_LiveChat::KA_LiveChat(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

bool KA_LiveChat::canRunInRoutine() const
{
    return GetUUID() == "com.korvain.tessalypad.livechat.message";
}
