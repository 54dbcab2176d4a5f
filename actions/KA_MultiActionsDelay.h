// A delay step of a multi-action routine ("multiactions.delay").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_MultiActionsDelay : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_MultiActionsDelay(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    bool canRunInRoutine() const override;
};
