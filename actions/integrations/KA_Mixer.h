// A Mixer key: message, clear chat, slow chat, viewer count ("mixer.*").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_Mixer : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_Mixer(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    bool canRunInRoutine() const override;
};
