// A multi-action routine ("multiactions.routine"): runs its steps one after the other.
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_MultiActions : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_MultiActions(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
