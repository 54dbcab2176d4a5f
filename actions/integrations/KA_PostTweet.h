// Posts a tweet ("twitter.tweet").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_PostTweet : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_PostTweet(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    bool canRunInRoutine() const override;
};
