// Shows or hides a TipeeeStream scene element ("tipeeestream.sceneelement").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_TipeeeStream : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_TipeeeStream(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
