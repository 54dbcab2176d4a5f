// Plays a sound ("soundboard.playaudio").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_SoundBoard : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_SoundBoard(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
