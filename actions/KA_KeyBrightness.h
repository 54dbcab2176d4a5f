// Sets the keypad's brightness ("system.keybrightness").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_KeyBrightness : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_KeyBrightness(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
