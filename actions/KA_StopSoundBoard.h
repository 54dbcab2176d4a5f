// Stops every sound that plays ("soundboard.stopaudioplay").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_StopSoundBoard : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_StopSoundBoard(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
