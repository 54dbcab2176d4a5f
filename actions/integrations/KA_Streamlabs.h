// A Streamlabs key: alerts, credits, jar, wheel, profile ("streamlabs.*").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_Streamlabs : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_Streamlabs(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
