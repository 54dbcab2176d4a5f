// A key of the capture application Rekordo Vue: scene, recording, streaming, commentary, screenshot ("rekordovue.*").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_RekordoVue : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_RekordoVue(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    void prepareForDisplay(KTXBridgeMask& mask) override;
};
