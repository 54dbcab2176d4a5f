// Shows or changes the Twitter account's name ("twitter.name").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_TwitterName : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_TwitterName(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
