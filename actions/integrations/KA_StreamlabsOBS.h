// A Streamlabs OBS key: scene, audio mixer, source, streaming or recording ("streamlabsobs.*").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_StreamlabsOBS : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_StreamlabsOBS(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    void prepareForDisplay(KTXBridgeMask& mask) override;
};
