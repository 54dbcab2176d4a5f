// An OBS Studio key: scene, audio mixer, source, streaming or recording ("obs.*").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_OBS : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_OBS(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    void prepareForDisplay(KTXBridgeMask& mask) override;
};
