#include "actions/integrations/KA_PostTweet.h"

KA_PostTweet::KA_PostTweet(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

bool KA_PostTweet::canRunInRoutine() const
{
    return true;
}
