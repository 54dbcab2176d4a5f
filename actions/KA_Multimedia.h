// A media key ("system.multimedia").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_Multimedia : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_Multimedia(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
