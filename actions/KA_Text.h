// Types a text ("system.text").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_Text : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_Text(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
