// Opens a program or file ("system.open") or a web address ("system.website").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_Execute : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_Execute(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    bool canRunInRoutine() const override;
};
